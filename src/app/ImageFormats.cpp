#include "app/ImageFormats.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/BmpCodec.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Streams.h"
#include "png/PNGReader.h"
#include "png/SyPNG.h"

namespace {

// The reading step of an open: any error becomes ooReadFailed with its message (and cause) as the cause.
template <typename Read>
bool Guarded(TOpenedImage& image, Read read)
{
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    image.Cause = MessageWithCause(e);
    return false;
  }
}

// Formats whose reader takes the file and a bitmap takes the picture by Assign (JPEG, PNG, GIF). The
// bitmap is not sized first: it takes the decoded picture as it is, and a full-size picture made
// beforehand would only be replaced (at 32 bits, four times the bytes of a grey picture).
template <typename TDecoder>
TOpenOutcome OpenThrough(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  auto decoder = std::make_unique<TDecoder>();
  decoder->OnProgress = onProgress;
  // The GIF unit reports the faults it steps over as warnings; each kind is kept once.
  if constexpr (std::is_same_v<TDecoder, TGIFImage>)
    decoder->OnWarning = [&image](TObject*, TGIFSeverity, const std::string& message) {
      if (std::find(image.Warnings.begin(), image.Warnings.end(), message) == image.Warnings.end())
        image.Warnings.push_back(message);
    };
  auto bitmap = std::make_unique<TBitmap>();
  if (!Guarded(image, [&] { decoder->LoadFromFile(fileName); }))
    return ooReadFailed;
  image.Width = decoder->GetWidth();
  image.Height = decoder->GetHeight();
  // The decoder is dropped right after: a PNG's bitmap takes the decoded rows instead of a copy of them.
  if constexpr (std::is_same_v<TDecoder, TSyPNG>)
    decoder->TakeInto(*bitmap);
  else
    bitmap->Assign(decoder.get());
  image.Bitmap = std::move(bitmap);
  if constexpr (std::is_same_v<TDecoder, TJPEGImage>)
    if (!decoder->GetWarning().empty())
      image.Warnings.push_back(decoder->GetWarning());
  return ooOpened;
}

// The picture holder picks the bitmap class by the extension. The file is read once and the slot's two
// images take copies, so they can never disagree.
TOpenOutcome OpenBMP(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  TPicture picture;
  picture.OnProgress = onProgress;
  if (!Guarded(image, [&] { picture.LoadFromFile(fileName); }))
    return ooReadFailed;
  image.Bitmap = std::make_unique<TBitmap>();
  image.Bitmap->Assign(picture.GetGraphic());
  image.Width = picture.GetWidth();
  image.Height = picture.GetHeight();
  return ooOpened;
}

void DescribeBMP(const std::string& fileName, TSourceSummary& summary)
{
  TFileStream stream(fileName, fmOpenRead);
  const TBmpPictureInfo info = ReadBMPHeader(stream);
  summary.Width = info.Width;
  summary.Height = info.Height;
  summary.Format = info.Format;
  summary.BitsPerPixel = BitsPerPixelOf(info.Format);
  summary.PaletteCount = info.PaletteCount;
}

// A JPEG decodes into a 24-bit bitmap without a palette.
void DescribeJPEG(const std::string& fileName, TSourceSummary& summary)
{
  TJPEGImage jpeg;
  jpeg.LoadFromFile(fileName);
  summary.Width = jpeg.GetWidth();
  summary.Height = jpeg.GetHeight();
  summary.Format = pf24bit;
  summary.BitsPerPixel = 24;
  summary.Grayscale = jpeg.GetGrayscale();
  summary.Progressive = jpeg.GetProgressiveEncoding();
}

void DescribePNG(const std::string& fileName, TSourceSummary& summary)
{
  TFileStream stream(fileName, fmOpenRead);
  const TGLDPNGResult header = PNGLoadHeader(stream);
  summary.Width = header.Info.Width;
  summary.Height = header.Info.Height;
  summary.Format = BitmapFormatOf(header.Info.BitCount);
  summary.BitsPerPixel = BitsPerPixelOf(summary.Format);
  summary.PaletteCount = header.Info.PaletteLength;
  summary.ColorType = header.LoadInfo.ColorType;
  summary.BitDepth = header.LoadInfo.BitDepth;
  summary.Interlace = header.LoadInfo.Interlace;
  summary.PNGPaletteEntries = header.LoadInfo.PaletteEntries;
  summary.Text = header.LoadInfo.Text;
}

// A GIF's blocks are walked: the image data is skipped.
void DescribeGIF(const std::string& fileName, TSourceSummary& summary)
{
  summary.GIF = DescribeGIFFile(fileName);
  summary.Width = summary.GIF.ScreenWidth;
  summary.Height = summary.GIF.ScreenHeight;
  summary.Format = summary.GIF.Format;
  summary.BitsPerPixel = summary.GIF.BitsPerPixel;
  summary.PaletteCount = summary.GIF.PaletteCount;
}

// The held bitmap writes itself in its current pixel format; its progress reaches the picture's handler, which
// is the caller's for this save only.
void SaveBMP(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress)
{
  const TProgressEvent held = std::exchange(picture.OnProgress, onProgress);
  try {
    picture.Bitmap().SaveToFile(fileName);
  } catch (...) {
    picture.OnProgress = held;
    throw;
  }
  picture.OnProgress = held;
}

// Formats written by a graphic of their own that takes a copy of the bitmap (JPEG at quality 100, PNG, GIF).
template <typename TEncoder>
void SaveThrough(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress)
{
  TEncoder encoder;
  encoder.OnProgress = onProgress;
  encoder.Assign(&picture.Bitmap());
  if constexpr (std::is_same_v<TEncoder, TJPEGImage>)
    encoder.SetCompressionQuality(100);
  encoder.SaveToFile(fileName);
}

constexpr TImageFormat kRows[] = {
    {"BMP", {".BMP"}, "BMPファイル (*.bmp)", ".bmp", OpenBMP, DescribeBMP, SaveBMP},
    {"JPEG",
     {".JPG", ".JPEG"},
     "JPEGファイル (*.jpg)",
     ".jpg",
     OpenThrough<TJPEGImage>,
     DescribeJPEG,
     SaveThrough<TJPEGImage>},
    {"PNG", {".PNG"}, "PNGファイル (*.png)", ".png", OpenThrough<TSyPNG>, DescribePNG, SaveThrough<TSyPNG>},
    {"GIF", {".GIF"}, "GIFファイル (*.gif)", ".gif", OpenThrough<TGIFImage>, DescribeGIF, SaveThrough<TGIFImage>},
};

}  // namespace

const std::span<const TImageFormat> kImageFormats(kRows);
