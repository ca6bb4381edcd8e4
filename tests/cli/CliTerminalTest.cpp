// duomira-cli on a real pseudo-terminal, as a person sees it: the bar shows names escaped, moves in small
// steps, and is gone from the screen when the command ends, also when it is interrupted or told to end.

// GCC 12 warns of an uninitialised member inside its own <regex> when building with the sanitizers: a known
// false alarm in the library's header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "ShellFixture.h"
#include "Oracle.h"
#include "platform/Bitmap.h"

namespace {

// The companion started on a terminal of 80 columns that says it is an xterm.
class TTerminalRun {
public:
  explicit TTerminalRun(const std::vector<std::string>& args)
  {
    std::vector<char*> argv{const_cast<char*>(DUOMIRA_CLI)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    FChild = ::forkpty(&FMaster, nullptr, nullptr, &size);
    if (FChild == 0) {
      ::setenv("TERM", "xterm", 1);
      ::execv(DUOMIRA_CLI, argv.data());
      ::_exit(127);
    }
  }
  ~TTerminalRun()
  {
    if (FMaster >= 0)
      ::close(FMaster);
    if (FChild > 0 && !FWaited)
      ::waitpid(FChild, nullptr, 0);
  }
  bool Started() const { return FChild > 0; }
  pid_t Child() const { return FChild; }
  // What the terminal received so far.
  const std::string& Output() const { return FOutput; }

  // Reads until the output holds text (true) or the program's side closed (false).
  bool ReadUntil(const std::string& text)
  {
    while (FOutput.find(text) == std::string::npos)
      if (!ReadSome())
        return false;
    return true;
  }
  // Types on the keyboard.
  void Type(const std::string& keys) { ASSERT_EQ(::write(FMaster, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Reads to the end and returns the wait status.
  int Finish()
  {
    while (ReadSome()) {
    }
    int status = 0;
    ::waitpid(FChild, &status, 0);
    FWaited = true;
    return status;
  }

private:
  bool ReadSome()
  {
    pollfd fd{FMaster, POLLIN, 0};
    if (::poll(&fd, 1, 120000) <= 0)
      return false;
    char buffer[4096];
    const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
    if (n <= 0)
      return false;  // EIO once the program's side is closed
    FOutput.append(buffer, std::size_t(n));
    return true;
  }

  int FMaster = -1;
  pid_t FChild = -1;
  bool FWaited = false;
  std::string FOutput;
};

// The lines a terminal shows after it took the output: carriage return, line feed and erase to the end of the
// line act, every other byte is a character in its column.
std::vector<std::string> Screen(const std::string& output)
{
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t at = 0; at < output.size(); ++at) {
    const char c = output[at];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.resize(std::max(lines.size(), ++row + 1));
    } else if (output.compare(at, 3, "\x1b[K") == 0) {
      lines[row].resize(std::min(lines[row].size(), column));
      at += 2;
    } else {
      std::string& line = lines[row];
      if (line.size() <= column)
        line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return lines;
}

bool ScreenIsEmpty(const std::string& output)
{
  for (const std::string& line : Screen(output))
    if (line.find_first_not_of(' ') != std::string::npos)
      return false;
  return true;
}

// Each drawing of the bar: its label, percentage and the codec's words.
struct TDrawn {
  std::string Label;
  int Percent = 0;
  std::string Detail;
};

std::vector<TDrawn> Drawings(const std::string& output)
{
  static const std::regex bar(R"(\r([^\r\[]*) \[[#.]+\] +(\d+)%( ([^\x1b]*))?\x1b\[K)");
  std::vector<TDrawn> drawn;
  for (std::sregex_iterator it(output.begin(), output.end(), bar), end; it != end; ++it)
    drawn.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), (*it)[4].str()});
  return drawn;
}

// A picture with smooth gradients and a little noise, like a photo.
std::unique_ptr<TBitmap> Photo(int width, int height)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, pf24bit);
  std::uint32_t state = 7;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      row[3 * x] = std::uint8_t(x * 255 / width + (state >> 28));
      row[3 * x + 1] = std::uint8_t(y * 255 / height + (state >> 29));
      row[3 * x + 2] = std::uint8_t((x + y) * 127 / (width + height) + (state >> 30));
    }
  }
  return bitmap;
}

}  // namespace

// On a terminal, a file name that holds escape sequences or invalid UTF-8 shows escaped on the bar, the only
// escape sequence written is the bar's own erase, and nothing stays on the screen at the end.
TEST(CliTerminal, TheBarShowsNamesEscapedAndLeavesNothing)
{
  TTempFolder temp;
  const std::string red = WriteBmp(temp.Path("red\x1b[41m\xff.bmp"), 300, 200, RGB(200, 0, 0));
  TTerminalRun run({"convert", red, temp.Path("out\x1b]0;PWNED\x07.gif")});
  ASSERT_TRUE(run.Started());
  const int status = run.Finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.Output();
  const std::string& output = run.Output();
  EXPECT_NE(output.find("open red\\x1b[41m\\xff.bmp ["), std::string::npos) << output;
  EXPECT_NE(output.find("save out\\x1b]0;PWNED\\x07.gif ["), std::string::npos) << output;
  EXPECT_EQ(output.find('\x07'), std::string::npos);
  EXPECT_EQ(output.find('\xff'), std::string::npos);
  for (std::size_t at = 0; (at = output.find('\x1b', at)) != std::string::npos; ++at)
    EXPECT_EQ(output.compare(at, 3, "\x1b[K"), 0) << output.substr(at, 20);
  EXPECT_TRUE(ScreenIsEmpty(output)) << output;
}

// The bar moves with the work: within each stage no step is larger than a quarter, and each step ends at
// 100 %. Opening and saving BMP (also run-length encoded), JPEG and GIF. The GIF unit reports its loading and
// its saving once per frame, so those two stages of a one-frame GIF are left out here; its rendering and its
// conversion of a bitmap report rows.
TEST(CliTerminal, TheBarMovesInStepsOfAtMostAQuarter)
{
  TTempFolder temp;
  Photo(640, 480)->SaveToFile(temp.Path("photo.bmp"));
  struct TCase {
    std::string Input;
    std::string Output;
  };
  const TCase cases[] = {
      {temp.Path("photo.bmp"), temp.Path("photo.jpg")},
      {temp.Path("photo.jpg"), temp.Path("back.bmp")},
      {temp.Path("photo.bmp"), temp.Path("photo.gif")},
      {temp.Path("photo.gif"), temp.Path("gif.bmp")},
      {TestDataPath("bmpsuite/g/pal8rle.bmp"), temp.Path("rle8.bmp")},
      {TestDataPath("bmpsuite/g/pal4rle.bmp"), temp.Path("rle4.bmp")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input + " to " + c.Output);
    TTerminalRun run({"convert", c.Input, c.Output});
    ASSERT_TRUE(run.Started());
    const int status = run.Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.Output();
    const std::vector<TDrawn> drawn = Drawings(run.Output());
    ASSERT_FALSE(drawn.empty()) << run.Output();
    int steps = 0;
    for (std::size_t i = 1; i < drawn.size(); ++i) {
      const TDrawn& before = drawn[i - 1];
      const TDrawn& now = drawn[i];
      if (now.Label != before.Label || now.Detail != before.Detail || now.Detail == "Loading..." ||
          now.Detail == "Saving...")
        continue;
      ++steps;
      EXPECT_LE(now.Percent - before.Percent, 25)
          << now.Label << " " << now.Detail << ": " << before.Percent << " to " << now.Percent;
    }
    EXPECT_GE(steps, 8);
    for (const char* step : {"open ", "save "}) {
      const auto last =
          std::find_if(drawn.rbegin(), drawn.rend(), [&](const TDrawn& d) { return d.Label.starts_with(step); });
      ASSERT_NE(last, drawn.rend()) << step;
      EXPECT_EQ(last->Percent, 100) << step;
    }
    EXPECT_TRUE(ScreenIsEmpty(run.Output()));
  }
}

// Interrupted by Ctrl-C, or told to end or hung up on while it saves, the companion takes its bar off the
// screen and ends as the signal says; the file it was writing is as it was, and nothing is left beside it.
TEST(CliTerminal, ASignalTakesTheBarOffTheScreen)
{
  TTempFolder temp;
  // Noise is slow to compress: the save lasts long enough to be interrupted.
  {
    TBitmap noise(3000, 2000, pf24bit);
    std::uint32_t state = 12345;
    for (int y = 0; y < 2000; ++y) {
      std::uint8_t* row = noise.ScanLine(y);
      for (int x = 0; x < 3000 * 3; ++x) {
        state = state * 1103515245u + 12345u;
        row[x] = std::uint8_t(state >> 24);
      }
    }
    noise.SaveToFile(temp.Path("noise.bmp"));
  }
  const std::string output = WriteText(temp.Path("out.png"), "old");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TTerminalRun run({"convert", temp.Path("noise.bmp"), output});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.ReadUntil("save out.png [")) << run.Output();
    if (signal == SIGINT)
      run.Type("\x03");  // Ctrl-C, as the terminal sends it
    else
      ::kill(run.Child(), signal);
    const int status = run.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << run.Output();
    EXPECT_TRUE(ScreenIsEmpty(run.Output())) << run.Output();
    EXPECT_EQ(ReadText(output), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Folder()), std::filesystem::directory_iterator()),
              2);
  }
}
