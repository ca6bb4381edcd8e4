// duomira-cli: Duomira's companion for the command line.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/CliCommands.h"
#include "cli/TerminalProgress.h"
#include "platform/Streams.h"

namespace {

// Interrupted or told to end: the progress bar is taken off its line, and a save in progress may hold a named
// temporary file (where the file system has no unnamed ones, or for the moment one is renamed into place):
// it is removed. Then the program ends as the signal would.
extern "C" void EndOnSignal(int signal)
{
  EraseProgressLineOnSignal();
  RemovePendingTemporaryFiles();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void RemoveTemporaryFilesOnSignals()
{
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[])
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  RemoveTemporaryFilesOnSignals();
  // The progress bar redraws its line with a carriage return and an erase sequence: only on a terminal that
  // says it understands them (TERM set and not "dumb"), as wide as the terminal is.
  const char* term = std::getenv("TERM");
  const bool terminal =
      ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  winsize size{};
  const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  return RunCli(args, std::cout, std::cerr, terminal, columns);
}
