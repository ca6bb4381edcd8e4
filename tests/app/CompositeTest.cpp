// Compositing on row bands: two different pictures of different sizes follow the per-pixel rule with
// any number of threads, the bytes are the same with one thread and with several, the row events
// arrive once per row, in order, on the calling thread; and two sources open on two threads at once as
// they open one after the other.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Composite.h"
#include "app/ImageFiles.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/ThreadPool.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// A picture with different values in every pixel: a gradient across, another down, and noise, so a
// pixel taken from the wrong place or the wrong source shows. Indexed pictures use the halftone palette.
std::unique_ptr<TBitmap> Varied(TPixelFormat format, int width, int height, std::uint32_t seed)
{
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(TBitmapImage::Create(width, height, format, format == pf8bit ? HalftonePalette() : TPalette{}),
                   bmDIB);
  const int bits = BitsPerPixelOf(format);
  const std::size_t pixelBytes = (std::size_t(width) * std::size_t(bits) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (std::size_t i = 0; i < pixelBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = std::uint8_t(i * 3 + std::size_t(y) * 5 + ((seed >> 24) & 0x3F));
    }
  }
  return bitmap;
}

TBytes AllBytes(const TBitmap& bitmap)
{
  const TBitmapImage& image = *bitmap.GetImage();
  return TBytes(image.Pixels.Data(), image.Pixels.Data() + image.Pixels.Size());
}

// A JPEG of a varied picture written by our encoder into the temporary folder.
std::string TempJpeg(std::uint32_t seed)
{
  const std::string name = (std::filesystem::temp_directory_path() /
                            ("duomira-composite-" + std::to_string(::getpid()) + "-" + std::to_string(seed) + ".jpg"))
                               .string();
  TJPEGImage jpeg;
  jpeg.Assign(Varied(pf24bit, 300, 200, seed).get());
  jpeg.SaveToFile(name);
  return name;
}

// Channel c (0 red, 1 green, 2 blue) of a colour.
unsigned Channel(TColor colour, int c)
{
  return (colour >> (8 * c)) & 0xFF;
}

TEST(Composite, DifferentPicturesOfDifferentSizesFollowThePerPixelRule)
{
  // Each row: two sources; the result is as wide as the wider and as tall as the taller. Where a source
  // has no pixel its canvas reads white, and every channel of the result is the floor of the mean of
  // the two channels read. The large rows are split into bands.
  const struct {
    TPixelFormat FirstFormat;
    int FirstWidth, FirstHeight;
    TPixelFormat SecondFormat;
    int SecondWidth, SecondHeight;
  } cases[] = {
      {pf24bit, 7, 5, pf24bit, 4, 9},   // wider and shorter against narrower and taller
      {pf32bit, 5, 3, pf24bit, 11, 6},  // the second larger both ways
      {pf24bit, 640, 300, pf24bit, 480, 421},
      {pf24bit, 500, 420, pf24bit, 500, 377},  // one width: 24-bit rows averaged as stored
      {pf32bit, 333, 500, pf8bit, 600, 250},
      {pf16bit, 450, 460, pf32bit, 451, 459},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FirstWidth << "x" << c.FirstHeight << " format " << int(c.FirstFormat)
                                    << " with " << c.SecondWidth << "x" << c.SecondHeight << " format "
                                    << int(c.SecondFormat));
    auto first = Varied(c.FirstFormat, c.FirstWidth, c.FirstHeight, 1);
    auto second = Varied(c.SecondFormat, c.SecondWidth, c.SecondHeight, 2);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      TThreadCountOverride count(threads);
      auto result = CompositeBitmaps(*first, *second);
      const int width = std::max(c.FirstWidth, c.SecondWidth), height = std::max(c.FirstHeight, c.SecondHeight);
      ASSERT_EQ(result->GetWidth(), width);
      ASSERT_EQ(result->GetHeight(), height);
      EXPECT_EQ(result->GetPixelFormat(), pfDevice);
      int wrong = 0, opaque = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const TColor a = first->Canvas().GetPixel(x, y), b = second->Canvas().GetPixel(x, y);
          const TColor got = result->Canvas().GetPixel(x, y);
          for (int ch = 0; ch < 3; ++ch)
            wrong += Channel(got, ch) != (Channel(a, ch) + Channel(b, ch)) / 2;
          opaque += result->ScanLine(y)[4 * x + 3] == 255;
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(opaque, width * height);
    }
  }
}

TEST(Composite, SameBytesWithOneThreadAndSeveral)
{
  const struct {
    TPixelFormat First, Second;
    int SecondWidth, SecondHeight;
  } cases[] = {
      {pf24bit, pf24bit, 700, 500}, {pf32bit, pf32bit, 700, 500}, {pf24bit, pf32bit, 700, 300},
      {pf24bit, pf24bit, 650, 520}, {pf8bit, pf16bit, 701, 499},  {pf15bit, pf4bit, 300, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.First) << " with " << int(c.Second) << " " << c.SecondWidth << "x"
                                    << c.SecondHeight);
    auto first = Varied(c.First, 700, 500, 3);
    auto second = Varied(c.Second, c.SecondWidth, c.SecondHeight, 4);
    TBytes one;
    {
      TThreadCountOverride count(1);
      one = AllBytes(*CompositeBitmaps(*first, *second));
    }
    for (int threads : {2, 3, 8}) {
      TThreadCountOverride count(threads);
      EXPECT_TRUE(AllBytes(*CompositeBitmaps(*first, *second)) == one) << threads << " threads";
      int rows = 0;
      EXPECT_TRUE(AllBytes(*CompositeBitmaps(*first, *second, [&](int) { ++rows; })) == one)
          << threads << " threads, with row events";
    }
  }
}

TEST(Composite, OneRowEventPerRowInOrderOnTheCallerAfterTheRowIsDone)
{
  auto first = Varied(pf24bit, 800, 1500, 5);
  auto second = Varied(pf32bit, 790, 1501, 6);
  TBytes expected;
  {
    TThreadCountOverride count(1);
    expected = AllBytes(*CompositeBitmaps(*first, *second));
  }
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TThreadCountOverride count(threads);
    TBitmap result(800, 1501);
    const std::size_t stride = std::size_t(result.GetRowStride());
    std::vector<int> events;
    int early = 0, elsewhere = 0;
    const std::thread::id caller = std::this_thread::get_id();
    CompositeInto(result, *first, *second, [&](int rowsDone) {
      elsewhere += std::this_thread::get_id() != caller;
      events.push_back(rowsDone);
      // The row just reported is finished.
      const std::uint8_t* row = result.GetImage()->Row(rowsDone - 1);
      early += !std::equal(row, row + stride, expected.begin() + std::ptrdiff_t(stride) * (rowsDone - 1));
    });
    ASSERT_EQ(events.size(), 1501u);
    for (int i = 0; i < 1501; ++i)
      ASSERT_EQ(events[std::size_t(i)], i + 1);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_TRUE(AllBytes(result) == expected);
  }
}

TEST(Composite, RowEventErrorEndsCompositingAtThatRow)
{
  auto first = Varied(pf24bit, 800, 1000, 7);
  auto second = Varied(pf24bit, 800, 1000, 8);
  for (int threads : {1, 3}) {
    TThreadCountOverride count(threads);
    int last = 0;
    EXPECT_THROW(CompositeBitmaps(*first, *second,
                                  [&](int rowsDone) {
                                    last = rowsDone;
                                    if (rowsDone == 333)
                                      throw std::runtime_error("stop");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(last, 333) << threads << " threads";
  }
}

TEST(Composite, TwoSourcesOpenOnTwoThreadsAsOneAfterTheOther)
{
  InitializeCodecUnits();
  const std::string data = std::string(DUOMIRA_TESTDATA) + "/";
  // Two JPEG files of our own (the shared files hold none), in the temporary folder.
  const std::string jpeg[2] = {TempJpeg(1), TempJpeg(2)};
  const std::pair<std::string, std::string> pairs[] = {
      {jpeg[0], jpeg[1]},
      {"pngsuite/png/basn2c16.png", "gif-test-suite/animated_loop.gif"},
      {"bmpsuite/g/rgb24.bmp", "pngsuite/png/basi3p02.png"},
      {"pngsuite/png/basn6a08.png", "pngsuite/png/basi0g16.png"},
      {"bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb16-565.bmp"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " and " + b);
    TOpenedImage alone[2], together[2];
    const std::string first = a.front() == '/' ? a : data + a, second = b.front() == '/' ? b : data + b;
    ASSERT_EQ(OpenSourceImage(first, alone[0]), ooOpened);
    ASSERT_EQ(OpenSourceImage(second, alone[1]), ooOpened);
    TOpenOutcome outcome[2] = {ooUnsupported, ooUnsupported};
    std::thread other([&] { outcome[1] = OpenSourceImage(second, together[1]); });
    outcome[0] = OpenSourceImage(first, together[0]);
    other.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(outcome[i], ooOpened);
      EXPECT_EQ(together[i].Bitmap->GetPixelFormat(), alone[i].Bitmap->GetPixelFormat());
      EXPECT_TRUE(AllBytes(*together[i].Bitmap) == AllBytes(*alone[i].Bitmap));
    }
  }
  for (const std::string& file : jpeg)
    std::filesystem::remove(file);
}

}  // namespace
