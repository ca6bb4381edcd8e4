// The shell without a screen: opening with its messages, the size texts, the enabled commands after
// every step, compositing, saving and the one error wrapper of the commands.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "app/EffectCommands.h"
#include "app/ImageFiles.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"

namespace {

// The states of the command table, written out by hand.
TCommandStates StartState()
{
  // The defaults of TCommandStates serve as the start state, and the other states are built on
  // them, so changing a default there also moves these expectations.
  return TCommandStates{};
}

TCommandStates FirstOpenState()
{
  TCommandStates s;
  s.Button2 = s.Open2 = true;
  s.Open2ImageIndex = 0;
  return s;
}

TCommandStates BothOpenState()
{
  TCommandStates s = FirstOpenState();
  s.Button4 = s.velmo1 = true;
  return s;
}

TCommandStates CompositingState()
{
  TCommandStates s;
  // This starts from the defaults and not from BothOpenState, so the commands that opening the
  // images enabled fall back to their defaults while the rows are computed. Only the image index
  // keeps the value that the first open gave it.
  s.Button1 = s.Open1 = false;
  s.Open2ImageIndex = 0;
  s.AcceptFiles = false;
  s.FormEnabled = false;
  return s;
}

TCommandStates ResultState()
{
  TCommandStates s = BothOpenState();
  s.Button3 = s.Save1 = s.EffectItems = true;
  return s;
}

class ShellTest : public ::testing::Test {
protected:
  // Host comes before Shell because Shell is constructed with it; members are destroyed in reverse
  // order, so the host also outlives the shell.
  TQueuedHost Host;
  TShell Shell{Host};
  TTempFolder Temp;
};

}  // namespace

TEST(ImageFiles, UpperExtension)
{
  struct TCase {
    const char* Name;
    const char* Expected;
  };
  // A dot in a folder name does not count, a trailing dot gives just ".", and of several
  // extensions the last one wins. A name that is nothing but ".bmp" counts as an extension here,
  // whereas std::filesystem::path::extension would return an empty one.
  const TCase cases[] = {
      {"a.bmp", ".BMP"},      {"/x/b.Jpeg", ".JPEG"}, {"c", ""},       {"/old.pics/photo", ""}, {"d.", "."},
      {"/p/e.tar.gz", ".GZ"}, {"写真.jpg", ".JPG"},   {".bmp", ".BMP"}};
  for (const TCase& c : cases)
    EXPECT_EQ(UpperExtension(c.Name), c.Expected) << c.Name;
}

TEST_F(ShellTest, ExtensionDecidesWhetherAFileIsOpened)
{
  std::filesystem::create_directory(Temp.Path("old.pics"));
  struct TCase {
    std::string Name;
    bool Jpeg;
    bool Accepted;
  };
  // Each file holds a readable BMP or JPEG whatever it is called, so a refusal can only come from
  // the name: e.jpe contains a proper JPEG and is still turned away.
  const TCase cases[] = {
      {"a.bmp", false, true}, {"b.Bmp", false, true},  {"c.JPG", true, true},         {"d.jpeg", true, true},
      {"e.jpe", true, false}, {"f.tif", false, false}, {"noextension", false, false}, {"old.pics/photo", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Temp.Path(c.Name);
    if (c.Jpeg)
      WriteJpeg(path, 3, 2, RGB(10, 20, 30));
    else
      WriteBmp(path, 3, 2, RGB(10, 20, 30));
    // Messages pile up in a host and an accepted file changes the states, so each case gets a host
    // and a shell of its own.
    TQueuedHost host;
    TShell shell(host);
    shell.LoadFirstImage(path);
    if (c.Accepted) {
      EXPECT_TRUE(host.Messages.empty());
      EXPECT_EQ(shell.First().FileName, path);
      EXPECT_EQ(shell.States(), FirstOpenState());
    } else {
      EXPECT_EQ(host.Messages, std::vector<std::string>{AppText::SUnsupportedFile});
      EXPECT_EQ(shell.First().FileName, "");
      EXPECT_EQ(shell.States(), StartState());
    }
  }
}

TEST_F(ShellTest, DamagedPngAndGifFailToRead)
{
  for (const char* name : {"p.Png", "g.gif"}) {
    // Both extensions are accepted in any case, so the open gets as far as the reader. The message
    // is therefore SOpenFailed and not SUnsupportedFile.
    const std::string path = WriteText(Temp.Path(name), "not a picture");
    TQueuedHost host;
    TShell shell(host);
    shell.LoadFirstImage(path);
    EXPECT_EQ(host.Messages, std::vector<std::string>{AppText::SOpenFailed});
  }
}

TEST_F(ShellTest, OpeningFillsTheSlotWithNameSizeTextAndPictures)
{
  const std::string first = WriteBmp(Temp.Path("one.bmp"), 1, 1, RGB(1, 2, 3));
  const std::string second = WriteJpeg(Temp.Path("two.jpg"), 640, 480, RGB(128, 128, 128));
  Shell.LoadFirstImage(first);
  Shell.LoadSecondImage(second);
  EXPECT_EQ(Shell.First().SizeText, "1枚目の画像 横=1 縦=1");
  EXPECT_EQ(Shell.Second().SizeText, "2枚目の画像 横=640 縦=480");
  EXPECT_EQ(Shell.First().FileName, first);
  EXPECT_EQ(Shell.Second().FileName, second);
  EXPECT_EQ(Shell.First().Width, 1);
  EXPECT_EQ(Shell.Second().Height, 480);
  // The hidden image and the thumbnail each hold their own bitmap of the picture.
  EXPECT_EQ(PixelOf(Shell.Image1(), 0, 0), RGB(1, 2, 3));
  // Image1 and Image4 belong to the first slot, Image2 and Image5 to the second; one load has to
  // fill both images of its slot.
  EXPECT_EQ(PixelOf(Shell.Image4(), 0, 0), RGB(1, 2, 3));
  EXPECT_EQ(Shell.Image2().Picture().GetWidth(), 640);
  EXPECT_EQ(Shell.Image5().Picture().GetHeight(), 480);
  // Auto-sized hidden images, stretched thumbnails (their size is the window's).
  EXPECT_EQ(Shell.Image2().GetWidth(), 640);
  EXPECT_TRUE(Shell.Image5().GetStretch());
  EXPECT_TRUE(Host.Messages.empty());
}

TEST_F(ShellTest, CommandStatesThroughAWholeUse)
{
  // The result takes the larger width and the larger height of the two sources: 4 x 3 with 2 x 5
  // gives 4 x 5. That is why five rows are reported below and the final width is 4.
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 4, 3, RGB(100, 0, 0));
  const std::string b = WriteBmp(Temp.Path("b.bmp"), 2, 5, RGB(0, 100, 0));
  EXPECT_EQ(Shell.States(), StartState());
  Shell.LoadFirstImage(a);
  EXPECT_EQ(Shell.States(), FirstOpenState());
  // A new first image changes nothing more.
  Shell.LoadFirstImage(a);
  EXPECT_EQ(Shell.States(), FirstOpenState());
  Shell.LoadSecondImage(b);
  EXPECT_EQ(Shell.States(), BothOpenState());

  std::vector<TCommandStates> during;
  // The host calls OnRow from ProgressRow, in the middle of CompositeImages, so this records the
  // states that a user would meet while the work runs.
  Host.OnRow = [&](int) { during.push_back(Shell.States()); };
  Shell.CompositeImages();
  ASSERT_EQ(during.size(), 5u);
  EXPECT_EQ(during.front(), CompositingState());
  EXPECT_EQ(Shell.States(), ResultState());
  EXPECT_FALSE(Host.ProgressVisible);

  // Effects, saving and re-opening keep every command and the result.
  Shell.TurboImage1().Negative();
  Shell.SaveResultAs(Temp.Path("r"), 1);
  Shell.LoadSecondImage(a);
  Shell.LoadFirstImage(b);
  EXPECT_EQ(Shell.States(), ResultState());
  // Pixel (0, 0) lies in both sources: the mean of (100, 0, 0) and (0, 100, 0) is (50, 50, 0). The
  // two loads just before this must not have touched the result.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 0, 0), RGB(205, 205, 255));  // negative of (50, 50, 0)
  // Pixel (3, 4) is below the 4 x 3 source and to the right of the 2 x 5 one, so compositing left
  // it white.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 3, 4), RGB(0, 0, 0));        // negative of white
  EXPECT_EQ(Shell.TurboImage1().Picture().GetWidth(), 4);
}

TEST_F(ShellTest, FailedOpenLeavesSlotAndStatesAlone)
{
  const std::string good = WriteBmp(Temp.Path("good.bmp"), 2, 2, RGB(9, 8, 7));
  const std::string corrupt = WriteText(Temp.Path("corrupt.bmp"), "BM but not really a bitmap");
  // The extension chooses the reader, not the content: a PNG signature in a .jpg file goes to the
  // JPEG reader and fails there.
  const std::string pngAsJpeg = WriteText(Temp.Path("picture.jpg"), "\x89PNG\r\n\x1a\n0000");
  const std::string missing = Temp.Path("missing.jpeg");

  // In the start state a failed first open keeps the second slot closed and drops in the first slot.
  Shell.LoadFirstImage(corrupt);
  EXPECT_EQ(Host.Messages, std::vector<std::string>{AppText::SOpenFailed});
  EXPECT_EQ(Shell.States(), StartState());
  Shell.DropFile(good);
  EXPECT_EQ(Shell.First().FileName, good);

  // With a good picture already open, each bad file must leave the name, the size text, both
  // images of the slot and the states as they were. The messages are cleared first so that exactly
  // one is expected per file.
  for (const std::string& bad : {corrupt, pngAsJpeg, missing}) {
    SCOPED_TRACE(bad);
    Host.Messages.clear();
    Shell.LoadFirstImage(bad);
    EXPECT_EQ(Host.Messages, std::vector<std::string>{AppText::SOpenFailed});
    EXPECT_EQ(Shell.First().FileName, good);
    EXPECT_EQ(Shell.First().SizeText, "1枚目の画像 横=2 縦=2");
    EXPECT_EQ(PixelOf(Shell.Image1(), 1, 1), RGB(9, 8, 7));
    EXPECT_EQ(PixelOf(Shell.Image4(), 1, 1), RGB(9, 8, 7));
    EXPECT_EQ(Shell.States(), FirstOpenState());
  }
  // A file that cannot be opened is reported through ShowMessage; ShowError is kept for exceptions
  // that escape a command.
  EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(ShellTest, FolderIsIgnoredSilently)
{
  // The folder carries an accepted extension, so its name alone would let it through. It has to be
  // recognised as a folder and skipped without any message.
  std::filesystem::create_directory(Temp.Path("pictures.bmp"));
  Shell.LoadFirstImage(Temp.Path("pictures.bmp"));
  Shell.DropFile(Temp.Folder().string());
  EXPECT_TRUE(Host.Messages.empty());
  EXPECT_EQ(Shell.States(), StartState());
  EXPECT_EQ(Shell.First().FileName, "");
}

TEST_F(ShellTest, DropsFillTheFirstSlotThenAlwaysTheSecond)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 2, 2, RGB(1, 1, 1));
  const std::string b = WriteBmp(Temp.Path("b.bmp"), 2, 2, RGB(2, 2, 2));
  const std::string c = WriteBmp(Temp.Path("c.bmp"), 2, 2, RGB(3, 3, 3));
  Shell.DropFile(a);
  Shell.DropFile(b);
  Shell.DropFile(c);
  EXPECT_EQ(Shell.First().FileName, a);
  // The third drop replaced b, as the first slot is filled by a drop only while it is empty.
  EXPECT_EQ(Shell.Second().FileName, c);
  // While compositing runs the drop target is off.
  Host.OnRow = [&](int) { Shell.DropFile(a); };
  Shell.CompositeImages();
  // Had the drop made during the rows been accepted, the second slot would name a now.
  EXPECT_EQ(Shell.Second().FileName, c);
}

TEST_F(ShellTest, OpenCommandsRunTheirOwnDialogAndCancelDoesNothing)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 2, 2, RGB(1, 1, 1));
  // The queued host treats an empty answer as a cancelled dialog, so the first command opens
  // nothing and the second one gets a.
  Host.OpenAnswers = {"", a};
  Shell.OpenFirstCommand();
  EXPECT_EQ(Shell.States(), StartState());
  Shell.OpenFirstCommand();
  Host.OpenAnswers = {a};
  Shell.OpenSecondCommand();
  // The host notes the slot before it looks at the answer, so the cancelled dialog is listed too:
  // slot 1 twice, then slot 2.
  EXPECT_EQ(Host.OpenDialogsRun, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(Shell.States(), BothOpenState());
}

TEST_F(ShellTest, CompositeIsTheMeanRoundedDown)
{
  struct TCase {
    TColor First, Second, Expected;
  };
  // Each channel is (first + second) / 2 in whole numbers. In the first row (0 + 1) / 2 gives 0
  // and (254 + 255) / 2 gives 254; in the last one 255 / 2 gives 127 and 7 / 2 gives 3.
  const TCase cases[] = {
      {RGB(0, 254, 255), RGB(1, 255, 255), RGB(0, 254, 255)},
      {RGB(10, 20, 30), RGB(11, 21, 31), RGB(10, 20, 30)},
      {RGB(200, 0, 7), RGB(100, 255, 0), RGB(150, 127, 3)},
  };
  for (TPixelFormat secondFormat : {pf32bit, pf24bit, pf8bit})
    for (const TCase& c : cases) {
      SCOPED_TRACE(int(secondFormat));
      Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 3, 2, c.First));
      Shell.LoadSecondImage(WriteBmp(Temp.Path("b.bmp"), 3, 2, c.Second, secondFormat));
      // An 8-bit file stores the palette's nearest colour, so the colour really loaded is read
      // back before the expected mean is relied on.
      const TColor second = PixelOf(Shell.Image2(), 0, 0);
      if (secondFormat == pf8bit && second != c.Second)
        continue;  // the colour is not in the 8-bit palette
      Shell.CompositeImages();
      EXPECT_EQ(PixelOf(Shell.TurboImage1(), 0, 0), c.Expected);
      EXPECT_EQ(PixelOf(Shell.TurboImage1(), 2, 1), c.Expected);
    }
  // Two 24-bit sources of one width but different heights: the rows below the shorter one.
  Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 3, 2, RGB(10, 20, 30)));
  Shell.LoadSecondImage(WriteBmp(Temp.Path("b.bmp"), 3, 4, RGB(0, 101, 255)));
  Shell.CompositeImages();
  // Row 1 exists in both sources: (10 + 0) / 2 = 5, (20 + 101) / 2 = 60 and (30 + 255) / 2 = 142.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 1, 1), RGB(5, 60, 142));
  // Row 3 exists only in the second source, which is averaged with white: (0 + 255) / 2 = 127,
  // (101 + 255) / 2 = 178, and 255 stays 255.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 1, 3), RGB(127, 178, 255));
  // The result is a new bitmap in the device format, its fourth bytes opaque.
  TBitmap& result = Shell.TurboImage1().Picture().Bitmap();
  EXPECT_EQ(result.GetPixelFormat(), pfDevice);
  // Four bytes per pixel put the fourth byte of pixel 2 at offset 4 * 2 + 3 = 11 of the row.
  EXPECT_EQ(result.ScanLine(1)[4 * 2 + 3], 255);
  EXPECT_EQ(Shell.TurboImage1().GetPictureType(), picBitmap);
}

TEST_F(ShellTest, WideAndTallSourcesGiveWhiteAndBrightenedQuarters)
{
  // 100 x 50 and 50 x 100 give a 100 x 100 result whose quarters show every combination: both
  // sources, only the first, only the second, and neither.
  Shell.LoadFirstImage(WriteBmp(Temp.Path("wide.bmp"), 100, 50, RGB(10, 100, 201)));
  Shell.LoadSecondImage(WriteBmp(Temp.Path("tall.bmp"), 50, 100, RGB(50, 0, 255), pf8bit));
  const TColor second = PixelOf(Shell.Image2(), 0, 0);  // nearest colour of the 8-bit palette
  ASSERT_EQ(second, RGB(51, 0, 255));
  Shell.CompositeImages();
  TImage& view = Shell.TurboImage1();
  ASSERT_EQ(view.Picture().GetWidth(), 100);
  ASSERT_EQ(view.Picture().GetHeight(), 100);
  struct TCase {
    int X, Y;
    TColor Expected;
  };
  // The corners of each quarter are checked, so a boundary that is off by one shows up. Red, for
  // example, is (10 + 51) / 2 = 30 where both overlap, (10 + 255) / 2 = 132 for the first alone
  // and (51 + 255) / 2 = 153 for the second alone.
  const TCase cases[] = {
      {0, 0, RGB(30, 50, 228)},     {49, 49, RGB(30, 50, 228)},    // both sources
      {50, 0, RGB(132, 177, 228)},  {99, 49, RGB(132, 177, 228)},  // the first brightened halfway to white
      {0, 50, RGB(153, 127, 255)},  {49, 99, RGB(153, 127, 255)},  // the second brightened
      {50, 50, RGB(255, 255, 255)}, {99, 99, RGB(255, 255, 255)},  // neither: white
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PixelOf(view, c.X, c.Y), c.Expected) << c.X << "," << c.Y;
}

TEST_F(ShellTest, CompositingAPictureWithItselfReproducesIt)
{
  for (const char* file : {"bmpsuite/g/rgb24.bmp", "bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb16-565.bmp",
                           "bmpsuite/g/pal4.bmp", "bmpsuite/g/rgb32.bmp"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string(DUOMIRA_TESTDATA) + "/" + file;
    Shell.LoadFirstImage(path);
    Shell.LoadSecondImage(path);
    ASSERT_TRUE(Host.Messages.empty());
    Shell.CompositeImages();
    TImage& view = Shell.TurboImage1();
    const int w = Shell.First().Width, h = Shell.First().Height;
    ASSERT_EQ(view.Picture().GetWidth(), w);
    // (v + v) / 2 is v without any rounding loss, so a differing pixel means that compositing read
    // a source otherwise than the canvas does.
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        differing += PixelOf(view, x, y) != PixelOf(Shell.Image1(), x, y);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(ShellTest, ProgressCountsEveryRowAndCompositingAgainDropsEffects)
{
  // 7 x 3 with 5 x 9 gives a 7 x 9 result, hence a progress maximum of 9 and nine reported rows.
  Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 7, 3, RGB(40, 80, 120)));
  Shell.LoadSecondImage(WriteBmp(Temp.Path("b.bmp"), 5, 9, RGB(40, 80, 120)));
  bool shownDuringRows = true;
  // The flag is combined with its former value, so one row reported without the progress window is
  // remembered to the end.
  Host.OnRow = [&](int) { shownDuringRows = shownDuringRows && Host.ProgressVisible && Shell.Compositing(); };
  Shell.CompositeImages();
  EXPECT_TRUE(shownDuringRows);
  EXPECT_EQ(Host.ProgressMaximum, 9);
  EXPECT_EQ(Host.ProgressPosition, 9);
  EXPECT_EQ(Host.RowsReported, 9);
  EXPECT_FALSE(Host.ProgressVisible);
  EXPECT_FALSE(Shell.Compositing());

  Shell.TurboImage1().Sepia();
  // Sepia has to change this pixel, or the comparison after the second compositing would hold even
  // if the effect had survived.
  EXPECT_NE(PixelOf(Shell.TurboImage1(), 0, 0), RGB(40, 80, 120));
  Shell.CompositeImages();
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 0, 0), RGB(40, 80, 120));
  // Column 6 is outside the 5-wide source and row 8 is outside the 3-high one, so the pixel is
  // white.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 6, 8), RGB(255, 255, 255));
}

TEST_F(ShellTest, CompositingErrorRestoresTheWindowAndKeepsTheOldResult)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 2, 2, RGB(10, 10, 10));
  Shell.LoadFirstImage(a);
  Shell.LoadSecondImage(a);
  Shell.CompositeImages();
  // 20000 x 1 with 1 x 20000: a 20000 x 20000 result is larger than any picture may be.
  Shell.LoadFirstImage(WriteBmp(Temp.Path("wide.bmp"), 20000, 1, RGB(1, 1, 1), pf8bit));
  // Each source is tiny by itself, 20000 pixels of 8 bits; only the combined size of 400 million
  // pixels is refused.
  Shell.LoadSecondImage(WriteBmp(Temp.Path("tall.bmp"), 1, 20000, RGB(1, 1, 1), pf8bit));
  EXPECT_FALSE(Shell.RunCommand([&] { Shell.CompositeImages(); }));
  EXPECT_EQ(Host.Errors, std::vector<std::string>{PlatformText::SImageTooLarge});
  // The first compositing succeeded, so the states return to those of a window with a result, and
  // the old 2 x 2 picture is still in it.
  EXPECT_EQ(Shell.States(), ResultState());
  EXPECT_FALSE(Host.ProgressVisible);
  EXPECT_FALSE(Shell.Compositing());
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 1, 1), RGB(10, 10, 10));

  // Without an earlier result the window returns to "both images open", not to a result it lacks.
  TQueuedHost host;
  TShell shell(host);
  shell.LoadFirstImage(Temp.Path("wide.bmp"));
  shell.LoadSecondImage(Temp.Path("tall.bmp"));
  EXPECT_FALSE(shell.RunCommand([&] { shell.CompositeImages(); }));
  EXPECT_EQ(shell.States(), BothOpenState());
  EXPECT_FALSE(host.ProgressVisible);
}

TEST_F(ShellTest, SaveAppendsOnlyTheEntrysOwnExtension)
{
  Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 3, 3, RGB(60, 70, 80)));
  Shell.LoadSecondImage(Temp.Path("a.bmp"));
  Shell.CompositeImages();
  struct TCase {
    const char* Typed;
    int Entry;
    const char* Written;
    const char* Magic;
  };
  // Entries 1 and 2 stand for BMP and JPEG. A typed name is kept if it ends in the entry's first
  // extension, in any case; otherwise that extension is appended. So photo2.JPG stays as it is,
  // while photo.jpeg becomes photo.jpeg.jpg.
  const TCase cases[] = {
      {"picture", 1, "picture.bmp", "BM"},
      {"picture2.BMP", 1, "picture2.BMP", "BM"},
      {"x.gif", 1, "x.gif.bmp", "BM"},
      {"photo.jpg", 2, "photo.jpg", "\xFF\xD8"},
      {"photo.jpeg", 2, "photo.jpeg.jpg", "\xFF\xD8"},
      {"photo2.JPG", 2, "photo2.JPG", "\xFF\xD8"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    Host.SaveAnswers = {{Temp.Path(c.Typed), c.Entry}};
    Shell.SaveResult();
    // The leading bytes show which format was really written, so the entry and not the typed name
    // must have chosen it.
    EXPECT_EQ(ReadText(Temp.Path(c.Written)).substr(0, 2), c.Magic);
  }
  EXPECT_FALSE(std::filesystem::exists(Temp.Path("picture")));
  EXPECT_FALSE(std::filesystem::exists(Temp.Path("photo.jpeg")));
  EXPECT_EQ(SaveFileName("x.gif", 3), "x.gif.png");
  EXPECT_EQ(SaveFileName("photo.PNG", 3), "photo.PNG");
  EXPECT_EQ(SaveFileName("photo.gif", 4), "photo.gif");
  EXPECT_EQ(SaveFileName("photo.png", 4), "photo.png.gif");
  // A cancelled dialog writes nothing.
  const auto before = std::distance(std::filesystem::directory_iterator(Temp.Folder()), {});
  // The loop used up every queued answer, and with an empty queue the host reports the save dialog
  // as cancelled.
  Shell.SaveResult();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp.Folder()), {}), before);
}

namespace {

// The quantisation tables of a JPEG file: every value of every DQT segment.
std::vector<int> QuantisationValues(const std::string& bytes)
{
  std::vector<int> values;
  // The walk starts behind the two-byte start marker. Each segment is 0xFF, a marker code and a
  // big-endian length that counts its own two bytes but not the marker, so the next segment begins
  // at i + 2 + length.
  std::size_t i = 2;
  while (i + 4 <= bytes.size() && std::uint8_t(bytes[i]) == 0xFF) {
    const int marker = std::uint8_t(bytes[i + 1]);
    const std::size_t length = std::size_t(std::uint8_t(bytes[i + 2]) << 8 | std::uint8_t(bytes[i + 3]));
    // Compressed picture data follows the start-of-scan segment and cannot be walked by lengths,
    // so the search ends here.
    if (marker == 0xDA)
      break;
    if (marker == 0xDB) {
      std::size_t p = i + 4;
      // One segment may hold several tables, each a byte of precision and number followed by 64
      // values. With length 67, p runs from i + 4 to i + 69, which is exactly one table of
      // one-byte values.
      while (p < i + 2 + length) {
        // The upper four bits give the precision: zero means one byte per value, anything else two
        // bytes, high byte first.
        const bool wide = (std::uint8_t(bytes[p]) >> 4) != 0;
        ++p;
        for (int k = 0; k < 64; ++k, p += wide ? 2 : 1)
          values.push_back(wide ? (std::uint8_t(bytes[p]) << 8 | std::uint8_t(bytes[p + 1])) : std::uint8_t(bytes[p]));
      }
    }
    i += 2 + length;
  }
  return values;
}

}  // namespace

TEST_F(ShellTest, JpegIsWrittenAtQuality100AndSavingLeavesTheResultAlone)
{
  Shell.LoadFirstImage(std::string(DUOMIRA_TESTDATA) + "/bmpsuite/g/rgb24.bmp");
  Shell.LoadSecondImage(std::string(DUOMIRA_TESTDATA) + "/bmpsuite/g/pal8.bmp");
  Shell.CompositeImages();
  Shell.TurboImage1().Blur();  // an effect leaves a 32-bit bitmap
  // Taken after the effect and before any save, this is the value that all three saves must leave
  // alone and that the BMP must give back.
  const TColor before = PixelOf(Shell.TurboImage1(), 20, 30);

  Shell.SaveResultAs(Temp.Path("q.jpg"), 2);
  // Quality 100 makes every quantisation step 1.
  const std::vector<int> q = QuantisationValues(ReadText(Temp.Path("q.jpg")));
  // Two tables of 64 values each, and all 128 have to be 1.
  ASSERT_EQ(q.size(), 128u);
  EXPECT_EQ(std::count(q.begin(), q.end(), 1), 128);

  Shell.SaveResultAs(Temp.Path("one.bmp"), 1);
  Shell.SaveResultAs(Temp.Path("two.bmp"), 1);
  // The second save starts from whatever the first one left behind, so identical files show that
  // saving did not alter the bitmap.
  EXPECT_EQ(ReadText(Temp.Path("one.bmp")), ReadText(Temp.Path("two.bmp")));
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 20, 30), before);
  TPicture saved;
  saved.LoadFromFile(Temp.Path("one.bmp"));
  EXPECT_EQ(saved.Bitmap().Canvas().GetPixel(20, 30), before);
  EXPECT_EQ(saved.Bitmap().GetBitsPerPixel(), Shell.TurboImage1().Picture().Bitmap().GetBitsPerPixel());
}

TEST_F(ShellTest, SavingReplacesAnExistingFileWithoutAQuestion)
{
  Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 3, 3, RGB(60, 70, 80)));
  Shell.LoadSecondImage(Temp.Path("a.bmp"));
  Shell.CompositeImages();
  WriteText(Temp.Path("out.bmp"), "old contents");
  ::chmod(Temp.Path("out.bmp").c_str(), 0640);
  Host.SaveAnswers = {{Temp.Path("out.bmp"), 1}};
  Shell.SaveResult();
  EXPECT_EQ(ReadText(Temp.Path("out.bmp")).substr(0, 2), "BM");
  struct stat st {};
  ASSERT_EQ(::stat(Temp.Path("out.bmp").c_str(), &st), 0);
  // The new contents keep the permissions of the file they replace. The mask removes the file type
  // bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

namespace {

// Limits the size of files this process writes, as a full disk would; writes past it fail.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes)
  {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error instead, as it does on a full disk.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    // The old handler returns only after the limit has been lifted, so no write can meet the limit
    // with the signal active.
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

}  // namespace

TEST_F(ShellTest, FailedSaveLeavesTheExistingFileIntact)
{
  // The picture must be larger than the limit set below. A 3 x 3 BMP has about 90 bytes and would
  // be saved in full.
  Shell.LoadFirstImage(WriteBmp(Temp.Path("a.bmp"), 300, 200, RGB(60, 70, 80)));
  Shell.LoadSecondImage(Temp.Path("a.bmp"));
  Shell.CompositeImages();
  for (const auto& [name, entry] : {std::pair{"keep.bmp", 1}, std::pair{"keep.jpg", 2}}) {
    SCOPED_TRACE(name);
    const std::string target = WriteText(Temp.Path(name), "the old picture");
    ::chmod(target.c_str(), 0604);
    Host.Errors.clear();
    {
      // The inner block ends the limit before the checks and before the next round writes its own
      // file.
      TFileSizeLimit full(1000);  // the disk fills after 1000 bytes
      Host.SaveAnswers = {{target, entry}};
      EXPECT_FALSE(Shell.RunCommand([&] { Shell.SaveResult(); }));
    }
    EXPECT_EQ(Host.Errors.size(), 1u);
    // Neither the contents nor the permissions of the old file may change, so a save must not
    // truncate its target before the new data is complete.
    EXPECT_EQ(ReadText(target), "the old picture");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  }
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Folder()))
    files += entry.is_regular_file();
  // These are a.bmp, keep.bmp and keep.jpg; a fourth file would be a leftover of a failed save.
  EXPECT_EQ(files, 3);

  const std::string target = Temp.Path("keep.bmp");
  if (::geteuid() != 0) {  // a folder that cannot be written (root writes anyway)
    ::chmod(Temp.Folder().c_str(), 0555);
    // The owner may still write keep.bmp itself, yet the save fails because it needs to create an
    // entry in the folder.
    EXPECT_FALSE(Shell.RunCommand([&] { Shell.SaveResultAs(target, 1); }));
    ::chmod(Temp.Folder().c_str(), 0755);
    EXPECT_EQ(ReadText(target), "the old picture");
  }
}

// The window shows a busy cursor for the work of each command: it starts after the dialog's answer, ends
// however the work ends, and is over before a message about it or the display of an error.
TEST_F(ShellTest, EachCommandsWorkStartsAndEndsAroundItsMessages)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 4, 3, RGB(10, 20, 30));
  const std::string wide = WriteBmp(Temp.Path("wide.bmp"), 20000, 1, RGB(1, 1, 1), pf8bit);
  const std::string tall = WriteBmp(Temp.Path("tall.bmp"), 1, 20000, RGB(1, 1, 1), pf8bit);
  const std::string folder = Temp.Folder().string();
  using TEvents = std::vector<std::string>;
  const TEvents work = {"work{", "}work"};
  // The order of the rows matters, because they share one shell: compositing needs the two images
  // opened by earlier rows, and the effect and the saves need its result. The cancelled rows rely
  // on an empty answer queue.
  const struct {
    const char* Name;
    std::function<void()> Command;
    TEvents Expected;
  } cases[] = {
      {"open", [&] { Shell.LoadFirstImage(a); }, work},
      {"open cancelled", [&] { Shell.OpenSecondCommand(); }, {}},
      {"open through the dialog",
       [&] {
         Host.OpenAnswers = {a};
         Shell.OpenSecondCommand();
       },
       work},
      {"open a folder", [&] { Shell.LoadFirstImage(folder); }, work},
      {"open unsupported", [&] { Shell.LoadFirstImage(Temp.Path("a.tif")); }, {"work{", "}work", "message"}},
      {"open broken", [&] { Shell.LoadFirstImage(WriteText(Temp.Path("b.bmp"), "x")); }, {"work{", "}work", "message"}},
      {"composite", [&] { Shell.CompositeImages(); }, {"work{", "progress hidden", "}work"}},
      {"effect", [&] { Shell.ApplyEffect(kEffectCommands[2]); }, work},
      {"save", [&] { Shell.SaveResultAs(Temp.Path("out.bmp"), 1); }, work},
      {"save fails", [&] { Shell.SaveResultAs(Temp.Path("no/such/folder/out.bmp"), 1); }, {"work{", "}work", "error"}},
      {"save cancelled", [&] { Shell.SaveResult(); }, {}},
      {"composite fails",
       [&] {
         Shell.LoadFirstImage(wide);
         Shell.LoadSecondImage(tall);
         // The two loads record work of their own, which is dropped here so that only the events
         // of the failing compositing are compared.
         Host.Events.clear();
         Shell.CompositeImages();
       },
       {"work{", "progress hidden", "}work", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Events.clear();
    // RunCommand turns an escaping exception into ShowError after the work has ended, which puts
    // "error" last in the failing rows.
    Shell.RunCommand(c.Command);
    EXPECT_EQ(Host.Events, c.Expected);
  }
}

TEST_F(ShellTest, CommandWrapperShowsEveryEscapingError)
{
  // EAbort ends a command quietly: the wrapper returns true and shows nothing, which is why
  // "silent" is absent from the errors below.
  EXPECT_TRUE(Shell.RunCommand([] { throw EAbort("silent"); }));
  EXPECT_FALSE(Shell.RunCommand([] { throw EInvalidGraphic("画像が壊れています"); }));
  EXPECT_FALSE(Shell.RunCommand([] { throw std::bad_alloc(); }));
  EXPECT_FALSE(Shell.RunCommand([] { throw std::runtime_error("other"); }));
  // The errors arrive in the order thrown. The program's own text replaces what() for bad_alloc,
  // while the other two are shown with the text they carry.
  EXPECT_EQ(Host.Errors, (std::vector<std::string>{"画像が壊れています", PlatformText::SOutOfMemory, "other"}));
  EXPECT_TRUE(Host.Messages.empty());
}
