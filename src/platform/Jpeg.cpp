#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "Exceptions.h"

namespace {

struct TErrorBridge {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  int Code;
};

extern "C" void BridgeErrorExit(j_common_ptr info)
{
  auto* bridge = reinterpret_cast<TErrorBridge*>(info->err);
  bridge->Code = info->err->msg_code;
  std::longjmp(bridge->Jump, 1);
}

extern "C" void SilentOutput(j_common_ptr) {}

struct THeader {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Progressive = false;
};

// Reads the header only. Returns the libjpeg error code, 0 on success. No C++ object with a
// destructor lives in this frame: the longjmp may leave it.
int ReadHeader(const std::uint8_t* data, std::size_t size, THeader* header)
{
  jpeg_decompress_struct info;
  TErrorBridge bridge;
  info.err = jpeg_std_error(&bridge.Manager);
  bridge.Manager.error_exit = BridgeErrorExit;
  bridge.Manager.output_message = SilentOutput;
  bridge.Code = 0;
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return bridge.Code == 0 ? -1 : bridge.Code;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  header->Width = int(info.image_width);
  header->Height = int(info.image_height);
  header->Components = info.num_components;
  header->Progressive = info.progressive_mode != 0;
  jpeg_destroy_decompress(&info);
  return 0;
}

int DecodeInto(const std::uint8_t* data, std::size_t size, TBitmapImage* image)
{
  jpeg_decompress_struct info;
  TErrorBridge bridge;
  info.err = jpeg_std_error(&bridge.Manager);
  bridge.Manager.error_exit = BridgeErrorExit;
  bridge.Manager.output_message = SilentOutput;
  bridge.Code = 0;
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return bridge.Code == 0 ? -1 : bridge.Code;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->Row(int(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

int Encode(const TBitmapImage* image, int quality, unsigned char** out, unsigned long* outSize)
{
  jpeg_compress_struct info;
  TErrorBridge bridge;
  info.err = jpeg_std_error(&bridge.Manager);
  bridge.Manager.error_exit = BridgeErrorExit;
  bridge.Manager.output_message = SilentOutput;
  bridge.Code = 0;
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_compress(&info);
    return bridge.Code == 0 ? -1 : bridge.Code;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = JDIMENSION(image->Width);
  info.image_height = JDIMENSION(image->Height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image->Row(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 0;
}

[[noreturn]] void RaiseJpeg(int code)
{
  throw EJPEG(Format(PlatformText::SJPEGError, {std::to_string(code)}));
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

bool TJPEGImage::GetEmpty() const { return FData.empty() && !FBitmap; }

void TJPEGImage::LoadFromStream(TStream& stream)
{
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0)
      break;
    data.insert(data.end(), buffer, buffer + n);
  }
  THeader header;
  if (const int code = ReadHeader(data.data(), data.size(), &header); code != 0)
    RaiseJpeg(code);
  CheckPictureSize(header.Width, header.Height, 24);
  FData = std::move(data);
  FBitmap.reset();
  FWidth = header.Width;
  FHeight = header.Height;
  FGrayscale = header.Components == 1;
  FProgressive = header.Progressive;
  Changed(this);
}

void TJPEGImage::Decode()
{
  if (FBitmap)
    return;
  auto image = TBitmapImage::Create(FWidth, FHeight, pf24bit);
  if (const int code = DecodeInto(FData.data(), FData.size(), image.get()); code != 0)
    RaiseJpeg(code);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(std::move(image), bmDIB);
  FBitmap = std::move(bitmap);
}

void TJPEGImage::Compress()
{
  if (!FBitmap || !FData.empty())
    return;
  TBitmap copy;
  copy.Assign(FBitmap.get());
  copy.SetPixelFormat(pf24bit);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int code = Encode(copy.GetImage().get(), FQuality, &out, &outSize);
  if (code != 0) {
    std::free(out);
    RaiseJpeg(code);
  }
  FData.assign(out, out + outSize);
  std::free(out);
}

void TJPEGImage::SaveToStream(TStream& stream)
{
  Compress();
  if (!FData.empty())
    stream.WriteBuffer(FData.data(), std::int64_t(FData.size()));
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect)
{
  canvas.StretchDraw(rect, &Bitmap());
}

void TJPEGImage::Assign(TPersistent* source)
{
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bitmap);
    FBitmap = std::move(copy);
    FData.clear();
    FWidth = FBitmap->GetWidth();
    FHeight = FBitmap->GetHeight();
    Changed(this);
    return;
  }
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    FData = jpeg->FData;
    FBitmap.reset();
    if (jpeg->FBitmap) {
      FBitmap = std::make_unique<TBitmap>();
      FBitmap->Assign(jpeg->FBitmap.get());
    }
    FWidth = jpeg->FWidth;
    FHeight = jpeg->FHeight;
    FQuality = jpeg->FQuality;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest)
{
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    bitmap->Assign(&Bitmap());
    return;
  }
  TGraphic::AssignTo(dest);
}

void TJPEGImage::SetCompressionQuality(int value)
{
  FQuality = value < 1 ? 1 : value > 100 ? 100 : value;
}

TBitmap& TJPEGImage::Bitmap()
{
  Decode();
  return *FBitmap;
}
