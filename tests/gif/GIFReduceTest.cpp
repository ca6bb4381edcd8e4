// Colour reduction, colour lookups and dither engines. Expected indices of the dither cases were worked
// out by hand from each engine's kernel (see the comments); the grey lookup makes the wanted colour
// visible in the index.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/reduce/GIFDither.h"
#include "gif/reduce/GIFReduce.h"
#include "gif/GIFTexts.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace {

struct TRGBColor {
  int R, G, B;
};

std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::vector<TRGBColor>& pixels,
                                    TPixelFormat format = pf24bit)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, pf24bit);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TRGBColor& c = pixels[std::size_t(y * width + x)];
      row[3 * x] = std::uint8_t(c.B);
      row[3 * x + 1] = std::uint8_t(c.G);
      row[3 * x + 2] = std::uint8_t(c.R);
    }
  }
  if (format != pf24bit)
    bitmap->SetPixelFormat(format);
  return bitmap;
}

std::unique_ptr<TBitmap> Uniform(int width, int height, TRGBColor c)
{
  return MakeBitmap(width, height, std::vector<TRGBColor>(std::size_t(width * height), c));
}

std::vector<int> Indices(TBitmap& bitmap)
{
  EXPECT_EQ(bitmap.GetPixelFormat(), pf8bit);
  std::vector<int> result;
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    for (int x = 0; x < bitmap.GetWidth(); ++x)
      result.push_back(bitmap.ScanLine(y)[x]);
  return result;
}

TPaletteEntry Entry(int r, int g, int b, int flags = 0)
{
  return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(flags)};
}

}  // namespace

// --- lookups -------------------------------------------------------------------------------------

TEST(GIFLookup, WebCubeLevels)
{
  TNetscapeColorLookup lookup{TPalette()};
  EXPECT_EQ(lookup.GetColorCount(), 216);
  struct TCase {
    int R, G, B, Index, ChosenR, ChosenG, ChosenB;
  };
  const TCase cases[] = {
      {47, 48, 0, 6, 0, 51, 0},                            // 47 -> level 0, 48 -> level 1
      {251, 252, 255, 36 * 4 + 6 * 5 + 5, 204, 255, 255},  // 251 -> 4, 252 -> 5
      {128, 128, 128, 86, 102, 102, 102},
      {98, 99, 149, 36 * 1 + 6 * 2 + 2, 51, 102, 102},
      {150, 200, 201, 36 * 3 + 6 * 3 + 4, 153, 153, 204},
  };
  for (const TCase& c : cases) {
    TChosenColor chosen;
    EXPECT_EQ(lookup.Match(c.R, c.G, c.B, chosen), c.Index) << c.R << "," << c.G << "," << c.B;
    EXPECT_EQ(chosen.Red, c.ChosenR);
    EXPECT_EQ(chosen.Green, c.ChosenG);
    EXPECT_EQ(chosen.Blue, c.ChosenB);
  }
}

TEST(GIFLookup, MonochromeAndGrey)
{
  TMonochromeLookup mono{TPalette()};
  TGrayScaleLookup grey{TPalette()};
  TChosenColor chosen;
  EXPECT_EQ(mono.GetColorCount(), 2);
  EXPECT_EQ(mono.Match(128, 127, 127, chosen), 1);  // 32589 > 32512
  EXPECT_EQ(chosen.Red, 255);
  EXPECT_EQ(mono.Match(127, 127, 127, chosen), 0);  // exactly 32512
  EXPECT_EQ(chosen.Blue, 0);
  EXPECT_EQ(grey.GetColorCount(), 256);
  EXPECT_EQ(grey.Match(255, 255, 255, chosen), 255);
  EXPECT_EQ(grey.Match(0, 0, 255, chosen), 28);
  EXPECT_EQ(chosen.Green, 28);
}

TEST(GIFLookup, CachedNearestCityBlock)
{
  TFastColorLookup lookup{TPalette({Entry(0, 0, 0), Entry(255, 255, 255)})};
  EXPECT_EQ(lookup.GetColorCount(), 2);
  TChosenColor chosen;
  EXPECT_EQ(lookup.Match(10, 10, 10, chosen), 0);
  EXPECT_EQ(lookup.Match(200, 200, 200, chosen), 1);
  EXPECT_EQ(chosen.Red, 255);
  // 383 to black against 382 to white.
  EXPECT_EQ(lookup.Match(127, 128, 128, chosen), 1);
  // Same 5-5-5 cell, nearer to black (376 against 389), but the cell already answers white.
  EXPECT_EQ(lookup.Match(120, 128, 128, chosen), 1);
  // A fresh lookup asked the second colour first answers black.
  TFastColorLookup fresh{TPalette({Entry(0, 0, 0), Entry(255, 255, 255)})};
  EXPECT_EQ(fresh.Match(120, 128, 128, chosen), 0);
}

TEST(GIFLookup, CachedNearestTiesAndCellOwners)
{
  // Two entries at the same distance: the lower index wins. Two entries in one cell: the first owns it.
  TFastColorLookup lookup{TPalette({Entry(100, 0, 0), Entry(0, 100, 0), Entry(2, 100, 0)})};
  TChosenColor chosen;
  EXPECT_EQ(lookup.Match(0, 0, 200, chosen), 0);  // 300, 300, 302
  EXPECT_EQ(lookup.Match(3, 101, 1, chosen), 1);
  EXPECT_EQ(chosen.Red, 0);
}

TEST(GIFLookup, PlatformNearest)
{
  TSlowColorLookup empty{TPalette()};
  EXPECT_EQ(empty.GetColorCount(), 0);
  TSlowColorLookup lookup{TPalette({Entry(0, 0, 0), Entry(250, 0, 0), Entry(0, 0, 250)})};
  EXPECT_EQ(lookup.GetColorCount(), 3);
  TChosenColor chosen;
  EXPECT_EQ(lookup.Match(200, 10, 60, chosen), 1);
  EXPECT_EQ(chosen.Red, 250);
}

// --- engines -------------------------------------------------------------------------------------

TEST(GIFDither, PlainEngineSingleColumnWalk)
{
  TGrayScaleLookup lookup{TPalette()};
  TDitherEngine engine(1, lookup);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(engine.GetX(), 0);
    EXPECT_EQ(engine.GetStep(), row % 2 == 0 ? 1 : -1);
    EXPECT_EQ(engine.DitherPixel(10, 10, 10), 10);
    EXPECT_EQ(engine.GetX(), row % 2 == 0 ? 1 : -1);
    engine.EndRow();
  }
  TDitherEngine wide(5, lookup);
  wide.EndRow();
  EXPECT_EQ(wide.GetX(), 4);
}

TEST(GIFDither, EnginesWorkedByHand)
{
  // Grey lookup: index = (77 r + 150 g + 29 b) >> 8. Pure red inputs keep green and blue at 0 (their errors
  // are never positive), so the index shows the red value wanted after diffusion.
  struct TCase {
    const char* Name;
    TDitherMode Mode;
    int Width;
    int Height;
    TRGBColor Colour;
    std::vector<int> Expected;
  };
  const TCase cases[] = {
      // Row 0: 100 -> 30 (e 70); 100 + (560 + 21) div 42 = 113 -> 33; 100 + 941 div 42 = 122 -> 36.
      // Row 1 (right to left) collects 1052, 1264, 1148: 127 -> 38, then 147 -> 44, 153 -> 46.
      {"Stucki", dmStucki, 3, 2, {100, 0, 0}, {30, 33, 36, 46, 44, 38}},
      // 100 -> 30; 111 -> 33; 119 -> 35; row 1 has 830, 1006, 872: 127 -> 38, 145 -> 43, 150 -> 45.
      {"Sierra", dmSierra, 3, 2, {100, 0, 0}, {30, 33, 35, 45, 43, 38}},
      // 100 -> 30; 110 -> 33; 119 -> 35; row 1 has 1127, 1309, 1183: 125 -> 37, 140 -> 42, 147 -> 44.
      {"JaJuNi", dmJaJuNI, 3, 2, {100, 0, 0}, {30, 33, 35, 44, 42, 37}},
      // 100 -> 30; the +1 neighbour gets nothing in row 0, so 100 -> 30; 111 -> 33;
      // row 1 has 1820, 4128, 2100: 111 -> 33, 121 -> 36, then 122 -> 36.
      {"SteveArche", dmSteveArche, 3, 2, {100, 0, 0}, {30, 30, 33, 36, 36, 33}},
      // 100 -> 30; 118 -> 35; 130 -> 39; row 1 has 1074, 1308, 1200: 138 -> 41, 165 -> 49, 175 -> 52.
      {"Burkes", dmBurkes, 3, 2, {100, 0, 0}, {30, 35, 39, 52, 49, 41}},
      // (100, 50, 20) -> 61, errors (39, -11, -41). Pixel 1: (117, 46, 3) -> 62 (green 50 + (-69 div 16)
      // truncates to -4). Row 1 right to left: pixel 1 reads an untouched slot (61); pixel 0 reads the slot
      // that EndRow filled: (137, 40, 0) -> 64.
      {"FloydSteinberg", dmFloydSteinberg, 2, 2, {100, 50, 20}, {61, 62, 64, 61}},
      // One column: rows 0 and 1 give 61, row 2 reads 3e of row 0: (107, 49, 13) -> 62.
      {"FloydSteinberg column", dmFloydSteinberg, 1, 3, {100, 50, 20}, {61, 61, 62}},
  };
  for (const TCase& c : cases) {
    auto source = Uniform(c.Width, c.Height, c.Colour);
    auto result = ReduceColors(*source, rmGrayScale, c.Mode, 8, nullptr);
    EXPECT_EQ(Indices(*result), c.Expected) << c.Name;
  }
}

namespace {

// A lookup that makes the error a pixel received visible: it takes the wanted colour as chosen (no error of
// its own) and answers with the wanted red as the index. Only a red of 200 or more is answered with black:
// such a probe pixel spreads an error of its whole red over the kernel.
class TProbeLookup final : public TColorLookup {
public:
  TProbeLookup() : TColorLookup(TPalette()) { FColorCount = 256; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override
  {
    chosen = {red >= 200 ? 0 : red, green, blue};
    return red;
  }
};

using TGrid = std::vector<std::vector<int>>;

// Walks a black picture in the engine's calling order, with red 200 at the probe pixels (x, y); returns the
// indices row by row.
TGrid Walk(TDitherEngine& engine, int width, int height, const std::vector<std::pair<int, int>>& probes)
{
  TGrid out(std::size_t(height), std::vector<int>(std::size_t(width), -1));
  for (int y = 0; y < height; ++y) {
    for (int x = engine.GetX(); x >= 0 && x < width; x = engine.GetX()) {
      const bool probe = std::find(probes.begin(), probes.end(), std::pair{x, y}) != probes.end();
      out[std::size_t(y)][std::size_t(x)] = engine.DitherPixel(probe ? 200 : 0, 0, 0);
    }
    engine.EndRow();
  }
  return out;
}

std::unique_ptr<TDitherEngine> MakeEngine(TDitherMode mode, int width, TColorLookup& lookup)
{
  switch (mode) {
  case dmStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
  case dmSierra: return std::make_unique<TSierraDitherer>(width, lookup);
  case dmJaJuNI: return std::make_unique<TJaJuNiDitherer>(width, lookup);
  case dmSteveArche: return std::make_unique<TSteveArcheDitherer>(width, lookup);
  case dmBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
  case dmFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
  case dmNearest: break;
  }
  return std::make_unique<TDitherEngine>(width, lookup);
}

}  // namespace

TEST(GIFDither, WholeKernelsFromOneProbe)
{
  // One probe at column 3 of the first row (left to right) of a 7 × 4 picture, wide and tall enough for
  // every offset (±3) and every row below (three). Each pixel the kernel reaches shows
  // (200 × weight + divisor div 2) div divisor, worked out by hand per weight:
  // Stucki /42: 8 → 38, 4 → 19, 2 → 10, 1 → 5. Sierra /32: 5 → 31, 4 → 25, 3 → 19, 2 → 13.
  // JaJuNi /48: 7 → 29, 5 → 21, 3 → 13, 1 → 4. Steve Arche /200: each weight itself. Burkes /32: 8 → 50,
  // 4 → 25, 2 → 13.
  struct TCase {
    const char* Name;
    TDitherMode Mode;
    TGrid Expected;
  };
  const TCase cases[] = {
      {"Stucki",
       dmStucki,
       {{0, 0, 0, 200, 38, 19, 0}, {0, 10, 19, 38, 19, 10, 0}, {0, 5, 10, 19, 10, 5, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"Sierra",
       dmSierra,
       {{0, 0, 0, 200, 31, 19, 0}, {0, 13, 25, 31, 25, 13, 0}, {0, 0, 13, 19, 13, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"JaJuNi",
       dmJaJuNI,
       {{0, 0, 0, 200, 29, 21, 0}, {0, 13, 21, 29, 21, 13, 0}, {0, 4, 13, 21, 13, 4, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"SteveArche",
       dmSteveArche,
       {{0, 0, 0, 200, 0, 32, 0}, {12, 0, 26, 0, 30, 0, 16}, {0, 12, 0, 26, 0, 12, 0}, {5, 0, 12, 0, 12, 0, 5}}},
      {"Burkes",
       dmBurkes,
       {{0, 0, 0, 200, 50, 25, 0}, {0, 13, 25, 50, 25, 13, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"Nearest",
       dmNearest,
       {{0, 0, 0, 200, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProbeLookup lookup;
    EXPECT_EQ(Walk(*MakeEngine(c.Mode, 7, lookup), 7, 4, {{3, 0}}), c.Expected);
    // The same probe in the second row, walked right to left: the kernel lands mirrored, one row lower.
    TGrid mirrored(1, std::vector<int>(7, 0));
    for (const std::vector<int>& row : c.Expected)
      mirrored.emplace_back(row.rbegin(), row.rend());
    TProbeLookup lookup2;
    EXPECT_EQ(Walk(*MakeEngine(c.Mode, 7, lookup2), 7, 5, {{3, 1}}), mirrored);
  }
}

TEST(GIFDither, FloydSteinbergCarriesItsSharesToTheRowBelow)
{
  // Probes at columns 2 and 3 of the first row of a 7 × 2 picture, by hand (/16, bias 8):
  // column 2: e 200; Carry 1400; slot 2 = 3·200 = 600; BelowBehind 1000, Below 200.
  // column 3: 200 + 1408 div 16 = 288, clamped to 255, e 255; Carry 1785; slot 3 = 1000 + 765 = 1765;
  //   BelowBehind = 200 + 1275 = 1475.
  // column 4: 1793 div 16 = 112 (no error of its own, so the slot and the shares stay); 5 and 6: 0.
  // The end of the row puts BelowBehind into slot 7. Row 2 runs right to left, column x reading slot x + 2:
  // column 5 reads 1475 → 92, column 1 reads 1765 → 110, column 0 reads 600 → 38.
  TProbeLookup lookup;
  TFloydSteinbergDitherer engine(7, lookup);
  EXPECT_EQ(Walk(engine, 7, 2, {{2, 0}, {3, 0}}), (TGrid{{0, 0, 200, 255, 112, 0, 0}, {38, 110, 0, 0, 0, 92, 0}}));
}

TEST(GIFDither, FloydSteinbergOnAColourThePaletteHolds)
{
  auto source = Uniform(7, 5, {51, 102, 153});
  auto result = ReduceColors(*source, rmNetscape, dmFloydSteinberg, 8, nullptr);
  EXPECT_EQ(Indices(*result), std::vector<int>(35, 36 + 12 + 3));
}

// --- ReduceColors --------------------------------------------------------------------------------

TEST(GIFReduce, WebPaletteNearest)
{
  auto source = MakeBitmap(2, 2, {{0, 0, 0}, {255, 255, 255}, {47, 47, 48}, {250, 252, 253}}, pf32bit);
  auto result = ReduceColors(*source, rmNetscape, dmNearest, 8, nullptr);
  EXPECT_EQ(Indices(*result), (std::vector<int>{0, 215, 1, 179}));
  const TPalette palette = result->GetPalette();
  ASSERT_EQ(palette.Count(), 256);
  EXPECT_EQ(palette[179], Entry(204, 255, 255));
  EXPECT_EQ(palette[215], Entry(255, 255, 255));
  for (int i = 216; i < 256; ++i)
    EXPECT_EQ(palette[i], Entry(0, 0, 0)) << i;
  // The source was brought to 24 bits per pixel on the way; its pixels are unchanged.
  EXPECT_EQ(source->GetPixelFormat(), pf24bit);
  EXPECT_EQ(source->Canvas().GetPixel(1, 1), RGB(250, 252, 253));
}

TEST(GIFReduce, WebTableMatchesTheLookup)
{
  std::mt19937 random(3);
  std::vector<TRGBColor> pixels(64 * 9);
  for (auto& p : pixels)
    p = {int(random() % 256), int(random() % 256), int(random() % 256)};
  auto source = MakeBitmap(64, 9, pixels);
  auto result = ReduceColors(*source, rmNetscape, dmNearest, 8, nullptr);
  const std::vector<int> indices = Indices(*result);
  TNetscapeColorLookup lookup{TPalette()};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    TChosenColor chosen;
    ASSERT_EQ(indices[i], lookup.Match(pixels[i].R, pixels[i].G, pixels[i].B, chosen)) << i;
  }
}

TEST(GIFReduce, LargeSourceGivesTheSameOutput)
{
  auto source = Uniform(800, 700, {255, 250, 10});
  auto result = ReduceColors(*source, rmNetscape, dmNearest, 8, nullptr);
  ASSERT_EQ(result->GetWidth(), 800);
  ASSERT_EQ(result->GetHeight(), 700);
  EXPECT_EQ(result->GetPixelFormat(), pf8bit);
  for (int y : {0, 350, 699})
    for (int x : {0, 401, 799})
      EXPECT_EQ(result->ScanLine(y)[x], 204);
  EXPECT_EQ(result->GetPalette()[204], Entry(255, 204, 0));
}

TEST(GIFReduce, FixedPalettes)
{
  const TPalette web = WebPalette();
  ASSERT_EQ(web.Count(), 216);
  EXPECT_EQ(web[36 * 1 + 6 * 2 + 3], Entry(51, 102, 153));
  const TPalette ramp = GrayRampPalette();
  ASSERT_EQ(ramp.Count(), 256);
  EXPECT_EQ(ramp[77], Entry(77, 77, 77, 4));
  EXPECT_EQ(BlackWhitePalette(), TPalette({Entry(0, 0, 0, 4), Entry(255, 255, 255, 4)}));
  EXPECT_EQ(FourGrayPalette(),
            TPalette({Entry(0, 0, 0, 4), Entry(128, 128, 128, 4), Entry(192, 192, 192, 4), Entry(255, 255, 255, 4)}));
  EXPECT_EQ(SystemHalftonePalette(), HalftonePalette());
}

TEST(GIFReduce, FixedPaletteReductions)
{
  struct TCase {
    const char* Name;
    TColorReduction Reduction;
    TRGBColor Colour;
    int Index;
  };
  const TPalette& statics = DefaultPalette();
  const TRGBColor static7 = {statics[7].peRed, statics[7].peGreen, statics[7].peBlue};
  const TCase cases[] = {
      {"grey ramp", rmGrayScale, {0, 0, 255}, 28},
      {"monochrome", rmMonochrome, {128, 127, 127}, 1},
      {"four greys", rmWindowsGray, {180, 180, 180}, 2},
      {"default 20", rmWindows20, static7, 7},
      {"halftone", rmWindows256, {51, 102, 153}, 10 + 36 + 12 + 3},
  };
  for (const TCase& c : cases) {
    auto source = Uniform(3, 2, c.Colour);
    auto result = ReduceColors(*source, c.Reduction, dmNearest, 8, nullptr);
    EXPECT_EQ(Indices(*result), std::vector<int>(6, c.Index)) << c.Name;
    EXPECT_EQ(result->GetPalette().Count(), 256) << c.Name;
  }
}

TEST(GIFReduce, CallersPalette)
{
  const TPalette custom({Entry(10, 10, 10), Entry(200, 30, 30)});
  auto source = MakeBitmap(2, 1, {{190, 40, 20}, {0, 0, 0}});
  auto result = ReduceColors(*source, rmPalette, dmNearest, 8, &custom);
  EXPECT_EQ(Indices(*result), (std::vector<int>{1, 0}));
  EXPECT_EQ(result->GetPalette()[1], Entry(200, 30, 30));
  EXPECT_EQ(result->GetPalette()[2], Entry(0, 0, 0));

  // Without a palette the lookup has no colours: an empty bitmap.
  auto none = ReduceColors(*source, rmPalette, dmNearest, 8, nullptr);
  EXPECT_TRUE(none->GetEmpty());
}

TEST(GIFReduce, NoneIsA24BitCopy)
{
  auto source = MakeBitmap(2, 1, {{1, 2, 3}, {4, 5, 6}}, pf32bit);
  auto result = ReduceColors(*source, rmNone, dmFloydSteinberg, 8, nullptr);
  EXPECT_EQ(result->GetPixelFormat(), pf24bit);
  EXPECT_EQ(source->GetPixelFormat(), pf32bit);
  EXPECT_EQ(result->Canvas().GetPixel(1, 0), RGB(4, 5, 6));
}

TEST(GIFReduce, EmptySourceIsRefused)
{
  TBitmap source(0, 5, pf24bit);
  try {
    ReduceColors(source, rmNetscape, dmNearest, 8, nullptr);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid image dimensions");
  }
}

// --- octree --------------------------------------------------------------------------------------

TEST(GIFQuantize, NineColoursIntoEight)
{
  // The eight cube corners, then (1, 0, 0), which shares black's path down to level 7. Nine leaves: the
  // level-7 nodes are folded newest first (one child each, no gain) until black's, which holds two.
  const std::vector<TRGBColor> pixels = {{255, 255, 255}, {0, 0, 255},   {0, 255, 0},   {0, 0, 0}, {255, 0, 0},
                                         {255, 0, 255},   {0, 255, 255}, {255, 255, 0}, {1, 0, 0}};
  auto source = MakeBitmap(9, 1, pixels);
  const TPalette palette = QuantizedPaletteOfBitmap(*source, 8, 8, false);
  // Depth first, children in index order (red bit 4, green bit 2, blue bit 1); black and (1, 0, 0)
  // average to (0, 0, 0).
  EXPECT_EQ(palette, TPalette({Entry(0, 0, 0), Entry(0, 0, 255), Entry(0, 255, 0), Entry(0, 255, 255), Entry(255, 0, 0),
                               Entry(255, 0, 255), Entry(255, 255, 0), Entry(255, 255, 255)}));

  auto again = MakeBitmap(9, 1, pixels);
  auto result = ReduceColors(*again, rmQuantize, dmNearest, 3, nullptr);
  EXPECT_EQ(Indices(*result), (std::vector<int>{7, 1, 2, 0, 4, 5, 3, 6, 0}));
}

TEST(GIFQuantize, AveragesTruncate)
{
  // Two colours that meet in one leaf after folding: (10 + 13) div 2 = 11.
  auto source = MakeBitmap(3, 1, {{10, 20, 30}, {13, 21, 33}, {200, 200, 200}});
  const TPalette palette = QuantizedPaletteOfBitmap(*source, 2, 8, false);
  EXPECT_EQ(palette, TPalette({Entry(11, 20, 31), Entry(200, 200, 200)}));
}

TEST(GIFQuantize, SingleColour)
{
  auto source = Uniform(4, 4, {12, 34, 56});
  auto result = ReduceColors(*source, rmQuantize, dmNearest, 3, nullptr);
  EXPECT_EQ(Indices(*result), std::vector<int>(16, 0));
  const TPalette palette = result->GetPalette();
  EXPECT_EQ(palette[0], Entry(12, 34, 56));
  for (int i = 1; i < 256; ++i)
    EXPECT_EQ(palette[i], Entry(0, 0, 0)) << i;
}

TEST(GIFQuantize, WindowsColoursAroundTheQuantizedOnes)
{
  auto source = MakeBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}});
  const TPalette palette = QuantizedPaletteOfBitmap(*source, 256, 8, true);
  ASSERT_EQ(palette.Count(), 256);
  const TPalette& statics = DefaultPalette();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(palette[i], statics[i]) << i;
    EXPECT_EQ(palette[246 + i], statics[10 + i]) << i;
  }
  EXPECT_EQ(palette[10], Entry(10, 20, 30));
  EXPECT_EQ(palette[11], Entry(200, 100, 50));
  EXPECT_EQ(palette[12], Entry(0, 0, 0));
  EXPECT_EQ(palette[245], Entry(0, 0, 0));

  auto again = MakeBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}});
  auto result = ReduceColors(*again, rmQuantizeWindows, dmNearest, 8, nullptr);
  EXPECT_EQ(Indices(*result), (std::vector<int>{10, 11}));
}

TEST(GIFQuantize, ManyBitmaps)
{
  try {
    CreateOptimizedPaletteFromManyBitmaps(nullptr, 8, 8, false);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid bitmap list");
  }
  std::vector<TBitmap*> empty;
  EXPECT_THROW(CreateOptimizedPaletteFromManyBitmaps(&empty, 8, 8, false), GIFException);

  auto first = Uniform(2, 2, {0, 0, 255});
  auto second = MakeBitmap(1, 1, {{255, 0, 0}}, pf32bit);
  std::vector<TBitmap*> list = {first.get(), second.get()};
  const TPalette palette = CreateOptimizedPaletteFromManyBitmaps(&list, 4, 8, false);
  EXPECT_EQ(palette, TPalette({Entry(0, 0, 255), Entry(255, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0)}));
  EXPECT_EQ(second->GetPixelFormat(), pf24bit);
}
