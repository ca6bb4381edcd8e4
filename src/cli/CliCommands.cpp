#include "cli/CliCommands.h"

#include <exception>
#include <map>
#include <new>
#include <ostream>
#include <thread>

#include "app/AppTexts.h"
#include "app/Composite.h"
#include "app/ImageFiles.h"
#include "effects/TurboImage.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/ThreadPool.h"
#include "png/SyPNG.h"

namespace {

constexpr const char* kUsage =
    "usage: duomira-cli convert INPUT OUTPUT\n"
    "       duomira-cli composite FIRST SECOND OUTPUT [--effect E]...\n"
    "       duomira-cli info FILE...\n"
    "OUTPUT's extension (.bmp, .jpg, .jpeg, .png, .gif) decides the type written.\n"
    "Effects, applied in order: mosaic2, mosaic4, sepia, mono, blur, mirror, negative.\n";

// A failure with the program's own message and its cause.
struct TCliError {
  std::string Message;
  std::string Cause;
};

struct TUsageError {
  std::string Text;
};

const std::map<std::string, void (*)(TTurboImage&)>& Effects()
{
  static const std::map<std::string, void (*)(TTurboImage&)> effects = {
      {"mosaic2", [](TTurboImage& v) { v.Mosaic(2); }}, {"mosaic4", [](TTurboImage& v) { v.Mosaic(4); }},
      {"sepia", [](TTurboImage& v) { v.Sepia(); }},     {"mono", [](TTurboImage& v) { v.GrayScale(); }},
      {"blur", [](TTurboImage& v) { v.Blur(); }},       {"mirror", [](TTurboImage& v) { v.Reverse(); }},
      {"negative", [](TTurboImage& v) { v.Negative(); }}};
  return effects;
}

const char* TypeName(TImageFileType type)
{
  switch (type) {
  case ftBMP: return "BMP";
  case ftJPEG: return "JPEG";
  case ftPNG: return "PNG";
  case ftGIF: return "GIF";
  case ftUnknown: break;
  }
  return "?";
}

const char* PixelFormatName(TPixelFormat format)
{
  static constexpr const char* names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                          "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return names[std::size_t(format)];
}

// An open (or description) that did not succeed, as an error with its cause.
void ThrowUnlessOpened(TOpenOutcome outcome, const std::string& fileName, const std::string& cause)
{
  switch (outcome) {
  case ooOpened: return;
  case ooFolder: throw TCliError{AppText::SOpenFailed, fileName + ": is a folder"};
  case ooUnsupported: throw TCliError{AppText::SUnsupportedFile, fileName};
  case ooReadFailed: throw TCliError{AppText::SOpenFailed, fileName + ": " + cause};
  }
}

// Opens a source image as the windows do; anything but success is an error with its cause.
TOpenedImage Open(const std::string& fileName)
{
  TOpenedImage image;
  ThrowUnlessOpened(OpenSourceImage(fileName, image), fileName, image.Cause);
  return image;
}

// Describes a source image as info prints it, from its header where that says everything.
TSourceSummary Describe(const std::string& fileName)
{
  TSourceSummary summary;
  ThrowUnlessOpened(DescribeSourceImage(fileName, summary), fileName, summary.Cause);
  return summary;
}

int OutputEntry(const std::string& output)
{
  const int entry = SaveEntryForName(output);
  if (entry == 0)
    throw TUsageError{"OUTPUT must end in .bmp, .jpg, .jpeg, .png or .gif: " + output};
  return entry;
}

void Save(TPicture& picture, int entry, const std::string& output)
{
  try {
    WriteResult(picture, entry, output);
  } catch (const Exception& e) {
    throw TCliError{e.Message(), output};
  }
}

int Convert(const std::vector<std::string>& args)
{
  if (args.size() != 3)
    throw TUsageError{"convert takes INPUT and OUTPUT"};
  const int entry = OutputEntry(args[2]);
  TOpenedImage image = Open(args[1]);
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  Save(picture, entry, args[2]);
  return kExitSuccess;
}

// Opens the two sources at once, the second on a thread of its own (one after the other when pixel work
// is to use one thread). Failures are reported as when they open in turn: the first source's first.
void OpenBoth(const std::string& firstName, const std::string& secondName, TOpenedImage& first,
              TOpenedImage& second)
{
  if (ThreadCount() == 1) {
    first = Open(firstName);
    second = Open(secondName);
    return;
  }
  std::exception_ptr secondError;
  std::thread other([&] {
    try {
      second = Open(secondName);
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  try {
    first = Open(firstName);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (secondError)
    std::rethrow_exception(secondError);
}

int Composite(const std::vector<std::string>& args, std::ostream& err, bool terminal)
{
  std::vector<std::string> files;
  std::vector<void (*)(TTurboImage&)> effects;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--effect") {
      if (i + 1 >= args.size())
        throw TUsageError{"--effect needs a name"};
      const auto found = Effects().find(args[++i]);
      if (found == Effects().end())
        throw TUsageError{"unknown effect: " + args[i]};
      effects.push_back(found->second);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 3)
    throw TUsageError{"composite takes FIRST, SECOND and OUTPUT"};
  const int entry = OutputEntry(files[2]);
  TOpenedImage first, second;
  OpenBoth(files[0], files[1], first, second);

  int lastPercent = -1;
  const int height = CompositeHeight(*first.Bitmap, *second.Bitmap);
  auto result = CompositeBitmaps(*first.Bitmap, *second.Bitmap, [&](int rowsDone) {
    if (!terminal)
      return;
    const int percent = int(std::int64_t(rowsDone) * 100 / std::max(height, 1));
    if (percent != lastPercent) {
      lastPercent = percent;
      err << "\r" << AppText::SPleaseWait << " " << percent << "%" << std::flush;
    }
  });
  if (terminal)
    err << "\r\x1b[K" << std::flush;

  TTurboImage view;
  view.Picture().Assign(result.get());
  result.reset();
  for (auto effect : effects)
    effect(view);
  Save(view.Picture(), entry, files[2]);
  return kExitSuccess;
}

// The PNG header and its text entries ("$#" keyword CR LF text, entries separated by CR LF).
void PrintPNGDetails(const TSourceSummary& summary, std::ostream& out)
{
  out << "  colour type " << summary.ColorType << ", bit depth " << summary.BitDepth << ", "
      << (summary.Interlace != 0 ? "interlaced (Adam7)" : "not interlaced") << "\n";
  std::string text = summary.Text;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
    text.replace(at, 2, " | ");
  if (!text.empty())
    out << "  text: " << text << "\n";
}

// The kind of a GIF extension in words; an application extension with its identifier and authentication
// code (bytes that are not printable shown as '.').
std::string ExtensionKind(const TGIFExtension& extension)
{
  switch (extension.GetExtensionType()) {
  case bsGraphicControlExtension: return "graphic control";
  case bsPlainTextExtension: return "plain text";
  case bsCommentExtension: return "comment";
  default: break;
  }
  std::string kind = "application";
  if (const auto* application = dynamic_cast<const TGIFApplicationExtension*>(&extension)) {
    std::string ident = application->GetIdentifier() + application->GetAuthentication();
    for (char& c : ident)
      if (c < 0x20 || c > 0x7E)
        c = '.';
    kind += " " + ident;
  }
  return kind;
}

// The extensions of a frame in file order, a run of one kind as its count and kind ("200000 × comment").
void PrintExtensions(const TGIFExtensionList& extensions, std::ostream& out)
{
  const int count = extensions.GetCount();
  for (int e = 0; e < count;) {
    const std::string kind = ExtensionKind(*extensions.GetExtension(e));
    int run = 1;
    while (e + run < count && ExtensionKind(*extensions.GetExtension(e + run)) == kind)
      ++run;
    out << (e == 0 ? ", extensions: " : ", ");
    if (run > 1)
      out << run << " × ";
    out << kind;
    e += run;
  }
}

// The GIF object tree: version, logical screen, global table, and each frame with its table and extensions.
void PrintGIFDetails(const std::string& fileName, std::ostream& out)
{
  TGIFImage gif;
  gif.LoadFromFile(fileName);
  const TGIFHeader& header = gif.GetHeader();
  out << "  GIF" << (gif.GetVersion() == gv89a ? "89a" : "87a") << ", logical screen " << header.GetWidth() << " x "
      << header.GetHeight() << ", global colour table " << header.GetColorMap().GetCount() << " entries, "
      << gif.GetImages().GetCount() << " frames\n";
  for (int i = 0; i < gif.GetImages().GetCount(); ++i) {
    const TGIFSubImage& frame = *gif.GetImages().GetImage(i);
    out << "  frame " << i << ": " << frame.GetWidth() << " x " << frame.GetHeight() << " at (" << frame.GetLeft()
        << ", " << frame.GetTop() << ")" << (frame.GetInterlaced() ? ", interlaced" : "") << ", local colour table "
        << frame.GetColorMap().GetCount() << " entries";
    PrintExtensions(frame.GetExtensions(), out);
    out << "\n";
  }
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
  if (args.size() < 2)
    throw TUsageError{"info takes one or more files"};
  int status = kExitSuccess;
  for (std::size_t i = 1; i < args.size(); ++i) {
    try {
      // Read from the header where it says everything printed here: no pixels are decoded for that.
      const TSourceSummary image = Describe(args[i]);
      out << args[i] << ": " << TypeName(image.Type) << ", width " << image.Width << ", height " << image.Height
          << ", " << PixelFormatName(image.Format) << " (" << image.BitsPerPixel << " bits per pixel)";
      if (image.Type == ftJPEG) {
        out << ", " << (image.Grayscale ? "greyscale" : "colour") << ", "
            << (image.Progressive ? "progressive" : "baseline");
      } else if (image.PaletteCount > 0) {
        out << ", " << image.PaletteCount << " palette entries";
      }
      out << "\n";
      if (image.Type == ftPNG)
        PrintPNGDetails(image, out);
      else if (image.Type == ftGIF)
        PrintGIFDetails(args[i], out);
    } catch (const TCliError& e) {
      err << "duomira-cli: " << e.Message << ": " << e.Cause << "\n";
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal)
{
  InitializeCodecUnits();
  try {
    if (args.empty())
      throw TUsageError{"no command"};
    if (args[0] == "convert")
      return Convert(args);
    if (args[0] == "composite")
      return Composite(args, err, terminal);
    if (args[0] == "info")
      return Info(args, out, err);
    if (args[0] == "--help" || args[0] == "-h") {
      out << kUsage;
      return kExitSuccess;
    }
    throw TUsageError{"unknown command: " + args[0]};
  } catch (const TUsageError& e) {
    err << "duomira-cli: " << e.Text << "\n" << kUsage;
    return kExitUsage;
  } catch (const TCliError& e) {
    err << "duomira-cli: " << e.Message << ": " << e.Cause << "\n";
  } catch (const Exception& e) {
    err << "duomira-cli: " << e.Message() << "\n";
  } catch (const std::bad_alloc&) {
    err << "duomira-cli: " << PlatformText::SOutOfMemory << "\n";
  }
  return kExitFailure;
}
