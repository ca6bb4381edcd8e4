// PNG and GIF through the shell, as the windows open and save them: the pixels an open shows are those an
// independent reader decodes (for a GIF its first frame at the logical screen's size), and a saved result
// reads back as the picture it was (for a GIF in the web colours).

#include <gtest/gtest.h>

#include "Oracle.h"
#include "ShellFixture.h"
#include "app/ImageFiles.h"

namespace {

class ShellFormatsTest : public ::testing::Test {
protected:
  // Composites a picture with itself, so the result is that picture.
  void ResultOf(const std::string& path)
  {
    Shell.LoadFirstImage(path);
    Shell.LoadSecondImage(path);
    ASSERT_TRUE(Host.Messages.empty());
    Shell.CompositeImages();
  }

  TQueuedHost Host;
  TShell Shell{Host};
  TTempFolder Temp;
};

std::string Data(const std::string& relative)
{
  return std::string(DUOMIRA_TESTDATA) + "/" + relative;
}

}  // namespace

TEST_F(ShellFormatsTest, PngOpensWithTheColoursOfItsPixels)
{
  // An alpha channel is dropped: the colours stay as Qt's reader gives them.
  for (const char* file : {"pngsuite/png/basn6a08.png", "pngsuite/png/basn2c08.png", "pngsuite/png/basi3p04.png"}) {
    SCOPED_TRACE(file);
    Shell.LoadFirstImage(Data(file));
    ASSERT_TRUE(Host.Messages.empty());
    const TOraclePicture oracle = OracleDecode(Data(file));
    ASSERT_TRUE(oracle.Ok);
    EXPECT_EQ(Shell.First().SizeText, "1枚目の画像 横=32 縦=32");
    int differing = 0;
    for (int y = 0; y < oracle.Height; ++y)
      for (int x = 0; x < oracle.Width; ++x) {
        const std::uint32_t o = oracle.At(x, y);
        differing += PixelOf(Shell.Image1(), x, y) != RGB(std::uint8_t(o >> 16), std::uint8_t(o >> 8), std::uint8_t(o));
      }
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(ShellFormatsTest, PngSavedReadsBackAsTheResult)
{
  ResultOf(Data("bmpsuite/g/rgb24.bmp"));
  Host.SaveAnswers = {{Temp.Path("x.gif"), 3}};
  Shell.SaveResult();
  const std::string png = ReadText(Temp.Path("x.gif.png"));
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Straight from compositing: 8 bits per sample, colour without alpha (IHDR bit depth and colour type).
  EXPECT_EQ(int(png[24]), 8);
  EXPECT_EQ(int(png[25]), 2);

  TQueuedHost host;
  TShell again(host);
  again.LoadFirstImage(Temp.Path("x.gif.png"));
  int changed = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 127; ++x)
      changed += PixelOf(again.Image1(), x, y) != PixelOf(Shell.TurboImage1(), x, y);
  EXPECT_EQ(changed, 0);

  // After an effect the result is 32-bit and is written as colour with alpha, every alpha opaque.
  Shell.TurboImage1().Sepia();
  Shell.SaveResultAs(Temp.Path("sepia.png"), 3);
  EXPECT_EQ(int(ReadText(Temp.Path("sepia.png"))[25]), 6);
  const TOraclePicture oracle = OracleDecode(Temp.Path("sepia.png"));
  ASSERT_TRUE(oracle.Ok);
  ASSERT_EQ(oracle.Width, 127);
  int differing = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 127; ++x) {
      const TColor c = PixelOf(Shell.TurboImage1(), x, y);
      differing += oracle.At(x, y) != (0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c));
    }
  EXPECT_EQ(differing, 0);
}

TEST_F(ShellFormatsTest, GifOpensItsFirstFrameAtTheLogicalScreenSize)
{
  for (const char* name : {"animated_loop", "animated_noloop", "animated_transparent_frame_norestore_loop"}) {
    SCOPED_TRACE(name);
    const std::string gif = Data(std::string("gif-test-suite/") + name + ".gif");
    Shell.LoadSecondImage(gif);
    ASSERT_TRUE(Host.Messages.empty());
    const TOraclePicture frame = OracleDecode(Data(std::string("gif-test-suite/frames/") + name + "-0.png"));
    ASSERT_TRUE(frame.Ok);
    EXPECT_EQ(Shell.Second().SizeText,
              "2枚目の画像 横=" + std::to_string(frame.Width) + " 縦=" + std::to_string(frame.Height));
    // Opaque pixels of the first frame agree with the rendering beside the suite.
    int differing = 0, compared = 0;
    for (int y = 0; y < frame.Height; ++y)
      for (int x = 0; x < frame.Width; ++x) {
        const std::uint32_t o = frame.At(x, y);
        if ((o >> 24) != 255)
          continue;
        ++compared;
        differing += PixelOf(Shell.Image2(), x, y) != RGB(std::uint8_t(o >> 16), std::uint8_t(o >> 8), std::uint8_t(o));
      }
    EXPECT_GT(compared, 0);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(ShellFormatsTest, GifSavesWebColoursAndLeavesTheResult24Bit)
{
  Shell.LoadFirstImage(WriteBmp(Temp.Path("c.bmp"), 4, 4, RGB(255, 250, 10)));
  Shell.LoadSecondImage(Temp.Path("c.bmp"));
  Shell.CompositeImages();
  Shell.TurboImage1().Negative();
  Shell.TurboImage1().Negative();  // an effect leaves the result 32-bit
  ASSERT_EQ(Shell.TurboImage1().Picture().Bitmap().GetBitsPerPixel(), 32);

  Host.SaveAnswers = {{Temp.Path("photo.gif"), 4}};
  Shell.SaveResult();
  EXPECT_EQ(ReadText(Temp.Path("photo.gif")).substr(0, 6), "GIF87a");
  TQueuedHost host;
  TShell again(host);
  again.LoadFirstImage(Temp.Path("photo.gif"));
  EXPECT_EQ(PixelOf(again.Image1(), 2, 2), RGB(255, 204, 0));

  // The result's pixels are unchanged but its bitmap is now 24-bit, and a BMP save writes 24 bits.
  EXPECT_EQ(PixelOf(Shell.TurboImage1(), 2, 2), RGB(255, 250, 10));
  Shell.SaveResultAs(Temp.Path("after.bmp"), 1);
  EXPECT_EQ(int(ReadText(Temp.Path("after.bmp"))[28]), 24);
}
