// duomira-cli: its commands, exit statuses and messages, and that it writes what the window writes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pty.h>
#include <sstream>
#include <tuple>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Oracle.h"
#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "cli/CliCommands.h"
#include "cli/TerminalProgress.h"
#include "platform/Picture.h"
#include "platform/Streams.h"
#include "png/PNGCommon.h"
#include "png/SyPNG.h"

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

// The usage as --help prints it: its first line, and the options and exit statuses it names.
TEST(Cli, HelpListsTheCommandsOptionsAndExitStatuses)
{
  const TRun run = Cli({"--help"});
  ASSERT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out.rfind("usage: duomira-cli [--quiet] convert INPUT OUTPUT\n", 0), 0u) << run.Out;
  for (const char* text : {"duomira-cli --help\n", "duomira-cli --version\n", "-- ends them", "--quiet (or -q)",
                           "mosaic2, mosaic4, sepia, mono, blur, mirror, negative", "\n   0  success",
                           "\n   2  wrong usage", "\n  65  ", "\n  66  ", "\n  73  ", "\n  74  ", "\n   1  "})
    EXPECT_NE(run.Out.find(text), std::string::npos) << text;
}

// Options as command lines usually take them: help anywhere, an unknown option named as an option, "--" ending
// the options, --version alone. Each line with what it prints first and its exit status.
TEST(Cli, OptionsFollowTheUsualConventions)
{
  TTempFolder temp;
  const std::string dash = WriteBmp(temp.Path("-dash.bmp"), 3, 2, RGB(1, 2, 3));
  const std::string usage = "usage: duomira-cli [--quiet] convert INPUT OUTPUT\n";
  const std::string version = std::string("duomira-cli ") + DUOMIRA_VERSION + "\n";
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Out;  // the start of standard output
    std::string Err;  // the start of standard error
  };
  const TCase cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"convert", "--help"}, 0, usage, ""},
      {{"info", "-h"}, 0, usage, ""},
      {{"composite", "a.bmp", "b.bmp", "c.bmp", "--effect", "sparkle", "--help"}, 0, usage, ""},
      {{"--frob", "-h"}, 0, usage, ""},
      {{"-qh"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"--quiet", "--version"}, 0, version, ""},
      {{"convert", "a.bmp", "b.png", "--version"}, 2, "", "duomira-cli: --version takes no command\n" + usage},
      {{"--frob"}, 2, "", "duomira-cli: unknown option: --frob\n" + usage},
      {{"convert", "-x", "a.bmp", "b.png"}, 2, "", "duomira-cli: unknown option: -x\n" + usage},
      {{"-qz"}, 2, "", "duomira-cli: unknown option: -z\n" + usage},
      {{"frobnicate"}, 2, "", "duomira-cli: unknown command: frobnicate\n" + usage},
      {{}, 2, "", "duomira-cli: no command\n" + usage},
      {{"-q"}, 2, "", "duomira-cli: no command\n" + usage},
      {{"convert", "a.bmp"}, 2, "", "duomira-cli: convert takes INPUT and OUTPUT\n" + usage},
      {{"composite", "a.bmp", "b.bmp"}, 2, "", "duomira-cli: composite takes FIRST, SECOND and OUTPUT\n" + usage},
      {{"composite", "a.bmp", "b.bmp", "c.bmp", "--effect", "sparkle"},
       2,
       "",
       "duomira-cli: unknown effect: sparkle\n" + usage},
      {{"composite", "a.bmp", "b.bmp", "c.bmp", "--effect"}, 2, "", "duomira-cli: --effect needs a name\n" + usage},
      {{"convert", "a.bmp", "b.png", "--effect=blur"},
       2,
       "",
       "duomira-cli: --effect is an option of composite only\n" + usage},
      {{"convert", "a.bmp", "out.tif"},
       2,
       "",
       "duomira-cli: OUTPUT must end in one of .bmp, .jpg, .jpeg, .png, .gif: out.tif\n" + usage},
      {{"info"}, 2, "", "duomira-cli: info takes one or more files\n" + usage},
      // After "--" a word that begins with "-" is a file; so is "-" alone.
      {{"info", "--", dash}, 0, dash + ": BMP, width 3, height 2", ""},
      {{"info", "--", "--help"}, 65, "", "duomira-cli: 対応していないファイルです: --help\n"},
      {{"convert", "-", "x.bmp"}, 65, "", "duomira-cli: 対応していないファイルです: -\n"},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.Args)
      line += " " + arg;
    SCOPED_TRACE(line);
    const TRun run = Cli(c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Out.substr(0, c.Out.size()), c.Out);
    EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
    if (c.Err.empty()) {
      EXPECT_EQ(run.Err, "");
    }
    if (c.Out.empty()) {
      EXPECT_EQ(run.Out, "");
    }
  }
  // Options and effects may stand before the command; "--effect=E" is "--effect E".
  const std::string a = WriteBmp(temp.Path("a.bmp"), 4, 4, RGB(200, 100, 0));
  const TRun early = Cli({"--effect", "negative", "-q", "composite", a, a, "--effect=mirror", temp.Path("x.bmp")});
  EXPECT_EQ(early.Status, 0) << early.Err;
  TPicture written;
  written.LoadFromFile(temp.Path("x.bmp"));
  EXPECT_EQ(written.Bitmap().Canvas().GetPixel(0, 0), RGB(55, 155, 255));
}

// What failed decides the exit status and the message names the file and the system's or the reader's reason,
// in one form for every kind of picture.
TEST(Cli, FailuresNameTheFileTheReasonAndTheirStatus)
{
  TTempFolder temp;
  const std::string broken = WriteText(temp.Path("broken.png"), std::string(100000, 'x'));
  const std::string good = WriteBmp(temp.Path("good.bmp"), 2, 2, RGB(1, 2, 3));
  const std::string missing = temp.Path("missing.bmp");
  const std::string folder = temp.Path("pics.gif");
  std::filesystem::create_directory(folder);
  const std::string fifo = temp.Path("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string pipe = temp.Path("pipe.bmp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  // A PNG header of 20000 × 20000 pixels: beyond the limit before a pixel is read.
  std::string png;
  {
    TBitmap pixel(1, 1, pf24bit);
    TSyPNG encoder;
    encoder.Assign(&pixel);
    encoder.SaveToFile(temp.Path("huge.png"));
    png = ReadText(temp.Path("huge.png"));
    for (const int at : {16, 20}) {  // width and height in IHDR, then its CRC again
      png[std::size_t(at)] = 0;
      png[std::size_t(at) + 1] = 0;
      png[std::size_t(at) + 2] = char(0x4E);
      png[std::size_t(at) + 3] = char(0x20);
    }
    const std::uint32_t crc = PNGCrc(0, reinterpret_cast<const std::uint8_t*>(png.data() + 12), 17);
    for (int i = 0; i < 4; ++i)
      png[std::size_t(29 + i)] = char((crc >> (24 - 8 * i)) & 255);
  }
  const std::string hugePng = WriteText(temp.Path("huge.png"), png);
  // A GIF of one 1 × 1 frame on a logical screen of 65535 × 65535: it reads, but its picture is too large.
  const std::string hugeGif =
      WriteText(temp.Path("huge.gif"), std::string("GIF89a\xFF\xFF\xFF\xFF\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                                                   "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00;",
                                                   35));
  const std::string open = "duomira-cli: " + std::string(AppText::SOpenFailed) + ": ";
  const std::string x = temp.Path("x.bmp");
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // the whole of standard error
  };
  const TCase cases[] = {
      {{"convert", missing, x}, 66, open + missing + ": No such file or directory\n"},
      {{"convert", temp.Path("no/such.png"), x}, 66, open + temp.Path("no/such.png") + ": No such file or directory\n"},
      {{"convert", good + "/a.png", x}, 66, open + good + "/a.png: Not a directory\n"},
      {{"convert", folder, x}, 66, open + folder + ": Is a directory\n"},
      {{"composite", good, folder, x}, 66, open + "second source " + folder + ": Is a directory\n"},
      {{"convert", fifo, x}, 66, open + fifo + ": ファイル " + fifo + " は通常のファイルではありません\n"},
      {{"info", missing}, 66, open + missing + ": No such file or directory\n"},
      {{"convert", broken, x}, 65, open + broken + ": PNG LoadStream: Not PNG Format\n"},
      {{"convert", temp.Path("a.tif"), x}, 65, "duomira-cli: 対応していないファイルです: " + temp.Path("a.tif") + "\n"},
      {{"convert", hugePng, x}, 65, open + hugePng + ": 画像が大きすぎます\n"},
      {{"convert", hugeGif, x}, 65, open + hugeGif + ": 画像が大きすぎます\n"},
      {{"composite", good, hugeGif, x}, 65, open + "second source " + hugeGif + ": 画像が大きすぎます\n"},
      // info names each file that fails and describes the others; the status is the first failure's.
      {{"info", broken, good, missing},
       65,
       open + broken + ": PNG LoadStream: Not PNG Format\n" + open + missing + ": No such file or directory\n"},
      {{"convert", good, temp.Path("no/folder/x.png")},
       73,
       "duomira-cli: ファイル " + temp.Path("no/folder/x.png") + " を作成できません: No such file or directory\n"},
      // A pipe in place of the output is never replaced by a file.
      {{"convert", good, pipe}, 73, "duomira-cli: ファイル " + pipe + " は通常のファイルではありません\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    const TRun run = Cli(c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Err, c.Err);
  }
  EXPECT_FALSE(std::filesystem::exists(x));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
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
                          temp.Path("copy.jpeg") +
                          ": JPEG, width 5, height 3, pf24bit (24 bits per pixel), colour, baseline\n");
}

namespace {

// A text with the number of a libjpeg message ("JPEG エラー #53") as "#N": the numbers differ between versions.
std::string WithoutMessageNumbers(const std::string& text)
{
  std::string result;
  for (std::size_t at = 0; at < text.size(); ++at) {
    result += text[at];
    if (text[at] == '#' && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') {
      result += 'N';
      while (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9')
        ++at;
    }
  }
  return result;
}

// Where a JPEG file's first scan starts (its SOS marker).
std::size_t ScanStart(const std::string& bytes)
{
  return bytes.find("\xFF\xDA");
}

}  // namespace

// Every failure names the file, which source it was, and the cause in libjpeg's own words; a JPEG whose data ends early
// opens (grey below the end, libjpeg's rule) with a warning.
TEST(Cli, JpegFaultsNameTheFileAndLibjpegsCause)
{
  TTempFolder temp;
  const std::string good = WriteBmp(temp.Path("good.bmp"), 16, 16, RGB(1, 2, 3));
  const std::string notJpeg = WriteText(temp.Path("not.jpg"), "BM not a jpeg at all");
  // The first scan points at a Huffman table never defined: the header reads, the decode fails later.
  std::string bytes = ReadText(WriteJpeg(temp.Path("huffman.jpg"), 16, 16, RGB(9, 90, 200)));
  ASSERT_NE(ScanStart(bytes), std::string::npos);
  bytes[ScanStart(bytes) + 6] = '\x33';
  const std::string huffman = WriteText(temp.Path("huffman.jpg"), bytes);
  std::string whole = ReadText(WriteJpeg(temp.Path("cut.jpg"), 64, 64, RGB(9, 90, 200)));
  const std::string cut = WriteText(temp.Path("cut.jpg"), whole.substr(0, ScanStart(whole) + 20));
  const std::string open = std::string(AppText::SOpenFailed) + ": ";
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // the whole of standard error
  };
  const TCase cases[] = {
      {{"convert", notJpeg, temp.Path("x.bmp")},
       65,
       "duomira-cli: " + open + notJpeg + ": JPEG エラー #N: Not a JPEG file: starts with 0x42 0x4d\n"},
      // The header reads; the pixel data fails later, and that is a failed open as well.
      {{"convert", huffman, temp.Path("x.bmp")},
       65,
       "duomira-cli: " + open + huffman + ": JPEG エラー #N: Huffman table 0x03 was not defined\n"},
      {{"composite", good, huffman, temp.Path("x.bmp")},
       65,
       "duomira-cli: " + open + "second source " + huffman + ": JPEG エラー #N: Huffman table 0x03 was not defined\n"},
      {{"convert", cut, temp.Path("cut.bmp")}, 0, "duomira-cli: warning: " + cut + ": Premature end of JPEG file\n"},
  };
  for (const TCase& c : cases) {
    const TRun run = Cli(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Args[1];
    EXPECT_EQ(WithoutMessageNumbers(run.Err), c.Err);
  }
  EXPECT_FALSE(std::filesystem::exists(temp.Path("x.bmp")));
  // Below the data that is there, the picture is libjpeg's grey.
  TPicture opened;
  opened.LoadFromFile(temp.Path("cut.bmp"));
  EXPECT_EQ(opened.Bitmap().Canvas().GetPixel(40, 60), RGB(128, 128, 128));
}

// A GIF whose data is damaged opens with the GIF unit's own warnings, each kind once, and exit status 0; the
// window stays silent about them.
TEST(Cli, DamagedGIFsOpenWithTheirWarnings)
{
  TTempFolder temp;
  const std::string whole = ReadText(TestDataPath("gif-test-suite/animated_loop.gif"));
  // Stray bytes before the second and the third frame (one kind, twice), and the last frame's data cut short.
  const std::size_t second = whole.find("\x21\xF9", whole.find("\x21\xF9") + 1);
  const std::size_t third = whole.find("\x21\xF9", second + 1);
  ASSERT_NE(third, std::string::npos);
  const std::string damaged = whole.substr(0, second) + "\x05" + whole.substr(second, third - second) + "\x06\x06" +
                              whole.substr(third, whole.size() - third - 12);
  const std::string still = ReadText(TestDataPath("gif-test-suite/static_nontransparent.gif"));
  struct TCase {
    std::string Name;
    std::string Bytes;
    std::string Warnings;  // what follows "duomira-cli: warning: FILE: " on each line
  };
  const TCase cases[] = {
      {"cut.gif", still.substr(0, 400), "Premature end of data"},
      {"stray.gif", damaged, "Unknown GIF block type|Premature end of data"},
      {"whole.gif", whole, ""},
      // A name that would act on the terminal is printed escaped in the warning too.
      {"cut\x1b[2J.gif", still.substr(0, 400), "Premature end of data"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = WriteText(temp.Path(c.Name), c.Bytes);
    const TRun run = Cli({"convert", file, temp.Path("out.bmp")});
    EXPECT_EQ(run.Status, 0);
    std::string expected;
    for (std::size_t at = 0; at < c.Warnings.size();) {
      const std::size_t end = std::min(c.Warnings.find('|', at), c.Warnings.size());
      expected += "duomira-cli: warning: " + Printable(file) + ": " + c.Warnings.substr(at, end - at) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(run.Err, expected);

    TQueuedHost host;
    TShell shell(host);
    shell.LoadFirstImage(file);
    EXPECT_TRUE(host.Messages.empty() && host.Errors.empty());
  }
}

// Names from the command line reach standard error escaped, in errors, usage errors and on the bar, so a name
// that sets the window's title or clears the screen does neither; invalid UTF-8 shows as escapes as well.
TEST(Cli, NamesInMessagesAndOnTheBarAreEscaped)
{
  TTempFolder temp;
  const std::string title = temp.Path("bad\x1b]0;PWNED\x07\x1b[2J.png");
  const std::string red = WriteBmp(temp.Path("red\x1b[41m\xff.bmp"), 4, 4, RGB(1, 2, 3));
  const TRun missing = Cli({"convert", title, temp.Path("x.bmp")});
  EXPECT_EQ(missing.Err, "duomira-cli: " + std::string(AppText::SOpenFailed) + ": " + temp.Path("") +
                             "bad\\x1b]0;PWNED\\x07\\x1b[2J.png: No such file or directory\n");
  const TRun effect = Cli({"composite", red, red, temp.Path("x.bmp"), "--effect", "\x1b[2J"});
  EXPECT_EQ(effect.Err.substr(0, effect.Err.find('\n')), "duomira-cli: unknown effect: \\x1b[2J");
  const TRun bar = Cli({"convert", red, temp.Path("y\x9b.bmp")}, true);
  ASSERT_EQ(bar.Status, 0) << bar.Err;
  EXPECT_NE(bar.Err.find("open red\\x1b[41m\\xff.bmp ["), std::string::npos) << bar.Err;
  EXPECT_NE(bar.Err.find("save y\\x9b.bmp ["), std::string::npos) << bar.Err;
  // The only escape sequence left is the bar's own erase.
  std::string rest = bar.Err;
  for (std::size_t at; (at = rest.find("\x1b[K")) != std::string::npos;)
    rest.erase(at, 3);
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << rest;
}

TEST(Cli, InfoDescribesThePNGHeaderAndTheGIFTree)
{
  const std::string png = TestDataPath("pngsuite/png/basi3p02.png");
  const std::string gif = TestDataPath("gif-test-suite/animated_loop.gif");
  const TRun info = Cli({"info", png, gif});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out,
            png +
                ": PNG, width 32, height 32, pf4bit (4 bits per pixel)\n"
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
  EXPECT_NE(text.Out.find("  colour type 0, bit depth 4, not interlaced\n  text Title: PngSuite\n"
                          "  text Author: Willem A.J. van Schaik | (willem@schaik.com)\n"),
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
  const std::string gif =
      WriteText(temp.Path("runs.gif"), header + comment + comment + comment + control + comment + image + ";");
  const TRun info = Cli({"info", gif});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_NE(info.Out.find("  GIF89a, logical screen 1 x 1, global colour table 2 entries, 1 frame\n"
                          "  frame 0: 1 x 1 at (0, 0), local colour table 0 entries, extensions: 3 × comment, "
                          "graphic control, comment\n"),
            std::string::npos)
      << info.Out;

  // Header, table and trailer only: opening fails as for any unreadable file, and nothing is written.
  const std::string empty = WriteText(temp.Path("empty.gif"), header + ";");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", empty, temp.Path("out.bmp")}, {"info", empty}}) {
    const TRun run = Cli(args);
    EXPECT_EQ(run.Status, 65);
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
  const std::string a =
      WriteBmp(temp.Path("a_picture_with_a_name_far_longer_than_the_terminal_is_wide.bmp"), 60, 40, RGB(200, 100, 0));
  const std::string b = WriteBmp(temp.Path("b.bmp"), 40, 60, RGB(0, 50, 100));
  const std::vector<std::string> composite = {"composite", a, b, temp.Path("out.gif"), "--effect", "sepia"};

  const TRun terminal = Cli(composite, true, 40);
  ASSERT_EQ(terminal.Status, 0) << terminal.Err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; at < terminal.Err.size(); at = next + 1) {
    next = std::min(terminal.Err.find('\r', at), terminal.Err.size());
    lines.push_back(terminal.Err.substr(at, next - at));
  }
  for (const char* step :
       {"open 1/2 …wide.bmp [", "open 2/2 b.bmp [", "composite [", "effect sepia [", "save out.gif [", "] 100%"})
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
  EXPECT_EQ(failed.Status, 66);
  EXPECT_NE(failed.Err.find("\r\x1b[Kduomira-cli: " + std::string(AppText::SOpenFailed)), std::string::npos)
      << failed.Err;
}

namespace {

// What each drawing of the bar showed: its percentage and the text after it.
std::vector<std::pair<int, std::string>> ShownStates(const std::string& output)
{
  std::vector<std::pair<int, std::string>> shown;
  for (std::size_t at = 0; (at = output.find("] ", at)) != std::string::npos;) {
    const std::size_t percent = output.find('%', at);
    const std::size_t end = output.find("\x1b[K", percent);
    std::string detail = output.substr(percent + 1, end - percent - 1);
    if (!detail.empty() && detail[0] == ' ')
      detail.erase(0, 1);
    shown.emplace_back(std::stoi(output.substr(at + 2, percent - at - 2)), detail);
    at = end;
  }
  return shown;
}

}  // namespace

// The bar shows every percentage the codecs report, in order, follows nested stages and returns to the outer
// one, and takes any order of events without losing its place.
TEST(CliProgress, ShowsEveryPercentageOfTheStepItIsIn)
{
  using TEvents = std::vector<std::tuple<TProgressStage, int, std::string>>;
  using TShown = std::vector<std::pair<int, std::string>>;
  struct TCase {
    const char* Name;
    TEvents Events;
    TShown Shown;  // after the step's own 0 %
  };
  const TCase cases[] = {
      {"rows",
       {{psStarting, 0, ""},
        {psRunning, 10, ""},
        {psRunning, 10, ""},
        {psRunning, 55, ""},
        {psRunning, 99, ""},
        {psEnding, 100, ""}},
       {{10, ""}, {55, ""}, {99, ""}, {100, ""}}},
      {"a load that renders",
       {{psStarting, 0, "Loading..."},
        {psRunning, 40, "Loading..."},
        {psStarting, 0, "Rendering..."},
        {psRunning, 50, "Rendering..."},
        {psEnding, 100, "Rendering..."},
        {psRunning, 70, "Loading..."},
        {psEnding, 100, "Loading..."}},
       {{0, "Loading..."},
        {40, "Loading..."},
        {0, "Rendering..."},
        {50, "Rendering..."},
        {100, "Rendering..."},
        {40, "Loading..."},
        {70, "Loading..."},
        {100, "Loading..."}}},
      {"a failure ends at 0", {{psStarting, 0, ""}, {psRunning, 30, ""}, {psEnding, 0, ""}}, {{30, ""}}},
      {"runs and ends without a start",
       {{psRunning, 20, ""}, {psEnding, 100, ""}, {psEnding, 100, ""}},
       {{20, ""}, {100, ""}}},
      {"beyond 100", {{psStarting, 0, ""}, {psRunning, 250, ""}}, {{100, ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ostringstream err;
    {
      TTerminalProgress bar(err, true, 80);
      bar.Begin("open", "a.gif");
      const TProgressEvent events = bar.Events();
      for (const auto& [stage, percent, text] : c.Events)
        events(nullptr, stage, std::uint8_t(std::min(percent, 255)), false, TRect{}, text);
    }
    TShown expected{{0, ""}};
    expected.insert(expected.end(), c.Shown.begin(), c.Shown.end());
    EXPECT_EQ(ShownStates(err.str()), expected) << err.str();
  }
}

// Two opens that run at once report to lanes of their own: each drawing shows one open's label with that open's
// percentage and words, never another's.
TEST(CliProgress, TwoLanesShowTheirOwnLabelsAndPercentages)
{
  std::ostringstream err;
  {
    TTerminalProgress bar(err, true, 100);
    bar.Begin("open 1/2", "a.png", 0);
    bar.Begin("open 2/2", "b.gif", 1);
    const TProgressEvent first = bar.Events(0);
    const TProgressEvent second = bar.Events(1);
    first(nullptr, psStarting, 0, false, TRect{}, "Loading...");
    first(nullptr, psRunning, 40, false, TRect{}, "Loading...");
    second(nullptr, psRunning, 10, false, TRect{}, "");
    first(nullptr, psRunning, 50, false, TRect{}, "");
    second(nullptr, psEnding, 100, false, TRect{}, "");
  }
  std::vector<std::string> shown;
  for (std::size_t at = 0; (at = err.str().find('\r', at)) != std::string::npos; ++at) {
    const std::string line = err.str().substr(at + 1, err.str().find("\x1b[K", at) - at - 1);
    if (!line.empty())
      shown.push_back(line.substr(0, line.find(" [")) + line.substr(line.find("] ") + 1));
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"open 1/2 a.png   0%", "open 2/2 b.gif   0%", "open 1/2 a.png   0% Loading...",
                                      "open 1/2 a.png  40% Loading...", "open 2/2 b.gif  10%",
                                      "open 1/2 a.png  50% Loading...", "open 2/2 b.gif 100%"}));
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
  EXPECT_EQ(
      failed.rfind("duomira-cli: " + std::string(AppText::SOpenFailed) + ": " + temp.Path("missing.bmp") + ": ", 0), 0u)
      << failed;
  EXPECT_EQ(failed.find('\r'), std::string::npos);
  EXPECT_EQ(status, 66);
}

namespace {

// A picture of noise, slow to deflate, so that a save of it lasts long enough to be interrupted.
std::string WriteNoiseBmp(const std::string& path, int width, int height)
{
  TBitmap bitmap(width, height, pf24bit);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width * 3; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = std::uint8_t(state >> 24);
    }
  }
  bitmap.SaveToFile(path);
  return path;
}

// True once the process holds a file open in the folder for writing that is not the source: the save's
// temporary file (unnamed, or named while the file system has no unnamed files).
bool IsWritingInto(pid_t pid, const std::filesystem::path& folder, const std::string& source)
{
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(folder.string() + "/", 0) == 0 && target != source)
      return true;
  }
  return false;
}

}  // namespace

// A companion killed while it writes leaves nothing in the folder and the old file as it was, whether it can
// clean up (SIGINT, SIGTERM) or not (SIGKILL).
TEST(CliProgram, AKilledSaveLeavesNothingBehind)
{
  TTempFolder temp;
  const std::string source = WriteNoiseBmp(temp.Path("noise.bmp"), 3000, 2000);
  const std::string output = WriteText(temp.Path("out.png"), "old");
  for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(DUOMIRA_CLI, DUOMIRA_CLI, "convert", source.c_str(), output.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    bool writing = false;
    int status = 0;
    // Polls until the save has its file open (bounded: a few minutes at most under a sanitizer).
    for (int i = 0; i < 60000 && !writing; ++i) {
      writing = IsWritingInto(child, temp.Folder(), source);
      if (!writing) {
        if (::waitpid(child, &status, WNOHANG) == child)
          break;
        ::usleep(2000);
      }
    }
    if (writing)
      ::kill(child, signal);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the save ended before it could be interrupted";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(ReadText(output), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Folder()), std::filesystem::directory_iterator()),
              2);
  }
}

// On a real terminal the bar is drawn only where TERM names a terminal that understands it.
TEST(CliProgram, NoEscapeSequencesWithoutAKnownTerminal)
{
  TTempFolder temp;
  const std::string a = WriteBmp(temp.Path("a.bmp"), 300, 200, RGB(200, 100, 0));
  struct TCase {
    const char* Term;  // nullptr: unset
    bool Bar;
  };
  for (const TCase& c : {TCase{nullptr, false}, TCase{"dumb", false}, TCase{"", false}, TCase{"xterm", true}}) {
    SCOPED_TRACE(c.Term == nullptr ? "unset" : c.Term);
    const std::string out = temp.Path("out.png");  // made before the fork: the child only execs
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      if (c.Term == nullptr)
        ::unsetenv("TERM");
      else
        ::setenv("TERM", c.Term, 1);
      ::execl(DUOMIRA_CLI, DUOMIRA_CLI, "convert", a.c_str(), out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
      output.append(buffer, std::size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find('\x1b') != std::string::npos, c.Bar) << output;
    EXPECT_EQ(output.find("100%") != std::string::npos, c.Bar) << output;
  }
}

// Texts from files are printed escaped: nothing of theirs can act on the terminal.
TEST(CliInfo, PrintableEscapesEveryControlCharacter)
{
  struct TCase {
    std::string Text;
    std::string Printed;
  };
  const TCase cases[] = {
      {"plain words", "plain words"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // sets the window title
      {"\x1b[2J", "\\x1b[2J"},                     // clears the screen
      {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // the 8-bit CSI as UTF-8
      {"\x9b"
       "2J",
       "\\x9b2J"},                 // and as a lone byte
      {"\xe6\x97", "\\xe6\\x97"},  // a character cut short
      {"写真 café", "写真 café"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Printable(c.Text), c.Printed) << c.Printed;
  for (const auto& [count, grouped] : {std::pair<std::int64_t, const char*>{5, "5"},
                                       {999, "999"},
                                       {1000, "1 000"},
                                       {99990, "99 990"},
                                       {1234567, "1 234 567"}})
    EXPECT_EQ(GroupedDigits(count), grouped);
}

namespace {

// A PNG chunk with its length and CRC.
std::string PNGChunk(const std::string& type, const std::string& data)
{
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += char((data.size() >> shift) & 255);
  chunk += type + data;
  const std::uint32_t crc = PNGCrc(0, reinterpret_cast<const std::uint8_t*>(chunk.data() + 4), chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += char((crc >> shift) & 255);
  return chunk;
}

}  // namespace

// A file with 100 000 text chunks prints a screenful, the rest counted, and a text that would set the window's
// title or clear the screen prints as escapes; so does a GIF's application identifier, and of many frames
// only the first few are listed.
TEST(CliInfo, PrintsAScreenfulAndNoControlSequence)
{
  TTempFolder temp;
  TBitmap pixel(1, 1, pf24bit);
  TSyPNG png;
  png.Assign(&pixel);
  TMemoryStream stream;
  png.SaveToStream(stream);
  const std::string plain(stream.Data().begin(), stream.Data().end());
  std::string texts = PNGChunk("tEXt", std::string("Title\0\x1b]0;owned\x07", 16)) +
                      PNGChunk("tEXt", std::string("Comment\0\x1b[2Jgone", 16));
  for (int i = 0; i < 99998; ++i) {
    std::string entry(1, 'k');
    entry += std::to_string(i);
    entry.append("\0v", 2);
    texts += PNGChunk("tEXt", entry);
  }
  const std::string many =
      WriteText(temp.Path("many.png"), plain.substr(0, plain.size() - 12) + texts + plain.substr(plain.size() - 12));

  // A 1 x 1 screen, an application extension whose identifier holds ESC [ 2 J, then 20 one-pixel frames.
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19);
  gif += std::string("\x21\xFF\x0B\x1b[2Jabcd"
                     "XYZ\x00",
                     15);
  for (int i = 0; i < 20; ++i)
    gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00", 15);
  const std::string frames = WriteText(temp.Path("frames.gif"), gif + ";");

  const TRun info = Cli({"info", many, frames});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out.find('\x1b'), std::string::npos);
  EXPECT_EQ(info.Out.find('\x07'), std::string::npos);
  EXPECT_NE(info.Out.find("  text Title: \\x1b]0;owned\\x07\n  text Comment: \\x1b[2Jgone\n  text k0: v\n"),
            std::string::npos)
      << info.Out.substr(0, 2000);
  EXPECT_NE(info.Out.find("\n  … 99 992 more text chunks\n"), std::string::npos) << info.Out.substr(0, 2000);
  EXPECT_NE(info.Out.find("application \\x1b[2JabcdXYZ\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("  frames 1 to 19: 1 x 1 at (0, 0), local colour table 0 entries\n"), std::string::npos)
      << info.Out;
  // The PNG: its first line, a header line, eight listed texts and the count of the rest; the GIF: its first
  // line, a header line, and its frames as two runs.
  EXPECT_EQ(std::count(info.Out.begin(), info.Out.end(), '\n'), (1 + 1 + 8 + 1) + (1 + 1 + 2)) << info.Out;
}

namespace {

struct TChildRun {
  int Status = -1;  // the exit status, -1 when ended by a signal
  std::string Err;
};

// Runs the companion in a child process that prepares itself first (before exec, with system calls only).
TChildRun RunPrepared(const std::vector<std::string>& args, const std::function<void()>& prepare)
{
  std::vector<char*> argv{const_cast<char*>(DUOMIRA_CLI)};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int err[2];
  TChildRun run;
  if (::pipe(err) != 0)
    return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    prepare();
    ::execv(DUOMIRA_CLI, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.Err.append(buffer, std::size_t(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A child's status when it could not prepare what a case needs (a mount of its own).
constexpr int kCannotPrepare = 125;

}  // namespace

// Output that cannot be written fails the command with the file (or standard output), the system's reason and
// status 74: info into a full device or a closed standard output, a save beyond the file size limit or onto a
// full disk. A failed save leaves no file.
TEST(CliProgram, WriteFailuresNameTheReasonAndExitWith74)
{
  TTempFolder temp;
  const std::string good = WriteBmp(temp.Path("good.bmp"), 300, 200, RGB(10, 20, 30));
  const std::string big = temp.Path("big.bmp");
  const std::string full = temp.Path("full");
  std::filesystem::create_directory(full);
  const std::string onFull = full + "/out.bmp";
  const std::string stdoutError = "duomira-cli: ストリームの書き込みエラー: standard output: ";
  const auto toFullDevice = [] {
    const int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, STDOUT_FILENO);
  };
  struct TCase {
    std::vector<std::string> Args;
    std::function<void()> Prepare;
    std::string Err;
  };
  const TCase cases[] = {
      {{"info", good}, toFullDevice, stdoutError + "No space left on device\n"},
      {{"--help"}, toFullDevice, stdoutError + "No space left on device\n"},
      {{"--version"}, [] { ::close(STDOUT_FILENO); }, stdoutError + "Bad file descriptor\n"},
      {{"info", good, good}, [] { ::close(STDOUT_FILENO); }, stdoutError + "Bad file descriptor\n"},
      {{"convert", good, big},
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{4096, 4096};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "duomira-cli: ストリームの書き込みエラー: " + big + ": File too large\n"},
      // A disk that is full: a small memory file system of the child's own.
      {{"convert", good, onFull},
       [&full] {
         if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
           ::_exit(kCannotPrepare);
       },
       "duomira-cli: ストリームの書き込みエラー: " + onFull + ": No space left on device\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    const TChildRun run = RunPrepared(c.Args, c.Prepare);
    if (run.Status == kCannotPrepare) {
      std::cout << "no mount namespace here: the full disk is not tried\n";
      continue;
    }
    EXPECT_EQ(run.Status, 74);
    EXPECT_EQ(run.Err, c.Err);
  }
  EXPECT_FALSE(std::filesystem::exists(big));
}

// A file the user may not read, as the system says it.
TEST(CliProgram, AnUnreadableInputNamesTheReason)
{
  TTempFolder temp;
  const std::string secret = WriteBmp(temp.Path("secret.bmp"), 2, 2, RGB(1, 2, 3));
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  ASSERT_EQ(::chmod(temp.Folder().c_str(), 0755), 0);
  // Root may read anything: the companion runs as nobody then.
  const auto asUser = [] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kCannotPrepare);
  };
  const std::string expected =
      "duomira-cli: " + std::string(AppText::SOpenFailed) + ": " + secret + ": Permission denied\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", secret, "/nonexistent/x.bmp"}, {"info", secret}}) {
    const TChildRun run = RunPrepared(args, asUser);
    ASSERT_NE(run.Status, kCannotPrepare);
    EXPECT_EQ(run.Status, 66);
    EXPECT_EQ(run.Err, expected);
  }
}
