#include "cli/CliCommands.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <ostream>
#include <thread>

#include "app/AppTexts.h"
#include "app/Composite.h"
#include "app/EffectCommands.h"
#include "app/ImageFiles.h"
#include "app/ImageFormats.h"
#include "cli/TerminalProgress.h"
#include "effects/TurboImage.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/ThreadPool.h"
#include "png/SyPNG.h"

namespace {

// The words of a list joined by separator.
std::string Joined(const std::vector<std::string>& words, const char* separator)
{
  std::string joined;
  for (const std::string& word : words)
    joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

std::string Usage()
{
  std::vector<std::string> effects;
  for (const TEffectCommand& effect : kEffectCommands)
    effects.emplace_back(effect.CliName);
  return "usage: duomira-cli [--quiet] convert INPUT OUTPUT\n"
         "       duomira-cli [--quiet] composite FIRST SECOND OUTPUT [--effect E]...\n"
         "       duomira-cli info FILE...\n"
         "       duomira-cli --version\n"
         "OUTPUT's extension (" + Joined(ImageExtensions(), ", ") + ") decides the type written.\n"
         "Effects, applied in order: " + Joined(effects, ", ") + ".\n"
         "On a terminal a progress bar shows on standard error; --quiet (or -q) hides it.\n";
}

// A failure with the program's own message and its cause.
struct TCliError {
  std::string Message;
  std::string Cause;
};

struct TUsageError {
  std::string Text;
};

const char* TypeName(TImageFileType type)
{
  for (const TImageFormat& format : kImageFormats)
    if (format.Type == type)
      return format.Name;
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

// The last component of a path, for the progress bar's labels.
std::string BaseName(const std::string& fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Opens a source image as the windows do; anything but success is an error with its cause.
TOpenedImage Open(const std::string& fileName, TTerminalProgress* progress = nullptr)
{
  TOpenedImage image;
  TProgressEvent events;
  if (progress != nullptr) {
    progress->Begin("open", BaseName(fileName));
    events = progress->Events();
  }
  ThrowUnlessOpened(OpenSourceImage(fileName, image, events), fileName, image.Cause);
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
    throw TUsageError{"OUTPUT must end in one of " + Joined(ImageExtensions(), ", ") + ": " + output};
  return entry;
}

void Save(TPicture& picture, int entry, const std::string& output, TTerminalProgress& progress)
{
  progress.Begin("save", BaseName(output));
  try {
    WriteResult(picture, entry, output, progress.Events());
    progress.Move(100);
  } catch (const Exception& e) {
    throw TCliError{e.Message(), output};
  }
}

int Convert(const std::vector<std::string>& args, TTerminalProgress& progress)
{
  if (args.size() != 3)
    throw TUsageError{"convert takes INPUT and OUTPUT"};
  const int entry = OutputEntry(args[2]);
  TOpenedImage image = Open(args[1], &progress);
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  Save(picture, entry, args[2], progress);
  return kExitSuccess;
}

// Opens the two sources at once, the second on a thread of its own (one after the other when pixel work
// is to use one thread). Failures are reported as when they open in turn: the first source's first. Both
// report to the one progress bar, which takes a lock.
void OpenBoth(const std::string& firstName, const std::string& secondName, TOpenedImage& first,
              TOpenedImage& second, TTerminalProgress& progress)
{
  if (ThreadCount() == 1) {
    first = Open(firstName, &progress);
    second = Open(secondName, &progress);
    return;
  }
  std::exception_ptr secondError;
  std::thread other([&] {
    try {
      second = Open(secondName, &progress);
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  try {
    first = Open(firstName, &progress);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (secondError)
    std::rethrow_exception(secondError);
}

int Composite(const std::vector<std::string>& args, TTerminalProgress& progress)
{
  std::vector<std::string> files;
  std::vector<const TEffectCommand*> effects;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--effect") {
      if (i + 1 >= args.size())
        throw TUsageError{"--effect needs a name"};
      const TEffectCommand* effect = FindEffectCommand(args[++i]);
      if (effect == nullptr)
        throw TUsageError{"unknown effect: " + args[i]};
      effects.push_back(effect);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 3)
    throw TUsageError{"composite takes FIRST, SECOND and OUTPUT"};
  const int entry = OutputEntry(files[2]);
  TOpenedImage first, second;
  OpenBoth(files[0], files[1], first, second, progress);

  const int height = CompositeHeight(*first.Bitmap, *second.Bitmap);
  progress.Begin("composite");
  auto result = CompositeBitmaps(*first.Bitmap, *second.Bitmap, [&](int rowsDone) {
    progress.Move(int(std::int64_t(rowsDone) * 100 / std::max(height, 1)));
  });

  TTurboImage view;
  view.Picture().Assign(result.get());
  result.reset();
  for (const TEffectCommand* effect : effects) {
    progress.Begin("effect", effect->CliName);
    effect->Apply(view);
    progress.Move(100);
  }
  Save(view.Picture(), entry, files[2], progress);
  return kExitSuccess;
}

// The PNG header and its text entries ("$#" keyword CR LF text, entries separated by CR LF).
void PrintPNGDetails(const TSourceSummary& summary, std::ostream& out)
{
  out << "  colour type " << summary.ColorType << ", bit depth " << summary.BitDepth << ", "
      << (summary.Interlace != 0 ? "interlaced (Adam7)" : "not interlaced");
  if (summary.PNGPaletteEntries > 0)
    out << ", " << summary.PNGPaletteEntries << " palette entries";
  out << "\n";
  // Built in one pass: replacing in place would move the rest of the text at every line break.
  std::string text;
  text.reserve(summary.Text.size() + summary.Text.size() / 2);
  for (std::size_t at = 0; at < summary.Text.size();) {
    const std::size_t next = summary.Text.find("\r\n", at);
    text.append(summary.Text, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos)
      break;
    text.append(" | ");
    at = next + 2;
  }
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
      } else if (image.Type == ftBMP && image.PaletteCount > 0) {
        // A BMP's bitmap holds the file's colour table; PNG and GIF print their own tables below, since
        // their bitmaps' palettes are made for the display.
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

int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal,
           int columns)
{
  InitializeCodecUnits();
  // The companion's own options may stand anywhere but after --effect, which takes the next word as its name.
  std::vector<std::string> args;
  bool quiet = false;
  bool version = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--effect" && i + 1 < arguments.size()) {
      args.push_back(arguments[i]);
      args.push_back(arguments[++i]);
    } else if (arguments[i] == "--quiet" || arguments[i] == "-q") {
      quiet = true;
    } else if (arguments[i] == "--version") {
      version = true;
    } else {
      args.push_back(arguments[i]);
    }
  }
  TTerminalProgress progress(err, terminal && !quiet, columns);
  try {
    if (version) {
      out << "duomira-cli " << DUOMIRA_VERSION << "\n";
      return kExitSuccess;
    }
    if (args.empty())
      throw TUsageError{"no command"};
    if (args[0] == "convert")
      return Convert(args, progress);
    if (args[0] == "composite")
      return Composite(args, progress);
    if (args[0] == "info")
      return Info(args, out, err);
    if (args[0] == "--help" || args[0] == "-h") {
      out << Usage();
      return kExitSuccess;
    }
    throw TUsageError{"unknown command: " + args[0]};
  } catch (const TUsageError& e) {
    progress.Clear();
    err << "duomira-cli: " << e.Text << "\n" << Usage();
    return kExitUsage;
  } catch (const TCliError& e) {
    progress.Clear();
    err << "duomira-cli: " << e.Message << ": " << e.Cause << "\n";
  } catch (const Exception& e) {
    progress.Clear();
    err << "duomira-cli: " << e.Message() << "\n";
  } catch (const std::bad_alloc&) {
    progress.Clear();
    err << "duomira-cli: " << PlatformText::SOutOfMemory << "\n";
  }
  return kExitFailure;
}
