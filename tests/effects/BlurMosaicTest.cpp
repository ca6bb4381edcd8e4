// Blur and Mosaic on small pictures with hand-computed results, at 24 and 32 bits and on device bitmaps.

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"
#include "platform/ThreadPool.h"

using namespace EffectsTest;

namespace {

// A picture given as colours, row by row from the top.
using TGrid = std::vector<std::vector<TRGB>>;

std::vector<TBytes> Encode(const TGrid& grid, TPixelFormat format)
{
  std::vector<TBytes> rows;
  for (const auto& line : grid) {
    TBytes row;
    for (const TRGB& p : line) {
      Append(row, {p.B, p.G, p.R});
      if (format != pf24bit)
        row.push_back(255);
    }
    rows.push_back(row);
  }
  return rows;
}

// Runs effect on the picture in each of the three true-colour storages and compares every pixel.
template <typename Effect>
void ExpectEffect(const TGrid& input, const TGrid& expected, Effect effect)
{
  for (TPixelFormat format : {pf24bit, pf32bit, pfDevice}) {
    SCOPED_TRACE(int(format));
    const int width = int(input[0].size());
    TTurboImage view;
    Show(view, format, width, Encode(input, format));
    effect(view);
    const TPixelFormat out = format == pf24bit ? pf24bit : pf32bit;
    EXPECT_EQ(FormatOf(view), out);
    EXPECT_EQ(Rows(view, std::size_t(width) * (out == pf24bit ? 3 : 4)), Encode(expected, out));
  }
}

// Red channel only, the others zero.
TGrid Reds(const std::vector<std::vector<int>>& levels)
{
  TGrid grid;
  for (const auto& line : levels) {
    grid.emplace_back();
    for (int v : line)
      grid.back().push_back(TRGB{std::uint8_t(v), 0, 0});
  }
  return grid;
}

// Every pixel different: pixel (x, y) is (10 * y + x + 1, 100 + x, 200 - y), named by its place.
TRGB Id(int x, int y)
{
  return TRGB{std::uint8_t(10 * y + x + 1), std::uint8_t(100 + x), std::uint8_t(200 - y)};
}

TGrid Numbered(int width, int height)
{
  TGrid grid(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      grid[std::size_t(y)].push_back(Id(x, y));
  return grid;
}

const auto kBlur = [](TTurboImage& v) { v.Blur(); };

TEST(Blur, EdgesCornersAndInteriorRoundDown)
{
  // Red 9x + 36y, green 255 minus that, blue 7. Corners take 4 pixels, edges 6, the inside 9; a
  // mean of x.5 rounds down in red and so rounds the other way in green.
  TGrid input(3);
  TGrid expected(3);
  const int red[3][4] = {{22, 27, 36, 40}, {40, 45, 54, 58}, {58, 63, 72, 76}};
  const int green[3][4] = {{232, 228, 219, 214}, {214, 210, 201, 196}, {196, 192, 183, 178}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const int v = 9 * x + 36 * y;
      input[std::size_t(y)].push_back(TRGB{std::uint8_t(v), std::uint8_t(255 - v), 7});
      expected[std::size_t(y)].push_back(TRGB{std::uint8_t(red[y][x]), std::uint8_t(green[y][x]), 7});
    }
  ExpectEffect(input, expected, kBlur);
}

TEST(Blur, LoneWhitePixelSpreadsAsTwentyEight)
{
  std::vector<std::vector<int>> in(5, std::vector<int>(5, 0));
  in[2][2] = 255;
  ExpectEffect(Reds(in),
               Reds({{0, 0, 0, 0, 0}, {0, 28, 28, 28, 0}, {0, 28, 28, 28, 0}, {0, 28, 28, 28, 0}, {0, 0, 0, 0, 0}}),
               kBlur);
}

TEST(Blur, LoneWhitePixelsOnEveryRowOfATallPicture)
{
  // Blur works in place in blocks of rows, on several threads: every row's neighbours must still be
  // unblurred when it is computed, whichever block or thread they belong to. Row y (1 to height - 2) has
  // one white pixel at column 3y - 1, so no two 3 x 3 blocks around them touch: each spreads as 255 / 9
  // = 28 around itself, and as 255 / 6 = 42 into the top and bottom rows, which have no row beyond them.
  constexpr int kHeight = 300;
  constexpr int kWidth = 3 * kHeight;
  std::vector<std::vector<int>> in(kHeight, std::vector<int>(kWidth, 0));
  std::vector<std::vector<int>> expected = in;
  for (int y = 1; y + 1 < kHeight; ++y) {
    in[std::size_t(y)][std::size_t(3 * y - 1)] = 255;
    for (int yy = y - 1; yy <= y + 1; ++yy)
      for (int xx = 3 * y - 2; xx <= 3 * y; ++xx)
        expected[std::size_t(yy)][std::size_t(xx)] = yy == 0 || yy == kHeight - 1 ? 42 : 28;
  }
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TThreadCountOverride count(threads);
    ExpectEffect(Reds(in), Reds(expected), kBlur);
  }
}

TEST(Blur, FlatTinyAndThinPictures)
{
  const TRGB c{10, 20, 30};
  ExpectEffect({{c, c, c, c}, {c, c, c, c}, {c, c, c, c}}, {{c, c, c, c}, {c, c, c, c}, {c, c, c, c}}, kBlur);
  ExpectEffect({{c}}, {{c}}, kBlur);
  // One pixel wide: counts 2, 3, 2. One pixel high: the same along the row.
  ExpectEffect(Reds({{0}, {30}, {90}}), Reds({{15}, {40}, {60}}), kBlur);
  ExpectEffect(Reds({{0, 30, 90}}), Reds({{15, 40, 60}}), kBlur);
  // Two by two: every pixel is a corner and takes the mean of all four.
  ExpectEffect(Reds({{0, 10}, {20, 31}}), Reds({{15, 15}, {15, 15}}), kBlur);
}

// Rows are worked 16 bytes at a time with the pixels beside them taken from the neighbouring chunks: widths
// on both sides of the 32-byte rows that take that path and of its chunk boundaries, noisy levels with
// runs of 255 (the largest sums) in every channel, against the mean of each pixel's neighbours worked
// out one by one.
TEST(Blur, NoisyPicturesOfManyWidthsMatchTheMeanOfEachNeighbourhood)
{
  std::uint32_t seed = 12345;
  for (int width : {2, 10, 11, 12, 16, 17, 21, 22, 37, 100}) {
    for (int height : {1, 2, 3, 6}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height);
      TGrid input(static_cast<std::size_t>(height), std::vector<TRGB>(static_cast<std::size_t>(width)));
      for (auto& line : input)
        for (TRGB& p : line) {
          seed = seed * 1664525u + 1013904223u;
          const bool white = (seed >> 28) < 6;
          p = white ? TRGB{255, 255, 255}
                    : TRGB{std::uint8_t(seed >> 8), std::uint8_t(seed >> 16), std::uint8_t(seed >> 24)};
        }
      TGrid expected = input;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          unsigned r = 0, g = 0, b = 0, count = 0;
          for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy)
            for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
              const TRGB& p = input[std::size_t(yy)][std::size_t(xx)];
              r += p.R, g += p.G, b += p.B, ++count;
            }
          expected[std::size_t(y)][std::size_t(x)] =
              TRGB{std::uint8_t(r / count), std::uint8_t(g / count), std::uint8_t(b / count)};
        }
      ExpectEffect(input, expected, kBlur);
    }
  }
}

TEST(Blur, EightBitPictureReturnsThroughItsPalette)
{
  const TPalette palette = MakePalette({kBlack, kWhite, {28, 28, 28}, {63, 63, 63}});
  std::vector<TBytes> rows(5, TBytes(5, 0));
  rows[2][2] = 1;
  TTurboImage view;
  Show(view, pf8bit, 5, rows, palette);
  view.Blur();
  EXPECT_EQ(FormatOf(view), pf8bit);
  EXPECT_EQ(view.Picture().Bitmap().GetPalette(), palette);
  EXPECT_EQ(Rows(view, 5),
            (std::vector<TBytes>{{0, 0, 0, 0, 0}, {0, 2, 2, 2, 0}, {0, 2, 2, 2, 0}, {0, 2, 2, 2, 0}, {0, 0, 0, 0, 0}}));
}

TEST(Blur, SixteenBitPictureEndsAtTwentyFourBits)
{
  // A red word (0xF800) beside black: both pixels take the mean of the two.
  TTurboImage view;
  Show(view, pf16bit, 2, {{0x00, 0xF8, 0x00, 0x00}});
  view.Blur();
  EXPECT_EQ(FormatOf(view), pf24bit);
  EXPECT_EQ(Rows(view, 6), (std::vector<TBytes>{Bytes24({{127, 0, 0}, {127, 0, 0}})}));
}

const auto Mosaic = [](int size) { return [size](TTurboImage& v) { v.Mosaic(size); }; };

TEST(Mosaic, CellSizeTwoOnThreeByThree)
{
  // The 2 x 2 cell takes (1, 1); column 2 takes (2, 0); row 2 takes (0, 2); (2, 2) keeps its colour.
  ExpectEffect(Numbered(3, 3),
               {{Id(1, 1), Id(1, 1), Id(2, 0)}, {Id(1, 1), Id(1, 1), Id(2, 0)}, {Id(0, 2), Id(0, 2), Id(2, 2)}},
               Mosaic(2));
}

TEST(Mosaic, CellSizeFourOnFiveByFive)
{
  // The 4 x 4 cell takes (2, 2); the column cell at x = 4 takes (4, 0); the bottom row cells take
  // (0, 4) and (4, 4).
  const TRGB a = Id(2, 2), b = Id(4, 0), c = Id(0, 4), d = Id(4, 4);
  ExpectEffect(Numbered(5, 5), {{a, a, a, a, b}, {a, a, a, a, b}, {a, a, a, a, b}, {a, a, a, a, b}, {c, c, c, c, d}},
               Mosaic(4));
}

TEST(Mosaic, SampleOutsideInOnlyOneDirectionTakesTopLeft)
{
  // 6 x 3, size 4: the sample rows 2 lie inside, but for the right cell (x0 = 4) column 6 does not:
  // it takes (4, 0). The left cell takes (2, 2).
  const TRGB a = Id(2, 2), b = Id(4, 0);
  ExpectEffect(Numbered(6, 3), {{a, a, a, a, b, b}, {a, a, a, a, b, b}, {a, a, a, a, b, b}}, Mosaic(4));
}

TEST(Mosaic, NarrowRightCellWithItsSamplePointInside)
{
  // 7 x 3, size 4: the right cell (x0 = 4) is three pixels wide and its sample point (6, 2) exists.
  const TRGB a = Id(2, 2), b = Id(6, 2);
  ExpectEffect(Numbered(7, 3), {{a, a, a, a, b, b, b}, {a, a, a, a, b, b, b}, {a, a, a, a, b, b, b}}, Mosaic(4));
}

TEST(Mosaic, OddCellSize)
{
  // 5 x 4, size 3 (half 1): (1, 1) and (4, 1) above; the one-row band below takes (0, 3) and (3, 3).
  const TRGB a = Id(1, 1), b = Id(4, 1), c = Id(0, 3), d = Id(3, 3);
  ExpectEffect(Numbered(5, 4), {{a, a, a, b, b}, {a, a, a, b, b}, {a, a, a, b, b}, {c, c, c, d, d}}, Mosaic(3));
}

TEST(Mosaic, LargestCellSize)
{
  // Size 50 on 3 x 2: the sample point (25, 25) lies outside, so the top-left pixel fills everything.
  const TRGB a = Id(0, 0);
  ExpectEffect(Numbered(3, 2), {{a, a, a}, {a, a, a}}, Mosaic(50));
  // On 60 x 52 the first cell takes (25, 25), the narrow right cell (50, 0), the short bottom cells
  // (0, 50) and (50, 50).
  TTurboImage view;
  TGrid input(52);
  for (int y = 0; y < 52; ++y)
    for (int x = 0; x < 60; ++x)
      input[std::size_t(y)].push_back(TRGB{std::uint8_t(x), std::uint8_t(y), 9});
  Show(view, pf24bit, 60, Encode(input, pf24bit));
  view.Mosaic(50);
  const auto rows = Rows(view, 180);
  auto at = [&](int x, int y) {
    const TBytes& row = rows[std::size_t(y)];
    return std::vector<int>{row[std::size_t(3 * x + 2)], row[std::size_t(3 * x + 1)], row[std::size_t(3 * x)]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{25, 25, 9}));
  EXPECT_EQ(at(49, 49), (std::vector<int>{25, 25, 9}));
  EXPECT_EQ(at(50, 0), (std::vector<int>{50, 0, 9}));
  EXPECT_EQ(at(59, 49), (std::vector<int>{50, 0, 9}));
  EXPECT_EQ(at(0, 50), (std::vector<int>{0, 50, 9}));
  EXPECT_EQ(at(49, 51), (std::vector<int>{0, 50, 9}));
  EXPECT_EQ(at(50, 50), (std::vector<int>{50, 50, 9}));
  EXPECT_EQ(at(59, 51), (std::vector<int>{50, 50, 9}));
}

}  // namespace
