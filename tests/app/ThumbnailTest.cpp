// Scaling a picture down by area averaging, straight from its rows.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/Thumbnail.h"
#include "platform/Bitmap.h"
#include "platform/ThreadPool.h"

namespace {

struct TPixel {
  int B, G, R;
  friend bool operator==(const TPixel&, const TPixel&) = default;
};

std::vector<std::uint8_t> Scaled(const TBitmap& bitmap, int width, int height)
{
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4, 0xEE);
  StretchByArea(*bitmap.GetImage(), width, height, out.data(), std::size_t(width) * 4);
  return out;
}

TPixel At(const std::vector<std::uint8_t>& pixels, int width, int x, int y)
{
  const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

// A picture of blockWidth x blockHeight blocks, each of one colour that depends on the block.
TPixel BlockColour(int bx, int by)
{
  return {(bx * 37 + by * 11) % 256, (bx * 5 + by * 91) % 256, (bx ^ by) * 3 % 256};
}

std::unique_ptr<TBitmap> Blocks(int columns, int rows, int blockWidth, int blockHeight, TPixelFormat format)
{
  auto bitmap = std::make_unique<TBitmap>(columns * blockWidth, rows * blockHeight, pf24bit);
  for (int y = 0; y < bitmap->GetHeight(); ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < bitmap->GetWidth(); ++x) {
      const TPixel c = BlockColour(x / blockWidth, y / blockHeight);
      row[3 * x] = std::uint8_t(c.B);
      row[3 * x + 1] = std::uint8_t(c.G);
      row[3 * x + 2] = std::uint8_t(c.R);
    }
  }
  if (format != pf24bit)
    bitmap->SetPixelFormat(format);
  return bitmap;
}

}  // namespace

// Where every target box covers one block of one colour, the target pixel is that colour, whatever the
// pixel format the picture is kept in (24 and 32 bits are read in place, 16 bits decoded row by row).
TEST(StretchByArea, ABlockOfOneColourGivesThatColour)
{
  const struct {
    int BlockWidth, BlockHeight;
    TPixelFormat Format;
  } cases[] = {{3, 2, pf24bit}, {2, 5, pf32bit}, {1, 1, pf24bit}, {4, 4, pf32bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.BlockWidth) + "x" + std::to_string(c.BlockHeight));
    auto bitmap = Blocks(129, 129, c.BlockWidth, c.BlockHeight, c.Format);
    const std::vector<std::uint8_t> out = Scaled(*bitmap, 129, 129);
    for (int y = 0; y < 129; ++y)
      for (int x = 0; x < 129; ++x) {
        ASSERT_EQ(At(out, 129, x, y), BlockColour(x, y)) << x << "," << y;
        ASSERT_EQ(out[(std::size_t(y) * 129 + x) * 4 + 3], 255);
      }
  }
}

// The pixels of a 16-bit picture are read through the palette of their format: 5-bit values widened.
TEST(StretchByArea, DecodesOtherFormatsRowByRow)
{
  TBitmap bitmap(4, 2, pf16bit);
  for (int y = 0; y < 2; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < 4; ++x)
      row[x] = y == 0 ? 0xFFFF : 0x0000;  // white above, black below
  }
  const std::vector<std::uint8_t> out = Scaled(bitmap, 2, 2);
  EXPECT_EQ(At(out, 2, 0, 0), (TPixel{255, 255, 255}));
  EXPECT_EQ(At(out, 2, 1, 1), (TPixel{0, 0, 0}));
}

// A fine pattern averages to grey: sampling would show black or white. Boxes of different sizes (3 and 4
// columns for 7 columns in 2) are each their own mean, rounded to the nearest.
TEST(StretchByArea, AveragesEachBoxRoundedToTheNearest)
{
  TBitmap checker(258, 258, pf24bit);
  for (int y = 0; y < 258; ++y)
    for (int x = 0; x < 258; ++x)
      std::fill_n(checker.ScanLine(y) + 3 * x, 3, std::uint8_t((x + y) % 2 == 0 ? 255 : 0));
  const std::vector<std::uint8_t> grey = Scaled(checker, 129, 129);
  for (int y = 0; y < 129; ++y)
    for (int x = 0; x < 129; ++x)
      ASSERT_EQ(At(grey, 129, x, y), (TPixel{128, 128, 128}));  // (2 * 255 + 2) / 4, rounded

  TBitmap row(7, 1, pf24bit);
  const std::uint8_t values[7] = {0, 0, 1, 10, 20, 30, 41};
  for (int x = 0; x < 7; ++x)
    std::fill_n(row.ScanLine(0) + 3 * x, 3, values[x]);
  const std::vector<std::uint8_t> two = Scaled(row, 2, 1);
  EXPECT_EQ(At(two, 2, 0, 0).G, 0);   // (0 + 0 + 1) / 3 = 0.33
  EXPECT_EQ(At(two, 2, 1, 0).G, 25);  // (10 + 20 + 30 + 41) / 4 = 25.25
}

// Bands of target rows go to the pool's threads: the pixels are the same for one thread and several.
TEST(StretchByArea, SameBytesOnOneThreadAndSeveral)
{
  for (TPixelFormat format : {pf24bit, pf32bit, pf8bit}) {
    SCOPED_TRACE(int(format));
    TBitmap bitmap(3001, 2003, pf24bit);
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
      std::uint8_t* p = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.GetWidth() * 3; ++x)
        p[x] = std::uint8_t(x * 7 + y * 13 + (x * y >> 5));
    }
    bitmap.SetPixelFormat(format);
    std::vector<std::uint8_t> one, several;
    {
      TThreadCountOverride threads(1);
      one = Scaled(bitmap, 129, 129);
    }
    {
      TThreadCountOverride threads(4);
      several = Scaled(bitmap, 129, 129);
    }
    EXPECT_EQ(one, several);
  }
}

TEST(StretchByArea, ShrinksOnlyWherePictureIsAtLeastTheSize)
{
  EXPECT_TRUE(ShrinksByArea(*TBitmap(129, 129, pf24bit).GetImage(), 129, 129));
  EXPECT_TRUE(ShrinksByArea(*TBitmap(8000, 6000, pf32bit).GetImage(), 129, 129));
  EXPECT_FALSE(ShrinksByArea(*TBitmap(2000, 3, pf24bit).GetImage(), 129, 129));
  EXPECT_FALSE(ShrinksByArea(*TBitmap(40, 30, pf24bit).GetImage(), 129, 129));
}
