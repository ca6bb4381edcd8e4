// duomira-cli: Duomira's companion for the command line.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/CliCommands.h"

int main(int argc, char* argv[])
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The progress bar redraws its line with a carriage return and an erase sequence: only on a terminal that
  // understands them, as wide as the terminal is.
  const char* term = std::getenv("TERM");
  const bool terminal = ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  winsize size{};
  const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  return RunCli(args, std::cout, std::cerr, terminal, columns);
}
