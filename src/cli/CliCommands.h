#pragma once
// duomira-cli's commands: convert, composite (with effects) and info, through the shell's own opening,
// compositing, effect and saving code.

#include <iosfwd>
#include <string>
#include <vector>

#include <sysexits.h>

// Exit statuses: those of sysexits.h where one says what failed.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // anything else: out of memory, an error of an encoder or an effect
inline constexpr int kExitUsage = 2;
// An input that is no picture the program can read: of a type it does not take, damaged, too large.
inline constexpr int kExitBadData = EX_DATAERR;       // 65
inline constexpr int kExitNoInput = EX_NOINPUT;       // 66: an input that cannot be opened
inline constexpr int kExitCantCreate = EX_CANTCREAT;  // 73: an output that cannot be made
inline constexpr int kExitIOError = EX_IOERR;         // 74: writing failed (a full disk, standard output)

// Runs one command line (without the program name). Results go to out, errors to err, and so does the progress
// bar when err is a terminal (terminal set, columns its width) and --quiet is not given. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal, int columns = 80);

// The commands' names and the exit statuses, in the order the usage gives them: what the manual page, the
// README and the bash completion must name.
std::vector<std::string> CliCommandNames();
std::vector<int> CliExitStatuses();
