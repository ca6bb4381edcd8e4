#include "app/ImageFiles.h"

#include <sys/stat.h>

#include "app/AppTexts.h"
#include "app/ImageFormats.h"
#include "platform/Bitmap.h"
#include "platform/BmpCodec.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Streams.h"

#include "gif/GIFImage.h"
#include "png/PNGReader.h"
#include "png/SyPNG.h"

namespace {

bool IsFolder(const std::string& fileName)
{
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The reading step of an open: any error becomes ooReadFailed with its message as the cause.
template <typename Read>
bool Guarded(TOpenedImage& image, Read read)
{
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    image.Cause = e.what();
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
  auto bitmap = std::make_unique<TBitmap>();
  if (!Guarded(image, [&] { decoder->LoadFromFile(fileName); }))
    return ooReadFailed;
  bitmap->Assign(decoder.get());
  image.Width = decoder->GetWidth();
  image.Height = decoder->GetHeight();
  image.Bitmap = std::move(bitmap);
  return ooOpened;
}

}  // namespace

std::string UpperDotExtension(const std::string& fileName)
{
  const std::size_t cut = fileName.find_last_of("./");
  if (cut == std::string::npos || fileName[cut] != '.')
    return {};
  std::string ext = fileName.substr(cut);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return ext;
}

void InitializeCodecUnits()
{
  static const bool started = [] {
    InitializeSyPNGUnit();
    InitializeGIFUnit();
    return true;
  }();
  (void)started;
}

TImageFileType SourceFileType(const std::string& fileName)
{
  const std::string ext = UpperDotExtension(fileName);
  for (const TImageFormat& format : kImageFormats)
    for (const char* extension : format.Extensions)
      if (extension != nullptr && ext == extension)
        return format.Type;
  return ftUnknown;
}

TOpenOutcome OpenSourceImage(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  image = TOpenedImage{};
  if (IsFolder(fileName))
    return ooFolder;
  image.Type = SourceFileType(fileName);
  switch (image.Type) {
  case ftBMP: {
    // The picture holder picks the bitmap class by the extension. The file is read once and the
    // slot's two images take copies, so they can never disagree.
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
  case ftJPEG:
    return OpenThrough<TJPEGImage>(fileName, image, onProgress);
  case ftPNG:
    return OpenThrough<TSyPNG>(fileName, image, onProgress);
  case ftGIF:
    return OpenThrough<TGIFImage>(fileName, image, onProgress);
  default:
    return ooUnsupported;
  }
}

namespace {

void SummariseBMP(const std::string& fileName, TSourceSummary& summary)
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
void SummariseJPEG(const std::string& fileName, TSourceSummary& summary)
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

void SummarisePNG(const std::string& fileName, TSourceSummary& summary)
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
void SummariseGIF(const std::string& fileName, TSourceSummary& summary)
{
  summary.GIF = DescribeGIFFile(fileName);
  summary.Width = summary.GIF.ScreenWidth;
  summary.Height = summary.GIF.ScreenHeight;
  summary.Format = summary.GIF.Format;
  summary.BitsPerPixel = summary.GIF.BitsPerPixel;
  summary.PaletteCount = summary.GIF.PaletteCount;
}

}  // namespace

TOpenOutcome DescribeSourceImage(const std::string& fileName, TSourceSummary& summary)
{
  summary = TSourceSummary{};
  if (IsFolder(fileName))
    return ooFolder;
  summary.Type = SourceFileType(fileName);
  const auto guarded = [&](auto read) {
    try {
      read(fileName, summary);
      return ooOpened;
    } catch (const std::exception& e) {
      summary.Cause = e.what();
      return ooReadFailed;
    }
  };
  switch (summary.Type) {
  case ftBMP:
    return guarded(SummariseBMP);
  case ftJPEG:
    return guarded(SummariseJPEG);
  case ftPNG:
    return guarded(SummarisePNG);
  case ftGIF:
    return guarded(SummariseGIF);
  default:
    return ooUnsupported;
  }
}

std::string SaveFileName(const std::string& fileName, int filterIndex)
{
  const TImageFormat* format = SaveFormat(filterIndex);
  if (format == nullptr)
    return {};
  return UpperDotExtension(fileName) == format->Extensions[0] ? fileName : fileName + format->SaveAppended;
}

int SaveEntryForName(const std::string& fileName)
{
  const TImageFileType type = SourceFileType(fileName);
  for (std::size_t i = 0; i < std::size(kImageFormats); ++i)
    if (kImageFormats[i].Type == type)
      return int(i) + 1;
  return 0;  // ftUnknown has no row
}

void WriteResult(TPicture& picture, int filterIndex, const std::string& fileName, const TProgressEvent& onProgress)
{
  switch (TSaveEntry(filterIndex)) {
  case seBMP:
    // The held bitmap writes itself in its current pixel format.
    picture.Bitmap().SaveToFile(fileName);
    return;
  case seJPEG: {
    TJPEGImage jpeg;
    jpeg.OnProgress = onProgress;
    jpeg.Assign(&picture.Bitmap());
    jpeg.SetCompressionQuality(100);
    jpeg.SaveToFile(fileName);
    return;
  }
  case sePNG: {
    TSyPNG png;
    png.OnProgress = onProgress;
    png.Assign(&picture.Bitmap());
    png.SaveToFile(fileName);
    return;
  }
  case seGIF: {
    TGIFImage gif;
    gif.OnProgress = onProgress;
    gif.Assign(&picture.Bitmap());
    gif.SaveToFile(fileName);
    return;
  }
  }
  // A filter index outside the dialog's four entries: say so rather than write nothing and look successful.
  throw EInvalidGraphic(AppText::SUnsupportedFile);
}
