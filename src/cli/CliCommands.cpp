#include "cli/CliCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// A failure with the program's own message, its cause, and the exit status it gives.
struct TCliError {
  int Status = kExitFailure;
  std::string Message;
  std::string Cause;
  std::string Line() const { return Cause.empty() ? Message : Message + ": " + Cause; }
};

struct TUsageError {
  std::string Text;
};

// The command line taken apart: the command and its operands in order, and the options, which may stand
// anywhere before "--". Error is the first wrong word's usage error; help still wins over it.
struct TCommandLine {
  std::vector<std::string> Words;
  std::vector<const TEffectCommand*> Effects;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::string Error;
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
  TCommandLine line;
  const auto fail = [&](const std::string& text) {
    if (line.Error.empty())
      line.Error = text;
  };
  const auto effect = [&](const std::string& name) {
    if (const TEffectCommand* found = FindEffectCommand(name))
      line.Effects.push_back(found);
    else
      fail("unknown effect: " + name);
  };
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // "-" alone and everything after "--" are operands.
    if (!options || word.size() < 2 || word[0] != '-') {
      line.Words.push_back(word);
    } else if (word == "--") {
      options = false;
    } else if (word == "--help") {
      line.Help = true;
    } else if (word == "--quiet") {
      line.Quiet = true;
    } else if (word == "--version") {
      line.Version = true;
    } else if (word == "--effect") {
      if (i + 1 < args.size())
        effect(args[++i]);
      else
        fail("--effect needs a name");
    } else if (word.starts_with("--effect=")) {
      effect(word.substr(9));
    } else if (word[1] == '-') {
      fail("unknown option: " + word);
    } else {
      // Short options, which may stand together ("-qh").
      for (const char letter : word.substr(1)) {
        if (letter == 'q')
          line.Quiet = true;
        else if (letter == 'h')
          line.Help = true;
        else
          fail("unknown option: " + (letter > ' ' && letter < 0x7F ? std::string{'-', letter} : word));
      }
    }
  }
  return line;
}

// Where a command writes: results, messages, and the progress bar on standard error.
struct TCliContext {
  std::ostream& Out;
  std::ostream& Err;
  TTerminalProgress& Progress;
};

// Output that did not reach standard output (a full disk, a closed descriptor) fails the command with the
// system's reason, as it happened.
void EnsureWritten(std::ostream& out)
{
  if (out)
    return;
  const int error = errno;
  throw TCliError{kExitIOError, PlatformText::SWriteError,
                  std::string("standard output") + (error != 0 ? std::string(": ") + std::strerror(error) : "")};
}

const char* PixelFormatName(TPixelFormat format)
{
  static constexpr const char* names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                          "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return names[std::size_t(format)];
}

// An open (or description) that did not succeed, in one form: "ファイルを開くのに失敗しました: FILE: cause",
// with the status that says what failed: the file could not be opened, or what it holds is no picture that
// opens. A type the program does not take says so.
[[noreturn]] void RaiseOpenFailure(TOpenOutcome outcome, const std::string& subject, const std::string& cause,
                                   bool notOpened)
{
  switch (outcome) {
  case ooFolder: throw TCliError{kExitNoInput, AppText::SOpenFailed, subject + ": " + std::strerror(EISDIR)};
  case ooUnsupported: throw TCliError{kExitBadData, AppText::SUnsupportedFile, subject};
  case ooOpened:
  case ooReadFailed: break;
  }
  throw TCliError{notOpened ? kExitNoInput : kExitBadData, AppText::SOpenFailed, subject + ": " + cause};
}

// The last component of a path, for the progress bar's labels.
std::string BaseName(const std::string& fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// How a step shows on the progress bar: its label and lane.
struct TBarStep {
  const char* Label = "open";
  int Lane = 0;
};

// Opens a source image as the windows do; anything but success is an error with its cause, named by role
// ("first source a.png") where a command opens more than one. An error raised after the reading step (a
// picture too large, a decoder's error in the pixel data) is a failed open too.
TOpenedImage Open(const std::string& fileName, TTerminalProgress* progress = nullptr, const std::string& role = {},
                  TBarStep step = {})
{
  TOpenedImage image;
  TProgressEvent events;
  if (progress != nullptr) {
    progress->Begin(step.Label, BaseName(fileName), step.Lane);
    events = progress->Events(step.Lane);
  }
  const std::string subject = role.empty() ? fileName : role + " " + fileName;
  TOpenOutcome outcome = ooReadFailed;
  try {
    outcome = OpenSourceImage(fileName, image, events);
  } catch (const std::bad_alloc&) {
    throw TCliError{kExitFailure, AppText::SOpenFailed, subject + ": " + PlatformText::SOutOfMemory};
  } catch (const EOutOfMemory& e) {
    throw TCliError{kExitFailure, AppText::SOpenFailed, subject + ": " + MessageWithCause(e)};
  } catch (const Exception& e) {
    throw TCliError{kExitBadData, AppText::SOpenFailed, subject + ": " + MessageWithCause(e)};
  }
  if (outcome != ooOpened)
    RaiseOpenFailure(outcome, subject, image.Cause, image.NotOpened);
  return image;
}

// Faults the decoder stepped over: the picture opened, but not all of it came from the file.
void WarnIfDamaged(const TOpenedImage& image, const std::string& fileName, TCliContext& context)
{
  if (image.Warnings.empty())
    return;
  context.Progress.Clear();
  for (const std::string& warning : image.Warnings)
    context.Err << "duomira-cli: warning: " << Printable(fileName) << ": " << Printable(warning) << "\n";
}

// Describes a source image as info prints it, from its header where that says everything.
TSourceSummary Describe(const std::string& fileName)
{
  TSourceSummary summary;
  const TOpenOutcome outcome = DescribeSourceImage(fileName, summary);
  if (outcome != ooOpened)
    RaiseOpenFailure(outcome, fileName, summary.Cause, summary.NotOpened);
  return summary;
}

int OutputEntry(const std::string& output)
{
  const int entry = SaveEntryForName(output);
  if (entry == 0)
    throw TUsageError{"OUTPUT must end in one of " + Joined(ImageExtensions(), ", ") + ": " + output};
  return entry;
}

// Saves the result; a failure says whether the file could not be made (73), writing it failed (74), or
// something else did.
void Save(TPicture& picture, int entry, const std::string& output, TTerminalProgress& progress)
{
  progress.Begin("save", BaseName(output));
  // A message that names the file already ("ファイル X を作成できません") is followed by the reason alone.
  const auto failed = [&](int status, const Exception& e) {
    if (e.Message().find(output) != std::string::npos)
      return TCliError{status, e.Message(), e.Cause()};
    return TCliError{status, e.Message(), output + (e.Cause().empty() ? "" : ": " + e.Cause())};
  };
  try {
    WriteResult(picture, entry, output, progress.Events());
    progress.Move(100);
  } catch (const std::bad_alloc&) {
    throw TCliError{kExitFailure, PlatformText::SOutOfMemory, output};
  } catch (const EFCreateError& e) {
    throw failed(kExitCantCreate, e);
  } catch (const EFOpenError& e) {
    throw failed(kExitCantCreate, e);
  } catch (const EStreamError& e) {
    throw failed(kExitIOError, e);
  } catch (const Exception& e) {
    throw failed(kExitFailure, e);
  }
}

// A command that takes no --effect.
void RefuseEffects(const TCommandLine& line)
{
  if (!line.Effects.empty())
    throw TUsageError{"--effect is an option of composite only"};
}

int Convert(const TCommandLine& line, TCliContext& context)
{
  TTerminalProgress& progress = context.Progress;
  const std::vector<std::string>& words = line.Words;
  if (words.size() != 3)
    throw TUsageError{"convert takes INPUT and OUTPUT"};
  RefuseEffects(line);
  const int entry = OutputEntry(words[2]);
  TOpenedImage image = Open(words[1], &progress);
  WarnIfDamaged(image, words[1], context);
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  Save(picture, entry, words[2], progress);
  return kExitSuccess;
}

// How composite names its sources in messages, and on the progress bar, where the two opens may run at once:
// each in a lane of its own.
constexpr const char* kFirstRole = "first source";
constexpr const char* kSecondRole = "second source";
constexpr TBarStep kFirstStep{"open 1/2", 0};
constexpr TBarStep kSecondStep{"open 2/2", 1};

// Opens the two sources at once, the second on a thread of its own (one after the other when pixel work
// is to use one thread). Failures are reported as when they open in turn: the first source's first.
void OpenBoth(const std::string& firstName, const std::string& secondName, TOpenedImage& first, TOpenedImage& second,
              TTerminalProgress& progress)
{
  if (ThreadCount() == 1) {
    first = Open(firstName, &progress, kFirstRole, kFirstStep);
    second = Open(secondName, &progress, kSecondRole, kSecondStep);
    return;
  }
  std::exception_ptr secondError;
  std::thread other([&] {
    try {
      second = Open(secondName, &progress, kSecondRole, kSecondStep);
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  try {
    first = Open(firstName, &progress, kFirstRole, kFirstStep);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (secondError)
    std::rethrow_exception(secondError);
}

int Composite(const TCommandLine& line, TCliContext& context)
{
  TTerminalProgress& progress = context.Progress;
  const std::vector<std::string>& files = line.Words;
  if (files.size() != 4)
    throw TUsageError{"composite takes FIRST, SECOND and OUTPUT"};
  const int entry = OutputEntry(files[3]);
  TOpenedImage first, second;
  OpenBoth(files[1], files[2], first, second, progress);
  WarnIfDamaged(first, files[1], context);
  WarnIfDamaged(second, files[2], context);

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
  for (const TEffectCommand* effect : line.Effects) {
    progress.Begin("effect", effect->CliName);
    effect->Apply(view);
    progress.Move(100);
  }
  Save(view.Picture(), entry, files[3], progress);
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
    out << "  … " << GroupedDigits(count) << " more " << Noun(count, item) << "\n";
}

int Info(const TCommandLine& line, TCliContext& context)
{
  const std::vector<std::string>& files = line.Words;
  if (files.size() < 2)
    throw TUsageError{"info takes one or more files"};
  RefuseEffects(line);
  // A file that fails is named and the others are still described; the status is that of the first failure.
  int status = kExitSuccess;
  for (std::size_t i = 1; i < files.size(); ++i) {
    try {
      // Read from the header where it says everything printed here: no pixels are decoded for that.
      const TSourceSummary image = Describe(files[i]);
      const TFormatDetails& details = image.Details;
      context.Out << Printable(files[i]) << ": " << image.FileFormat->Name << ", width " << image.Width << ", height "
                  << image.Height << ", " << PixelFormatName(image.Format) << " (" << image.BitsPerPixel
                  << " bits per pixel)" << Printable(details.Words) << "\n";
      for (const std::string& text : details.Lines)
        PrintLine(context.Out, "  " + Printable(text));
      PrintMore(context.Out, details.More, details.MoreItem);
    } catch (const TCliError& e) {
      context.Err << "duomira-cli: " << Printable(e.Line()) << "\n";
      if (status == kExitSuccess)
        status = e.Status;
    }
    EnsureWritten(context.Out);
  }
  return status;
}

// The companion's commands: the name, what follows "duomira-cli " in the usage, and the command.
struct TCliCommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const TCommandLine& line, TCliContext& context);
};

const TCliCommand kCliCommands[] = {
    {"convert", "[--quiet] convert INPUT OUTPUT", Convert},
    {"composite", "[--quiet] composite FIRST SECOND OUTPUT [--effect E]...", Composite},
    {"info", "info FILE...", Info},
};

// The exit statuses and what each says, as --help lists them.
struct TExitStatus {
  int Status;
  const char* Meaning;
};

const TExitStatus kExitStatuses[] = {
    {kExitSuccess, "success (a picture that opened only in part gives a warning)"},
    {kExitUsage, "wrong usage"},
    {kExitBadData, "an input is no picture that opens: of another type, damaged or too large"},
    {kExitNoInput, "an input cannot be opened: missing, not allowed, a folder"},
    {kExitCantCreate, "the output cannot be made"},
    {kExitIOError, "writing failed: a full disk, standard output"},
    {kExitFailure, "any other failure, such as too little memory"},
};

std::string Usage()
{
  std::vector<std::string> effects;
  for (const TEffectCommand& effect : kEffectCommands)
    effects.emplace_back(effect.CliName);
  std::string usage;
  for (const TCliCommand& command : kCliCommands)
    usage += (usage.empty() ? "usage: duomira-cli " : "       duomira-cli ") + std::string(command.Usage) + "\n";
  usage += "       duomira-cli --version\n"
           "       duomira-cli --help\n"
           "OUTPUT's extension (" +
           Joined(ImageExtensions(), ", ") +
           ") decides the type written.\n"
           "Effects, applied in order: " +
           Joined(effects, ", ") +
           ".\n"
           "Options may stand anywhere; -- ends them (for a file name that begins with -).\n"
           "On a terminal a progress bar shows on standard error; --quiet (or -q) hides it.\n"
           "Exit status:\n";
  for (const TExitStatus& status : kExitStatuses) {
    std::string number = std::to_string(status.Status);
    usage += std::string(4 - number.size(), ' ') + number + "  " + status.Meaning + "\n";
  }
  return usage;
}

}  // namespace

std::vector<std::string> CliCommandNames()
{
  std::vector<std::string> names;
  for (const TCliCommand& command : kCliCommands)
    names.emplace_back(command.Name);
  return names;
}

std::vector<int> CliExitStatuses()
{
  std::vector<int> statuses;
  for (const TExitStatus& status : kExitStatuses)
    statuses.push_back(status.Status);
  return statuses;
}

int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal, int columns)
{
  InitializeCodecUnits();
  const TCommandLine line = ParseCommandLine(arguments);
  TTerminalProgress progress(err, terminal && !line.Quiet, columns);
  try {
    // Help wins wherever it stands, even beside a wrong word.
    if (line.Help) {
      out << Usage() << std::flush;
      EnsureWritten(out);
      return kExitSuccess;
    }
    if (!line.Error.empty())
      throw TUsageError{line.Error};
    if (line.Version) {
      if (!line.Words.empty() || !line.Effects.empty())
        throw TUsageError{"--version takes no command"};
      out << "duomira-cli " << DUOMIRA_VERSION << "\n" << std::flush;
      EnsureWritten(out);
      return kExitSuccess;
    }
    if (line.Words.empty())
      throw TUsageError{"no command"};
    TCliContext context{out, err, progress};
    const auto command = std::find_if(std::begin(kCliCommands), std::end(kCliCommands),
                                      [&](const TCliCommand& c) { return line.Words[0] == c.Name; });
    if (command == std::end(kCliCommands))
      throw TUsageError{"unknown command: " + line.Words[0]};
    const int status = command->Run(line, context);
    out.flush();
    EnsureWritten(out);
    return status;
  } catch (const TUsageError& e) {
    progress.Clear();
    err << "duomira-cli: " << Printable(e.Text) << "\n" << Usage();
    return kExitUsage;
  } catch (const TCliError& e) {
    progress.Clear();
    err << "duomira-cli: " << Printable(e.Line()) << "\n";
    return e.Status;
  } catch (const Exception& e) {
    progress.Clear();
    err << "duomira-cli: " << Printable(MessageWithCause(e)) << "\n";
  } catch (const std::bad_alloc&) {
    progress.Clear();
    err << "duomira-cli: " << PlatformText::SOutOfMemory << "\n";
  }
  return kExitFailure;
}
