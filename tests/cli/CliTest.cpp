// duomira-cli: its commands, exit statuses and messages, and that it writes what the window writes.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "Oracle.h"
#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "cli/CliCommands.h"
#include "cli/TerminalProgress.h"
#include "platform/Picture.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

TRun Cli(const std::vector<std::string>& args, bool terminal = false, int columns = 80)
{
  std::ostringstream out, err;
  TRun run;
  run.Status = RunCli(args, out, err, terminal, columns);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

}  // namespace

TEST(Cli, WrongUsageExitsWith2)
{
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"frobnicate"}, {"convert", "a.bmp"}, {"composite", "a.bmp", "b.bmp"},
        {"composite", "a.bmp", "b.bmp", "c.bmp", "--effect", "sparkle"}, {"convert", "a.bmp", "out.tif"},
        {"info"}}) {
    const TRun run = Cli(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("usage: duomira-cli"), std::string::npos);
  }
}

TEST(Cli, VersionIsTheProjectVersion)
{
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--quiet", "--version"}}) {
    const TRun run = Cli(args, true);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, std::string("duomira-cli ") + DUOMIRA_VERSION + "\n");
    EXPECT_EQ(run.Err, "");
  }
}

TEST(Cli, CompositeWithEffectsWritesWhatTheWindowWrites)
{
  TTempFolder temp;
  const std::string a = WriteBmp(temp.Path("a.bmp"), 6, 4, RGB(200, 100, 0));
  const std::string b = WriteBmp(temp.Path("b.bmp"), 4, 6, RGB(0, 50, 100));
  const TRun run = Cli({"composite", a, b, temp.Path("out.bmp"), "--effect", "negative", "--effect", "mirror"}, true);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("100%"), std::string::npos);  // the progress line on a terminal

  TQueuedHost host;
  TShell shell(host);
  shell.LoadFirstImage(a);
  shell.LoadSecondImage(b);
  shell.CompositeImages();
  shell.TurboImage1().Negative();
  shell.TurboImage1().Reverse();
  shell.SaveResultAs(temp.Path("window.bmp"), 1);
  EXPECT_EQ(ReadText(temp.Path("out.bmp")), ReadText(temp.Path("window.bmp")));
  // Spot check by hand: (0, 0) mirrored from (5, 0), where only the first exists: negative of (227, 177, 127).
  TPicture written;
  written.LoadFromFile(temp.Path("out.bmp"));
  EXPECT_EQ(written.Bitmap().Canvas().GetPixel(0, 0), RGB(28, 78, 128));
  // (5, 5) mirrored from (0, 5), where only the second exists: negative of (127, 152, 177).
  EXPECT_EQ(written.Bitmap().Canvas().GetPixel(5, 5), RGB(128, 103, 78));
}

TEST(Cli, ConvertUsesTheNameAsGivenAndInfoDescribesFiles)
{
  TTempFolder temp;
  const std::string a = WriteBmp(temp.Path("a.bmp"), 5, 3, RGB(10, 20, 30), pf8bit);
  const TRun convert = Cli({"convert", a, temp.Path("copy.jpeg")});
  ASSERT_EQ(convert.Status, 0) << convert.Err;
  EXPECT_EQ(ReadText(temp.Path("copy.jpeg")).substr(0, 2), "\xFF\xD8");
  EXPECT_TRUE(convert.Out.empty());

  const TRun info = Cli({"info", a, temp.Path("copy.jpeg")});
  EXPECT_EQ(info.Status, 0);
  EXPECT_EQ(info.Out, a + ": BMP, width 5, height 3, pf8bit (8 bits per pixel), 256 palette entries\n" +
                          temp.Path("copy.jpeg") + ": JPEG, width 5, height 3, pf24bit (24 bits per pixel), colour, baseline\n");
}

TEST(Cli, FailuresExitWith1AndGiveMessageAndCause)
{
  TTempFolder temp;
  const std::string broken = WriteText(temp.Path("broken.bmp"), "nothing");
  const std::string good = WriteBmp(temp.Path("good.bmp"), 2, 2, RGB(1, 2, 3));
  struct TCase {
    std::vector<std::string> Args;
    std::string Expected;
  };
  const TCase cases[] = {
      {{"convert", temp.Path("missing.bmp"), temp.Path("x.bmp")},
       std::string(AppText::SOpenFailed) + ": " + temp.Path("missing.bmp") + ": "},
      {{"convert", broken, temp.Path("x.bmp")}, std::string(AppText::SOpenFailed) + ": " + broken + ": "},
      {{"convert", temp.Path("a.tif"), temp.Path("x.bmp")}, std::string(AppText::SUnsupportedFile) + ": "},
      {{"composite", good, temp.Folder().string(), temp.Path("x.bmp")}, "is a folder"},
      {{"convert", good, temp.Path("no/such/folder/x.bmp")}, temp.Path("no/such/folder/x.bmp")},
      {{"info", good, broken}, std::string(AppText::SOpenFailed)},
  };
  for (const TCase& c : cases) {
    const TRun run = Cli(c.Args);
    EXPECT_EQ(run.Status, 1) << c.Args[1];
    EXPECT_NE(run.Err.find("duomira-cli: " ), std::string::npos);
    EXPECT_NE(run.Err.find(c.Expected), std::string::npos) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(temp.Path("x.bmp")));
}

TEST(Cli, InfoDescribesThePNGHeaderAndTheGIFTree)
{
  const std::string png = TestDataPath("pngsuite/png/basi3p02.png");
  const std::string gif = TestDataPath("gif-test-suite/animated_loop.gif");
  const TRun info = Cli({"info", png, gif});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out,
            png + ": PNG, width 32, height 32, pf4bit (4 bits per pixel)\n"
                  "  colour type 3, bit depth 2, interlaced (Adam7), 4 palette entries\n" +
                gif +
                ": GIF, width 100, height 100, pf8bit (8 bits per pixel)\n"
                "  GIF89a, logical screen 100 x 100, global colour table 32 entries, 4 frames\n"
                "  frame 0: 100 x 100 at (0, 0), local colour table 0 entries, extensions: "
                "graphic control, application NETSCAPE2.0\n"
                "  frame 1: 30 x 30 at (10, 10), local colour table 2 entries, extensions: graphic control\n"
                "  frame 2: 40 x 40 at (30, 30), local colour table 2 entries, extensions: graphic control\n"
                "  frame 3: 30 x 30 at (60, 60), local colour table 2 entries, extensions: graphic control\n");

  // Palette entries are the file's own: a PLTE (also the suggested one of a true-colour file) or a BMP's colour
  // table, never the palette a bitmap was given for the display.
  struct TCase {
    std::string File;
    std::string Expected;
  };
  const TCase palettes[] = {
      {"pngsuite/png/basn2c08.png", "pf24bit (24 bits per pixel)\n  colour type 2, bit depth 8, not interlaced\n"},
      {"pngsuite/png/basn0g08.png", "pf8bit (8 bits per pixel)\n  colour type 0, bit depth 8, not interlaced\n"},
      {"pngsuite/png/pp0n2c16.png",
       "pf24bit (24 bits per pixel)\n  colour type 2, bit depth 16, not interlaced, 216 palette entries\n"},
      {"pngsuite/png/tbbn3p08.png",
       "pf8bit (8 bits per pixel)\n  colour type 3, bit depth 8, not interlaced, 246 palette entries\n"},
      {"bmpsuite/g/pal4.bmp", "pf4bit (4 bits per pixel), 12 palette entries\n"},
      {"bmpsuite/g/rgb24pal.bmp", "pf24bit (24 bits per pixel)\n"},
  };
  for (const TCase& c : palettes) {
    const TRun run = Cli({"info", TestDataPath(c.File)});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.substr(run.Out.find("pf")), c.Expected) << c.File;
  }

  const TRun text = Cli({"info", TestDataPath("pngsuite/png/ct1n0g04.png")});
  EXPECT_NE(text.Out.find("  colour type 0, bit depth 4, not interlaced\n  text: $#Title | PngSuite | $#Author"),
            std::string::npos)
      << text.Out;
}

TEST(Cli, ConvertsBetweenEveryType)
{
  TTempFolder Temp;
  std::ostringstream out, err;
  const std::string source = std::string(DUOMIRA_TESTDATA) + "/bmpsuite/g/rgb24.bmp";
  ASSERT_EQ(RunCli({"convert", source, Temp.Path("a.png")}, out, err, false), 0) << err.str();
  ASSERT_EQ(RunCli({"convert", Temp.Path("a.png"), Temp.Path("b.gif")}, out, err, false), 0) << err.str();
  ASSERT_EQ(RunCli({"composite", Temp.Path("a.png"), Temp.Path("b.gif"), Temp.Path("c.bmp")}, out, err, false), 0)
      << err.str();
  ASSERT_EQ(RunCli({"info", Temp.Path("a.png"), Temp.Path("b.gif")}, out, err, false), 0) << err.str();
  EXPECT_NE(out.str().find("a.png: PNG, width 127, height 64"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("b.gif: GIF, width 127, height 64"), std::string::npos) << out.str();
  // The PNG holds the picture exactly.
  TQueuedHost host;
  TShell shell(host);
  shell.LoadFirstImage(source);
  shell.LoadSecondImage(Temp.Path("a.png"));
  int differing = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 127; ++x)
      differing += PixelOf(shell.Image1(), x, y) != PixelOf(shell.Image2(), x, y);
  EXPECT_EQ(differing, 0);
}

TEST(Cli, InfoSummarisesRunsOfExtensionsAndAGIFWithoutImageIsRefused)
{
  TTempFolder temp;
  // Header of a 1 × 1 screen with a global table of 2 colours; three empty comments, a graphic control
  // extension and one more comment in front of a 1 × 1 image (codes clear 4, 1, end 5: bytes 0x4C 0x01).
  const std::string header("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19);
  const std::string comment("\x21\xFE\x00", 3);
  const std::string image("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00", 15);
  const std::string control("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
  const std::string gif = WriteText(temp.Path("runs.gif"), header + comment + comment + comment + control + comment +
                                                               image + ";");
  const TRun info = Cli({"info", gif});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_NE(info.Out.find("  frame 0: 1 x 1 at (0, 0), local colour table 0 entries, extensions: 3 × comment, "
                          "graphic control, comment\n"),
            std::string::npos)
      << info.Out;

  // Header, table and trailer only: opening fails as for any unreadable file, and nothing is written.
  const std::string empty = WriteText(temp.Path("empty.gif"), header + ";");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", empty, temp.Path("out.bmp")}, {"info", empty}}) {
    const TRun run = Cli(args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(AppText::SOpenFailed), std::string::npos) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(temp.Path("out.bmp")));
}

TEST(Cli, InfoSummarisesRunsOfFramesWithoutDecodingThem)
{
  TTempFolder temp;
  // A 16384 × 16384 screen with a global table of 2 colours; a 1 × 1 frame with a comment, then three frames of
  // 16384 × 16384 declared with one pixel of data each (codes clear 4, 1, end 5: bytes 0x4C 0x01).
  const std::string header("GIF89a\x00\x40\x00\x40\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19);
  const std::string small("\x21\xFE\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00", 18);
  const std::string huge("\x2C\x00\x00\x00\x00\x00\x40\x00\x40\x00\x02\x02\x4C\x01\x00", 15);
  const std::string gif = WriteText(temp.Path("huge.gif"), header + small + huge + huge + huge + ";");
  const TRun info = Cli({"info", gif});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out, gif + ": GIF, width 16384, height 16384, pf8bit (8 bits per pixel)\n"
                            "  GIF89a, logical screen 16384 x 16384, global colour table 2 entries, 4 frames\n"
                            "  frame 0: 1 x 1 at (0, 0), local colour table 0 entries, extensions: comment\n"
                            "  frames 1 to 3: 16384 x 16384 at (0, 0), local colour table 0 entries\n");
}

// The progress bar: drawn on a terminal as wide as the terminal allows, cleared before a message and at the end,
// absent when standard error is no terminal (a pipe, a script, CI) and with --quiet.
TEST(CliProgress, BarOnATerminalOnly)
{
  TTempFolder temp;
  const std::string a = WriteBmp(temp.Path("a_picture_with_a_name_far_longer_than_the_terminal_is_wide.bmp"), 60, 40,
                                 RGB(200, 100, 0));
  const std::string b = WriteBmp(temp.Path("b.bmp"), 40, 60, RGB(0, 50, 100));
  const std::vector<std::string> composite = {"composite", a, b, temp.Path("out.gif"), "--effect", "sepia"};

  const TRun terminal = Cli(composite, true, 40);
  ASSERT_EQ(terminal.Status, 0) << terminal.Err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; at < terminal.Err.size(); at = next + 1) {
    next = std::min(terminal.Err.find('\r', at), terminal.Err.size());
    lines.push_back(terminal.Err.substr(at, next - at));
  }
  for (const char* step : {"open …_is_wide.bmp [", "open b.bmp [", "composite [", "effect sepia [", "save out.gif [", "] 100%"})
    EXPECT_NE(terminal.Err.find(step), std::string::npos) << step << " in " << terminal.Err;
  for (std::string line : lines) {
    if (const std::size_t erase = line.find("\x1b[K"); erase != std::string::npos)
      line.erase(erase);
    EXPECT_LE(DisplayWidth(line), 39) << line;  // the cursor never wraps to a second line
  }
  EXPECT_EQ(terminal.Err.substr(terminal.Err.size() - 4), "\r\x1b[K");  // nothing stays behind

  for (const auto& [args, onTerminal] : {std::pair{composite, false}, std::pair{composite, true}}) {
    std::vector<std::string> quiet = args;
    if (onTerminal)
      quiet.insert(quiet.begin() + 1, "--quiet");
    const TRun run = Cli(quiet, onTerminal);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "") << (onTerminal ? "--quiet" : "no terminal");
  }
  const TRun convert = Cli({"convert", a, temp.Path("copy.gif"), "-q"}, true);
  EXPECT_EQ(convert.Status, 0);
  EXPECT_EQ(convert.Err, "");

  // A failure takes the bar off its line before the message.
  const TRun failed = Cli({"composite", a, temp.Path("missing.bmp"), temp.Path("x.bmp")}, true);
  EXPECT_EQ(failed.Status, 1);
  EXPECT_NE(failed.Err.find("\r\x1b[Kduomira-cli: " + std::string(AppText::SOpenFailed)), std::string::npos)
      << failed.Err;
}

TEST(CliProgress, LabelsKeepTheirEndWithinTheirColumns)
{
  struct TCase {
    std::string Text;
    int Width;
    std::string Fitted;
  };
  const TCase cases[] = {
      {"abc", 3, "abc"},
      {"abcdef", 4, "…def"},
      {"風景写真.png", 12, "風景写真.png"},  // kanji take two columns each
      {"風景写真.png", 11, "…景写真.png"},
      {"風景写真.png", 10, "…写真.png"},  // half a kanji does not fit: it goes with its other half
      {"ab", 0, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FitFromTheEnd(c.Text, c.Width), c.Fitted) << c.Text << " in " << c.Width;
    EXPECT_LE(DisplayWidth(FitFromTheEnd(c.Text, c.Width)), c.Width) << c.Text;
  }
  EXPECT_EQ(DisplayWidth("open 風景.png"), 13);
  EXPECT_EQ(DisplayWidth("ｱｲｳ"), 3);  // half-width kana are narrow
}

// The companion itself, started as a script starts it: standard error is a pipe, so no bar at all.
TEST(CliProgram, InAPipeWritesOnlyResultsAndMessages)
{
  TTempFolder temp;
  const std::string a = WriteBmp(temp.Path("a.bmp"), 300, 200, RGB(200, 100, 0));
  auto run = [](const std::string& arguments, int& status) {
    std::string output;
    FILE* pipe = ::popen((std::string("'") + DUOMIRA_CLI + "' " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
      return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      output.append(buffer, n);
    status = WEXITSTATUS(::pclose(pipe));
    return output;
  };
  int status = -1;
  EXPECT_EQ(run("composite '" + a + "' '" + a + "' '" + temp.Path("out.gif") + "' --effect blur", status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("--version", status), std::string("duomira-cli ") + DUOMIRA_VERSION + "\n");
  EXPECT_EQ(status, 0);
  const std::string failed = run("convert '" + temp.Path("missing.bmp") + "' '" + temp.Path("x.png") + "'", status);
  EXPECT_EQ(failed.rfind("duomira-cli: " + std::string(AppText::SOpenFailed) + ": " + temp.Path("missing.bmp") + ": ", 0),
            0u)
      << failed;
  EXPECT_EQ(failed.find('\r'), std::string::npos);
  EXPECT_EQ(status, 1);
}
