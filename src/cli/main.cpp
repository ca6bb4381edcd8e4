// duomira-cli: Duomira's companion for the command line.

#include <unistd.h>

#include <iostream>

#include "cli/CliCommands.h"

int main(int argc, char* argv[])
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunCli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
