#pragma once
// duomira-cli's commands: convert, composite (with effects) and info, through the shell's own opening,
// compositing, effect and saving code.

#include <iosfwd>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name). Results go to out, errors to err, and so does the progress
// bar when err is a terminal (terminal set, columns its width) and --quiet is not given. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal, int columns = 80);
