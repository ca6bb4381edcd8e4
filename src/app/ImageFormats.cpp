#include "app/ImageFormats.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "gif/GIFImage.h"
#include "gif/GIFReader.h"
#include "gif/GIFTypes.h"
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

// Formats whose reader takes the file, after which handOver gives the decoded picture to the bitmap. The
// bitmap is not sized first: it takes the decoded picture as it is, and a full-size picture made beforehand
// would only be replaced (at 32 bits, four times the bytes of a grey picture).
template <typename TDecoder>
TOpenOutcome OpenThrough(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress,
                         void (*handOver)(TDecoder& decoder, TBitmap& bitmap, TOpenedImage& image),
                         void (*prepare)(TDecoder& decoder, TOpenedImage& image) = nullptr)
{
  auto decoder = std::make_unique<TDecoder>();
  decoder->OnProgress = onProgress;
  if (prepare != nullptr)
    prepare(*decoder, image);
  auto bitmap = std::make_unique<TBitmap>();
  if (!Guarded(image, [&] { decoder->LoadFromFile(fileName); }))
    return ooReadFailed;
  image.Width = decoder->GetWidth();
  image.Height = decoder->GetHeight();
  handOver(*decoder, *bitmap, image);
  image.Bitmap = std::move(bitmap);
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

// A JPEG is decoded as the bitmap takes it; a fault the decoder stepped over is told as a warning.
TOpenOutcome OpenJPEG(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  return OpenThrough<TJPEGImage>(fileName, image, onProgress,
                                 [](TJPEGImage& jpeg, TBitmap& bitmap, TOpenedImage& image) {
                                   bitmap.Assign(&jpeg);
                                   if (!jpeg.GetWarning().empty())
                                     image.Warnings.push_back(jpeg.GetWarning());
                                 });
}

// The decoder is dropped right after: the bitmap takes the decoded rows instead of a copy of them.
TOpenOutcome OpenPNG(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  return OpenThrough<TSyPNG>(fileName, image, onProgress,
                             [](TSyPNG& png, TBitmap& bitmap, TOpenedImage&) { png.TakeInto(bitmap); });
}

TOpenOutcome OpenGIF(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  return OpenThrough<TGIFImage>(
      fileName, image, onProgress, [](TGIFImage& gif, TBitmap& bitmap, TOpenedImage&) { bitmap.Assign(&gif); },
      // The GIF unit reports the faults it steps over as warnings; each kind is kept once.
      [](TGIFImage& gif, TOpenedImage& image) {
        gif.OnWarning = [&image](TObject*, TGIFSeverity, const std::string& message) {
          if (std::find(image.Warnings.begin(), image.Warnings.end(), message) == image.Warnings.end())
            image.Warnings.push_back(message);
        };
      });
}

// A BMP's bitmap holds the file's colour table; PNG and GIF tell their own tables in their lines, since
// their bitmaps' palettes are made for the display.
void DescribeBMP(const std::string& fileName, TSourceSummary& summary)
{
  TFileStream stream(fileName, fmOpenRead);
  const TBmpPictureInfo info = ReadBMPHeader(stream);
  summary.Width = info.Width;
  summary.Height = info.Height;
  summary.Format = info.Format;
  summary.PaletteCount = info.PaletteCount;
  if (info.PaletteCount > 0)
    summary.Details.Words = ", " + Counted(info.PaletteCount, "palette entry");
}

// A JPEG decodes into a 24-bit bitmap without a palette.
void DescribeJPEG(const std::string& fileName, TSourceSummary& summary)
{
  TJPEGImage jpeg;
  jpeg.LoadFromFile(fileName);
  summary.Width = jpeg.GetWidth();
  summary.Height = jpeg.GetHeight();
  summary.Format = pf24bit;
  summary.Details.Words = std::string(", ") + (jpeg.GetGrayscale() ? "greyscale" : "colour") + ", " +
                          (jpeg.GetProgressiveEncoding() ? "progressive" : "baseline");
}

// A text of several lines on one, its line breaks (CR LF, LF or CR) shown as " | ".
std::string OneLine(std::string_view text)
{
  std::string line;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    line += text.substr(at, end - at);
    if (end == text.size())
      break;
    line += " | ";
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return line;
}

// The PNG header, and its text entries ("$#" keyword CR LF text, entries separated by CR LF) one line each.
void DescribePNG(const std::string& fileName, TSourceSummary& summary)
{
  TFileStream stream(fileName, fmOpenRead);
  const TGLDPNGResult header = PNGLoadHeader(stream);
  const TGLDLoadInfo& load = header.LoadInfo;
  summary.Width = header.Info.Width;
  summary.Height = header.Info.Height;
  summary.Format = BitmapFormatOf(header.Info.BitCount);
  summary.PaletteCount = header.Info.PaletteLength;
  TFormatDetails& details = summary.Details;
  details.Lines.push_back("colour type " + std::to_string(load.ColorType) + ", bit depth " +
                          std::to_string(load.BitDepth) + ", " +
                          (load.Interlace != 0 ? "interlaced (Adam7)" : "not interlaced"));
  if (load.PaletteEntries > 0)
    details.Lines.back() += ", " + Counted(load.PaletteEntries, "palette entry");
  // One pass over the text: an entry ends where the next "\r\n$#" begins.
  const std::string& text = load.Text;
  static constexpr std::string_view kNext = "\r\n$#";
  std::int64_t entry = 0;
  for (std::size_t at = text.rfind("$#", 0) == 0 ? 2 : std::string::npos; at != std::string::npos; ++entry) {
    const std::size_t next = text.find(kNext, at);
    const std::size_t end = next == std::string::npos ? text.size() : next;
    if (entry < kInfoListed) {
      const std::string_view chunk(text.data() + at, end - at);
      const std::size_t split = chunk.find("\r\n");
      const std::string_view keyword = chunk.substr(0, split);
      const std::string_view value = split == std::string_view::npos ? std::string_view{} : chunk.substr(split + 2);
      // Only as much of a long value as a line can show, even with every byte escaped.
      details.Lines.push_back("text " + std::string(keyword.substr(0, kInfoColumns)) + ": " +
                              OneLine(value.substr(0, std::size_t(kInfoColumns) * 4)));
    }
    at = next == std::string::npos ? std::string::npos : next + kNext.size();
  }
  details.More = std::max<std::int64_t>(entry - kInfoListed, 0);
  details.MoreItem = "text chunk";
}

// The kind of a GIF extension in words; an application extension with its identifier and authentication
// code.
std::string ExtensionKind(const TGIFFileSummary::TExtensionRun& extension)
{
  switch (extension.Label) {
  case bsGraphicControlExtension: return "graphic control";
  case bsPlainTextExtension: return "plain text";
  case bsCommentExtension: return "comment";
  default: break;
  }
  return "application " + extension.Identifier;
}

// The extensions of a frame in file order, a run of one kind as its count and kind ("200000 × comment"),
// until the line is full.
std::string ExtensionsText(const std::vector<TGIFFileSummary::TExtensionRun>& extensions)
{
  std::string text;
  for (const TGIFFileSummary::TExtensionRun& run : extensions) {
    if (int(text.size()) > kInfoColumns)
      break;
    text += text.empty() ? ", extensions: " : ", ";
    if (run.Count > 1)
      text += std::to_string(run.Count) + " × ";
    text += ExtensionKind(run);
  }
  return text;
}

// A GIF's blocks are walked, the image data skipped: version, logical screen, global table, and each frame
// with its table and extensions; a run of frames that describe alike as one line ("frames 1 to 999999: ...").
void DescribeGIF(const std::string& fileName, TSourceSummary& summary)
{
  const TGIFFileSummary gif = DescribeGIFFile(fileName);
  summary.Width = gif.ScreenWidth;
  summary.Height = gif.ScreenHeight;
  summary.Format = gif.Format;
  summary.PaletteCount = gif.PaletteCount;
  TFormatDetails& details = summary.Details;
  details.Lines.push_back(std::string("GIF") + (gif.Version89a ? "89a" : "87a") + ", logical screen " +
                          std::to_string(gif.ScreenWidth) + " x " + std::to_string(gif.ScreenHeight) +
                          ", global colour table " + Counted(gif.GlobalColors, "entry") + ", " +
                          Counted(gif.Frames, "frame"));
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(gif.FrameRuns.size(), kInfoListed); ++i) {
    const TGIFFileSummary::TFrameRun& frame = gif.FrameRuns[i];
    const std::string first = std::to_string(frame.First);
    details.Lines.push_back(
        (frame.Count > 1 ? "frames " + first + " to " + std::to_string(frame.First + frame.Count - 1)
                         : "frame " + first) +
        ": " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) + " at (" +
        std::to_string(frame.Left) + ", " + std::to_string(frame.Top) + ")" + (frame.Interlaced ? ", interlaced" : "") +
        ", local colour table " + Counted(frame.LocalColors, "entry") + ExtensionsText(frame.Extensions));
    listed += frame.Count;
  }
  details.More = std::max<std::int64_t>(gif.Frames - listed, 0);
  details.MoreItem = "frame";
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

// Formats written by a graphic of their own that takes a copy of the bitmap; setUp, when given, sets the
// graphic's save settings after it took the copy.
template <typename TEncoder>
void SaveThrough(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress,
                 void (*setUp)(TEncoder& encoder) = nullptr)
{
  TEncoder encoder;
  encoder.OnProgress = onProgress;
  encoder.Assign(&picture.Bitmap());
  if (setUp != nullptr)
    setUp(encoder);
  encoder.SaveToFile(fileName);
}

void SaveJPEG(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress)
{
  SaveThrough<TJPEGImage>(picture, fileName, onProgress, [](TJPEGImage& jpeg) { jpeg.SetCompressionQuality(100); });
}

void SavePNG(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress)
{
  SaveThrough<TSyPNG>(picture, fileName, onProgress);
}

void SaveGIF(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress)
{
  SaveThrough<TGIFImage>(picture, fileName, onProgress);
}

constexpr TImageFormat kRows[] = {
    {"BMP", "TBitmap", OpenBMP, DescribeBMP, SaveBMP, "BMPファイル (*.bmp)"},
    {"JPEG", "TJPEGImage", OpenJPEG, DescribeJPEG, SaveJPEG, "JPEGファイル (*.jpg)"},
    {"PNG", "TSyPNG", OpenPNG, DescribePNG, SavePNG, "PNGファイル (*.png)"},
    {"GIF", "TGIFImage", OpenGIF, DescribeGIF, SaveGIF, "GIFファイル (*.gif)"},
};

}  // namespace

const std::span<const TImageFormat> kImageFormats(kRows);

std::vector<const TImageFormat*> SavingFormats()
{
  std::vector<const TImageFormat*> saving;
  for (const TImageFormat& format : kImageFormats)
    if (format.Save != nullptr)
      saving.push_back(&format);
  return saving;
}

std::vector<const char*> SaveFilterNames()
{
  std::vector<const char*> names;
  for (const TImageFormat* format : SavingFormats())
    names.push_back(format->SaveFilterName);
  return names;
}

const TImageFormat* SaveFormat(int filterIndex)
{
  const std::vector<const TImageFormat*> saving = SavingFormats();
  if (filterIndex < 1 || filterIndex > int(saving.size()))
    return nullptr;
  return saving[std::size_t(filterIndex) - 1];
}

namespace {

// Only ASCII letters change case: a byte of a UTF-8 name never does.
std::string Lower(std::string text)
{
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<std::string> FormatExtensions(const TImageFormat& format)
{
  InitializeCodecUnits();
  std::vector<std::string> extensions;
  for (const TFileFormat& registered : TPicture::FileFormats())
    if (registered.ClassName == format.ClassName)
      extensions.push_back("." + registered.Extension);
  return extensions;
}

std::string SaveExtension(const TImageFormat& format)
{
  const std::vector<std::string> extensions = FormatExtensions(format);
  return extensions.empty() ? std::string() : Lower(extensions.front());
}

std::vector<std::string> ImageExtensions()
{
  std::vector<std::string> extensions;
  for (const TImageFormat& format : kImageFormats)
    for (const std::string& extension : FormatExtensions(format))
      extensions.push_back(Lower(extension));
  return extensions;
}

std::string OpenFilterName()
{
  std::string patterns;
  for (const std::string& extension : ImageExtensions())
    patterns += (patterns.empty() ? "*" : " *") + extension;
  return std::string(AppText::SOpenFilterTitle) + " (" + patterns + ")";
}

std::string Noun(std::int64_t count, std::string_view item)
{
  if (count == 1)
    return std::string(item);
  if (item.ends_with("y"))
    return std::string(item.substr(0, item.size() - 1)) + "ies";
  return std::string(item) + "s";
}

std::string Counted(std::int64_t count, std::string_view item)
{
  return std::to_string(count) + " " + Noun(count, item);
}
