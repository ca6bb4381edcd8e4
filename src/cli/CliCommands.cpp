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
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

namespace {

// The words of a list joined by separator.
std::string Joined(const std::vector<std::string>& words, const char* separator)
{
  std::string joined;
  for (const std::string& word : words)
    joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

// A failure with the program's own message and its cause.
struct TCliError {
  std::string Message;
  std::string Cause;
};

struct TUsageError {
  std::string Text;
};

// Where a command writes: results, messages, and the progress bar on standard error.
struct TCliContext {
  std::ostream& Out;
  std::ostream& Err;
  TTerminalProgress& Progress;
};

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

// Opens a source image as the windows do; anything but success is an error with its cause, named by role
// ("first source a.png") where a command opens more than one. An error raised after the reading step (a
// picture too large, too many scans) names the file too.
TOpenedImage Open(const std::string& fileName, TTerminalProgress* progress = nullptr, const std::string& role = {})
{
  TOpenedImage image;
  TProgressEvent events;
  if (progress != nullptr) {
    progress->Begin("open", BaseName(fileName));
    events = progress->Events();
  }
  const std::string subject = role.empty() ? fileName : role + " " + fileName;
  TOpenOutcome outcome = ooReadFailed;
  try {
    outcome = OpenSourceImage(fileName, image, events);
  } catch (const std::bad_alloc&) {
    throw TCliError{PlatformText::SOutOfMemory, subject};
  } catch (const Exception& e) {
    throw TCliError{e.Message(), subject + (e.Cause().empty() ? "" : ": " + e.Cause())};
  }
  ThrowUnlessOpened(outcome, subject, image.Cause);
  return image;
}

// A fault the decoder stepped over: the picture opened, but not all of it came from the file.
void WarnIfDamaged(const TOpenedImage& image, const std::string& fileName, std::ostream& err,
                   TTerminalProgress& progress)
{
  if (image.Warning.empty())
    return;
  progress.Clear();
  err << "duomira-cli: warning: " << fileName << ": " << image.Warning << "\n";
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
  } catch (const std::bad_alloc&) {
    throw TCliError{PlatformText::SOutOfMemory, output};
  } catch (const Exception& e) {
    throw TCliError{e.Message(), output + (e.Cause().empty() ? "" : ": " + e.Cause())};
  }
}

int Convert(const std::vector<std::string>& args, TCliContext& context)
{
  TTerminalProgress& progress = context.Progress;
  if (args.size() != 3)
    throw TUsageError{"convert takes INPUT and OUTPUT"};
  const int entry = OutputEntry(args[2]);
  TOpenedImage image = Open(args[1], &progress);
  WarnIfDamaged(image, args[1], context.Err, progress);
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  Save(picture, entry, args[2], progress);
  return kExitSuccess;
}

// How composite names its sources in messages.
constexpr const char* kFirstRole = "first source";
constexpr const char* kSecondRole = "second source";

// Opens the two sources at once, the second on a thread of its own (one after the other when pixel work
// is to use one thread). Failures are reported as when they open in turn: the first source's first. Both
// report to the one progress bar, which takes a lock.
void OpenBoth(const std::string& firstName, const std::string& secondName, TOpenedImage& first, TOpenedImage& second,
              TTerminalProgress& progress)
{
  if (ThreadCount() == 1) {
    first = Open(firstName, &progress, kFirstRole);
    second = Open(secondName, &progress, kSecondRole);
    return;
  }
  std::exception_ptr secondError;
  std::thread other([&] {
    try {
      second = Open(secondName, &progress, kSecondRole);
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  try {
    first = Open(firstName, &progress, kFirstRole);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (secondError)
    std::rethrow_exception(secondError);
}

int Composite(const std::vector<std::string>& args, TCliContext& context)
{
  TTerminalProgress& progress = context.Progress;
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
  WarnIfDamaged(first, files[0], context.Err, progress);
  WarnIfDamaged(second, files[1], context.Err, progress);

  const int height = CompositeHeight(*first.Bitmap, *second.Bitmap);
  progress.Begin("composite");
  auto result = CompositeBitmaps(*first.Bitmap, *second.Bitmap, [&](int rowsDone) {
    progress.Move(int(std::int64_t(rowsDone) * 100 / std::max(height, 1)));
  });

  TTurboImage view;
  // An effect reports the rows it has worked.
  view.OnEffectProgress = [&](TObject*, int rowsDone, int rows) {
    progress.Move(int(std::int64_t(rowsDone) * 100 / std::max(rows, 1)));
  };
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

// What info prints of one file keeps to about a screenful (kInfoColumns, kInfoListed). Everything read from a
// file goes through Printable, so no control sequence of the file's reaches the terminal.
void PrintLine(std::ostream& out, const std::string& line)
{
  out << FitFromTheStart(line, kInfoColumns) << "\n";
}

// "  … 99 990 more text chunks": the items of a list that were not printed.
void PrintMore(std::ostream& out, std::int64_t count, const std::string& item)
{
  if (count > 0)
    out << "  … " << GroupedDigits(count) << " more " << item << (count == 1 ? "" : "s") << "\n";
}

int Info(const std::vector<std::string>& args, TCliContext& context)
{
  if (args.size() < 2)
    throw TUsageError{"info takes one or more files"};
  int status = kExitSuccess;
  for (std::size_t i = 1; i < args.size(); ++i) {
    try {
      // Read from the header where it says everything printed here: no pixels are decoded for that.
      const TSourceSummary image = Describe(args[i]);
      const TFormatDetails& details = image.Details;
      context.Out << Printable(args[i]) << ": " << image.FileFormat->Name << ", width " << image.Width << ", height "
                  << image.Height << ", " << PixelFormatName(image.Format) << " (" << image.BitsPerPixel
                  << " bits per pixel)" << Printable(details.Words) << "\n";
      for (const std::string& line : details.Lines)
        PrintLine(context.Out, "  " + Printable(line));
      PrintMore(context.Out, details.More, details.MoreItem);
    } catch (const TCliError& e) {
      context.Err << "duomira-cli: " << Printable(e.Message) << ": " << Printable(e.Cause) << "\n";
      status = kExitFailure;
    }
  }
  return status;
}

// The companion's commands: the name, what follows "duomira-cli " in the usage, and the command.
struct TCliCommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const std::vector<std::string>& args, TCliContext& context);
};

const TCliCommand kCliCommands[] = {
    {"convert", "[--quiet] convert INPUT OUTPUT", Convert},
    {"composite", "[--quiet] composite FIRST SECOND OUTPUT [--effect E]...", Composite},
    {"info", "info FILE...", Info},
};

std::string Usage()
{
  std::vector<std::string> effects;
  for (const TEffectCommand& effect : kEffectCommands)
    effects.emplace_back(effect.CliName);
  std::string usage;
  for (const TCliCommand& command : kCliCommands)
    usage += (usage.empty() ? "usage: duomira-cli " : "       duomira-cli ") + std::string(command.Usage) + "\n";
  return usage +
         "       duomira-cli --version\n"
         "OUTPUT's extension (" +
         Joined(ImageExtensions(), ", ") +
         ") decides the type written.\n"
         "Effects, applied in order: " +
         Joined(effects, ", ") +
         ".\n"
         "On a terminal a progress bar shows on standard error; --quiet (or -q) hides it.\n";
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal, int columns)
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
    TCliContext context{out, err, progress};
    for (const TCliCommand& command : kCliCommands)
      if (args[0] == command.Name)
        return command.Run(args, context);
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
