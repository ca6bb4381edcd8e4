#include "platform/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include <jpeglib.h>

#include "platform/Exceptions.h"

namespace {

// Progressive files may carry any number of scans; decoding stops past this many.
constexpr int kMaxScans = 100;
// libjpeg's own working memory (coefficient buffers of progressive files and the like) stays below this,
// and so do the decoded picture and the coefficient buffer together.
constexpr long kMaxJpegMemory = 1L << 30;
// Bytes of one block of 64 coefficients in libjpeg's buffers.
constexpr std::int64_t kBlockBytes = 64 * std::int64_t(sizeof(JCOEF));
// Codes our bridge reports besides libjpeg's message codes.
constexpr int kUnknownError = -1;
constexpr int kTooManyScans = -2;
constexpr int kNoPicture = -3;
constexpr int kTooLarge = -4;

// libjpeg's error manager with the jump target of the frame that runs libjpeg, and libjpeg's own words for
// the fault and for the first warning. Fatal errors longjmp back into that frame, which holds only trivially
// destructible locals; the caller throws afterwards. The caller owns the bridge, so the texts outlive the frame.
struct TErrorBridge {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  int Code;
  char Message[JMSG_LENGTH_MAX];
  char Warning[JMSG_LENGTH_MAX];
};

extern "C" void BridgeErrorExit(j_common_ptr info)
{
  auto* bridge = reinterpret_cast<TErrorBridge*>(info->err);
  if (bridge->Code == 0) {
    bridge->Code = info->err->msg_code;
    info->err->format_message(info, bridge->Message);
  }
  std::longjmp(bridge->Jump, 1);
}

// Warnings (corrupt data that libjpeg can step over, such as data that ends early) never abort a decode;
// libjpeg passes the first one here, and its text is kept for the caller.
extern "C" void KeepWarning(j_common_ptr info)
{
  auto* bridge = reinterpret_cast<TErrorBridge*>(info->err);
  if (bridge->Warning[0] == '\0')
    info->err->format_message(info, bridge->Warning);
}

// Progress of a libjpeg run for the graphic's handler: rows written, or the percentage of a decode. It may
// be called from inside libjpeg, so no exception may leave it: the handler's is kept and raised by the caller
// once libjpeg's state is released.
struct TStepReport {
  std::function<void(int)> Call;
  std::exception_ptr Error;

  void operator()(int done) noexcept
  {
    if (!Call || Error)
      return;
    try {
      Call(done);
    } catch (...) {
      Error = std::current_exception();
    }
  }
};

// libjpeg's progress manager with the report it feeds.
struct TProgressBridge {
  jpeg_progress_mgr Manager;
  TStepReport* Report;
};

// Called by libjpeg while it decodes: stops files with too many progressive scans, and reports the share of
// the passes done (a baseline file has one; a progressive one reads its scans, then writes the rows).
extern "C" void MonitorDecode(j_common_ptr info)
{
  if (!info->is_decompressor)
    return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    reinterpret_cast<TErrorBridge*>(info->err)->Code = kTooManyScans;
    info->err->error_exit(info);
  }
  const jpeg_progress_mgr& progress = *info->progress;
  if (progress.total_passes > 0 && progress.pass_limit > 0) {
    const long within = std::min(progress.pass_counter * 100 / progress.pass_limit, 100L);
    (*reinterpret_cast<TProgressBridge*>(info->progress)->Report)(
        int((progress.completed_passes * 100 + within) / progress.total_passes));
  }
}

void InstallBridge(j_common_ptr info, TErrorBridge* bridge)
{
  info->err = jpeg_std_error(&bridge->Manager);
  bridge->Manager.error_exit = BridgeErrorExit;
  bridge->Manager.output_message = KeepWarning;
  bridge->Code = 0;
  bridge->Message[0] = '\0';
  bridge->Warning[0] = '\0';
}

struct THeader {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Progressive = false;
  // What libjpeg allocates for the coefficients of the whole picture before it writes a row: files of
  // several scans (progressive ones, or components in scans of their own) need them all; 0 otherwise.
  std::int64_t CoefficientBytes = 0;
};

// The whole-picture coefficient buffer of a file whose header has been read: every component's blocks,
// rounded up to whole groups of its sampling factors as libjpeg allocates them.
std::int64_t CoefficientBufferBytes(jpeg_decompress_struct& info)
{
  if (!jpeg_has_multiple_scans(&info))
    return 0;
  std::int64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const auto roundUp = [](std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; };
    bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
             roundUp(component.height_in_blocks, component.v_samp_factor) * kBlockBytes;
  }
  return bytes;
}

// Whether the decoded picture (24 bits) and the coefficient buffer together pass libjpeg's memory limit.
bool DecodeTooLarge(int width, int height, std::int64_t coefficientBytes)
{
  return RowBytes(width, 24) * height + coefficientBytes > kMaxJpegMemory;
}

// Reads the header only. Returns the libjpeg error code, 0 on success. No C++ object with a
// destructor lives in this frame: the longjmp may leave it.
int ReadHeader(const std::uint8_t* data, std::size_t size, THeader* header, TErrorBridge& bridge)
{
  jpeg_decompress_struct info;
  InstallBridge(reinterpret_cast<j_common_ptr>(&info), &bridge);
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return bridge.Code == 0 ? kUnknownError : bridge.Code;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0) {
    jpeg_destroy_decompress(&info);
    return kNoPicture;
  }
  header->Width = int(info.image_width);
  header->Height = int(info.image_height);
  header->Components = info.num_components;
  header->Progressive = info.progressive_mode != 0;
  header->CoefficientBytes = CoefficientBufferBytes(info);
  jpeg_destroy_decompress(&info);
  return 0;
}

// CMYK and YCCK pixels to B,G,R. Adobe writes the inks inverted (255 = no ink), which is what
// libjpeg hands over for files with an Adobe marker; other files hold the inks as they are.
void CmykToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted)
{
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = std::uint8_t(y * k / 255);
    bgr[1] = std::uint8_t(m * k / 255);
    bgr[2] = std::uint8_t(c * k / 255);
  }
}

// Decodes into a 24-bit image of the header's size. Returns 0 or an error code; like ReadHeader it
// keeps no destructible object in its frame.
int DecodeInto(const std::uint8_t* data, std::size_t size, TBitmapImage* image, TErrorBridge& bridge,
               TStepReport* report)
{
  jpeg_decompress_struct info;
  TProgressBridge progress;
  InstallBridge(reinterpret_cast<j_common_ptr>(&info), &bridge);
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    return bridge.Code == 0 ? kUnknownError : bridge.Code;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxJpegMemory;
  progress.Manager.progress_monitor = MonitorDecode;
  progress.Report = report;
  info.progress = &progress.Manager;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (DecodeTooLarge(image->Width, image->Height, CoefficientBufferBytes(info))) {
    jpeg_destroy_decompress(&info);
    return kTooLarge;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (int(info.output_width) != image->Width || int(info.output_height) != image->Height) {
    jpeg_destroy_decompress(&info);
    return kNoPicture;
  }
  if (cmyk) {
    JSAMPARRAY buffer =
        info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1);
    const bool inverted = info.saw_Adobe_marker != 0;
    while (info.output_scanline < info.output_height) {
      const int y = int(info.output_scanline);
      if (jpeg_read_scanlines(&info, buffer, 1) != 1)
        break;
      CmykToBgr(buffer[0], image->Row(y), info.output_width, inverted);
    }
  } else {
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
      const int y = int(info.output_scanline);
      const int count = std::min(16, image->Height - y);
      for (int i = 0; i < count; ++i)
        rows[i] = image->Row(y + i);
      if (jpeg_read_scanlines(&info, rows, JDIMENSION(count)) == 0)
        break;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

// Compresses a 24- or 32-bit image into a colour, non-progressive file in memory that libjpeg
// allocates (*out, freed by the caller also after an error).
int Encode(const TBitmapImage* image, int quality, unsigned char** out, unsigned long* outSize, TErrorBridge& bridge,
           TStepReport* report)
{
  jpeg_compress_struct info;
  InstallBridge(reinterpret_cast<j_common_ptr>(&info), &bridge);
  if (setjmp(bridge.Jump) != 0) {
    jpeg_destroy_compress(&info);
    return bridge.Code == 0 ? kUnknownError : bridge.Code;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = JDIMENSION(image->Width);
  info.image_height = JDIMENSION(image->Height);
  const bool bgrx = image->Format == pf32bit;
  info.input_components = bgrx ? 4 : 3;
  info.in_color_space = bgrx ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image->Row(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
    (*report)(int(info.next_scanline));
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 0;
}

// The error of a failed libjpeg run; libjpeg's own text, where it gave one, is the cause.
[[noreturn]] void RaiseJpeg(int code, const TErrorBridge& bridge)
{
  if (code == kTooManyScans)
    throw EJPEG(PlatformText::SJPEGTooManyScans);
  if (code == kTooLarge)
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  throw EJPEG(Format(PlatformText::SJPEGError, {std::to_string(code)}), bridge.Message);
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

bool TJPEGImage::GetEmpty() const
{
  return !HasData() && !FBitmap;
}

void TJPEGImage::LoadFromStream(TStream& stream)
{
  // The stream's own size (not anything the file says) sizes the buffer; a stream that is longer
  // than it said still gets read to its end.
  auto data = std::make_shared<TData>();
  data->Bytes = TPixelBuffer(std::size_t(std::max<std::int64_t>(stream.GetSize() - stream.GetPosition(), 4096)));
  std::size_t& filled = data->Size;
  for (;;) {
    if (filled == data->Bytes.Size()) {
      std::uint8_t next = 0;
      if (stream.Read(&next, 1) <= 0)
        break;
      TPixelBuffer larger(data->Bytes.Size() * 2);
      std::memcpy(larger.Data(), data->Bytes.Data(), filled);
      data->Bytes = std::move(larger);
      data->Bytes.Data()[filled++] = next;
    }
    const std::int64_t n = stream.Read(data->Bytes.Data() + filled, std::int64_t(data->Bytes.Size() - filled));
    if (n <= 0)
      break;
    filled += std::size_t(n);
  }
  THeader header;
  TErrorBridge bridge;
  if (const int code = ReadHeader(data->Bytes.Data(), data->Size, &header, bridge); code != 0)
    RaiseJpeg(code, bridge);
  CheckPictureSize(header.Width, header.Height, 24);
  // A file of several scans is decoded from coefficients of the whole picture, held beside it: a few bytes
  // can declare a picture whose coefficients alone take a gigabyte.
  if (DecodeTooLarge(header.Width, header.Height, header.CoefficientBytes))
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  FData = std::move(data);
  FBitmap.reset();
  FWarning.clear();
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
  if (!HasData()) {
    // Nothing loaded: an empty picture.
    FBitmap = std::make_unique<TBitmap>(0, 0, pf24bit);
    return;
  }
  auto image = TBitmapImage::Create(FWidth, FHeight, pf24bit);
  TErrorBridge bridge;
  TProgressSteps steps(*this, 100);
  steps.Start();
  TStepReport report{[&](int percent) { steps.Step(percent); }, {}};
  const int code = DecodeInto(FData->Bytes.Data(), FData->Size, image.get(), bridge, &report);
  if (report.Error)
    std::rethrow_exception(report.Error);
  if (code != 0)
    RaiseJpeg(code, bridge);
  FWarning = bridge.Warning;
  steps.End();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(std::move(image), bmDIB);
  FBitmap = std::move(bitmap);
}

void TJPEGImage::Compress()
{
  if (!FBitmap || HasData())
    return;
  if (FBitmap->GetEmpty())
    throw EInvalidGraphic(PlatformText::SInvalidBitmap);
  // 24- and 32-bit rows go to libjpeg as they are; other formats are converted in a copy first.
  TBitmap copy;
  copy.Assign(FBitmap.get());
  const TPixelFormat stored = copy.GetImage()->Format;
  if (stored != pf24bit && stored != pf32bit)
    copy.SetPixelFormat(pf24bit);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  TErrorBridge bridge;
  TProgressSteps steps(*this, copy.GetHeight());
  steps.Start();
  TStepReport report{[&](int rows) { steps.Step(rows); }, {}};
  const int code = Encode(copy.GetImage().get(), FQuality, &out, &outSize, bridge, &report);
  if (code != 0 || report.Error) {
    std::free(out);
    if (report.Error)
      std::rethrow_exception(report.Error);
    RaiseJpeg(code, bridge);
  }
  steps.End();
  auto data = std::make_shared<TData>();
  data->Bytes = TPixelBuffer(outSize);
  data->Size = outSize;
  std::memcpy(data->Bytes.Data(), out, outSize);
  FData = std::move(data);
  std::free(out);
}

void TJPEGImage::SaveToStream(TStream& stream)
{
  Compress();
  if (HasData())
    stream.WriteBuffer(FData->Bytes.Data(), std::int64_t(FData->Size));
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
    FData.reset();
    FWarning.clear();
    FWidth = FBitmap->GetWidth();
    FHeight = FBitmap->GetHeight();
    Changed(this);
    return;
  }
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    FData = jpeg->FData;
    FBitmap.reset();
    FWarning = jpeg->FWarning;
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
