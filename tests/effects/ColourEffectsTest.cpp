// GrayScale, Sepia and Negative on one-row pictures of every depth they work on; the expected pixels are
// worked out by hand from the weights 117/601/306 and 619/853 (each term shifted right by 10 on its own).

#include <functional>

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"

using namespace EffectsTest;

namespace {

using TApply = std::function<void(TTurboImage&)>;
const TApply kGrayScale = [](TTurboImage& v) { v.GrayScale(); };
const TApply kSepia = [](TTurboImage& v) { v.Sepia(); };
const TApply kNegative = [](TTurboImage& v) { v.Negative(); };

struct TCase {
  const char* Name;
  TApply Apply;
  TPixelFormat In;
  TBytes Row;  // pixel bytes of the one row, in the input format
  TPalette Palette;
  TPixelFormat Out;
  TBytes Expected;  // pixel bytes of the row after the effect, in the output format
};

// 15- and 16-bit words as they lie in a row (little-endian).
TBytes Words(std::initializer_list<std::uint16_t> words)
{
  TBytes bytes;
  for (std::uint16_t w : words)
    Append(bytes, {std::uint8_t(w), std::uint8_t(w >> 8)});
  return bytes;
}

// White, black, grey 128, red, green, blue, (10, 20, 30).
const std::initializer_list<TRGB> kSamples = {kWhite, kBlack, {128, 128, 128}, kRed, kGreen, kBlue, {10, 20, 30}};
// White, red, green, blue, black: exact in 15- and 16-bit words too.
const std::initializer_list<std::uint16_t> kWords565 = {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0000};
const std::initializer_list<std::uint16_t> kWords555 = {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0000};

// Grey levels of the samples: 29 + 149 + 76 = 254 for white; 14 + 75 + 38 = 127 for grey 128; red 76,
// green 149, blue 29; (10, 20, 30): 2 + 11 + 3 = 16.
const std::initializer_list<int> kGreys = {254, 0, 127, 76, 149, 29, 16};
// Sepia of a grey g: red g, green g * 853 >> 10, blue g * 619 >> 10.
const std::initializer_list<TRGB> kSepias = {{254, 211, 153}, kBlack,       {127, 105, 76}, {76, 63, 45},
                                             {149, 124, 90},  {29, 24, 17}, {16, 13, 9}};
const std::initializer_list<TRGB> kNegatives = {kBlack,        kWhite,        {127, 127, 127}, {0, 255, 255},
                                                {255, 0, 255}, {255, 255, 0}, {245, 235, 225}};

TBytes Grey32(std::initializer_list<int> levels)
{
  TBytes bytes;
  for (int v : levels)
    Append(bytes, {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
  return bytes;
}

std::vector<TCase> Cases()
{
  // 8-bit pictures go back to 8 bits through the nearest entry of their own palette.
  const TPalette greyPalette = MakePalette({kBlack, kWhite, {254, 254, 254}, kRed});
  const TPalette sepiaPalette = MakePalette({kBlack, kWhite, {254, 211, 153}, {76, 63, 45}});
  const TPalette negativePalette = MakePalette({kBlack, kWhite, {10, 20, 30}, {245, 235, 225}});
  return {
      {"GrayScale 24", kGrayScale, pf24bit, Bytes24(kSamples), {}, pf24bit, Grey24(kGreys)},
      {"GrayScale 32", kGrayScale, pf32bit, Bytes32(kSamples), {}, pf32bit, Grey32(kGreys)},
      {"GrayScale device", kGrayScale, pfDevice, Bytes32(kSamples), {}, pf32bit, Grey32(kGreys)},
      {"GrayScale 16", kGrayScale, pf16bit, Words(kWords565), {}, pf24bit, Grey24({254, 76, 149, 29, 0})},
      {"GrayScale 15", kGrayScale, pf15bit, Words(kWords555), {}, pf24bit, Grey24({254, 76, 149, 29, 0})},
      // white -> 254 -> entry 2; red -> 76, nearest black; black -> 0; (254, 254, 254) -> 253 -> entry 2.
      {"GrayScale 8", kGrayScale, pf8bit, {1, 3, 0, 2}, greyPalette, pf8bit, {2, 0, 0, 2}},

      {"Sepia 24", kSepia, pf24bit, Bytes24(kSamples), {}, pf24bit, Bytes24(kSepias)},
      {"Sepia 32", kSepia, pf32bit, Bytes32(kSamples), {}, pf32bit, Bytes32(kSepias)},
      {"Sepia device", kSepia, pfDevice, Bytes32(kSamples), {}, pf32bit, Bytes32(kSepias)},
      {"Sepia 16",
       kSepia,
       pf16bit,
       Words(kWords565),
       {},
       pf24bit,
       Bytes24({{254, 211, 153}, {76, 63, 45}, {149, 124, 90}, {29, 24, 17}, kBlack})},
      // white -> (254, 211, 153) = entry 2; (76, 63, 45) -> grey 63 -> (63, 52, 38), nearest entry 3;
      // (254, 211, 153) -> grey 215 -> (215, 179, 129), nearest entry 2.
      {"Sepia 8", kSepia, pf8bit, {1, 0, 3, 2}, sepiaPalette, pf8bit, {2, 0, 3, 2}},

      {"Negative 24", kNegative, pf24bit, Bytes24(kSamples), {}, pf24bit, Bytes24(kNegatives)},
      {"Negative 32", kNegative, pf32bit, Bytes32(kSamples), {}, pf32bit, Bytes32(kNegatives)},
      {"Negative device", kNegative, pfDevice, Bytes32(kSamples), {}, pf32bit, Bytes32(kNegatives)},
      {"Negative 16",
       kNegative,
       pf16bit,
       Words(kWords565),
       {},
       pf24bit,
       Bytes24({kBlack, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, kWhite})},
      {"Negative 15",
       kNegative,
       pf15bit,
       Words(kWords555),
       {},
       pf24bit,
       Bytes24({kBlack, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, kWhite})},
      {"Negative 8", kNegative, pf8bit, {0, 1, 2, 3}, negativePalette, pf8bit, {1, 0, 3, 2}},
  };
}

TEST(ColourEffects, PixelsOfEveryFormat)
{
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const int bytesPerPixel = c.In == pf8bit ? 1 : (c.In == pf15bit || c.In == pf16bit) ? 2 : c.In == pf24bit ? 3 : 4;
    const int width = int(c.Row.size()) / bytesPerPixel;
    TTurboImage view;
    // Two equal rows, so that a fault in row addressing shows.
    Show(view, c.In, width, {c.Row, c.Row}, c.Palette);
    c.Apply(view);
    EXPECT_EQ(FormatOf(view), c.Out);
    EXPECT_EQ(Rows(view, c.Expected.size()), (std::vector<TBytes>{c.Expected, c.Expected}));
    if (c.In == pf8bit) {
      EXPECT_EQ(view.Picture().Bitmap().GetPalette(), c.Palette);
    }
  }
}

// A row of the samples over and over, `times` times.
TBytes Repeat(const TBytes& bytes, int times)
{
  TBytes row;
  for (int i = 0; i < times; ++i)
    row.insert(row.end(), bytes.begin(), bytes.end());
  return row;
}

TEST(ColourEffects, WideRowsGiveEachSampleAtEveryPlace)
{
  // Rows go 16 pixels a step where the processor allows, the rest one by one. The seven samples
  // repeated 19 times put every sample at each of the 16 places of a step and into the tail; 32-bit
  // pictures pass through the wide 32 <-> 24-bit conversions as well.
  constexpr int kTimes = 19;
  const int width = 7 * kTimes;
  struct TWide {
    const char* Name;
    TApply Apply;
    TBytes Expected24;
  };
  const TWide cases[] = {
      {"GrayScale", kGrayScale, Grey24(kGreys)},
      {"Sepia", kSepia, Bytes24(kSepias)},
      {"Negative", kNegative, Bytes24(kNegatives)},
  };
  for (const TWide& c : cases)
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE(testing::Message() << c.Name << " " << int(format));
      TBytes in = format == pf24bit ? Bytes24(kSamples) : Bytes32(kSamples);
      TBytes expected = c.Expected24;
      if (format == pf32bit) {
        expected.clear();
        for (std::size_t i = 0; i < c.Expected24.size(); i += 3)
          Append(expected, {c.Expected24[i], c.Expected24[i + 1], c.Expected24[i + 2], 255});
      }
      TTurboImage view;
      Show(view, format, width, {Repeat(in, kTimes), Repeat(in, kTimes), Repeat(in, kTimes)});
      c.Apply(view);
      const TBytes row = Repeat(expected, kTimes);
      EXPECT_EQ(Rows(view, row.size()), (std::vector<TBytes>{row, row, row}));
    }
}

TEST(ColourEffects, GreyLevelsDropByUpToTwo)
{
  // Level v becomes v, v - 1 or v - 2; applying the effect again lowers it again.
  TTurboImage view;
  Show(view, pf24bit, 6, {Grey24({0, 1, 2, 128, 200, 255})});
  view.GrayScale();
  EXPECT_EQ(Rows(view, 18), (std::vector<TBytes>{Grey24({0, 0, 1, 127, 198, 254})}));
  view.GrayScale();
  EXPECT_EQ(Rows(view, 18), (std::vector<TBytes>{Grey24({0, 0, 0, 125, 197, 253})}));
}

TEST(ColourEffects, ThirtyTwoBitPicturesComeBackOpaque)
{
  // The picture goes through 24 bits, so the fourth byte is the one the platform gives new pixels.
  TTurboImage view;
  Show(view, pf32bit, 2, {Bytes32({{10, 20, 30}, kWhite}, 7)});
  view.Negative();
  EXPECT_EQ(Rows(view, 8), (std::vector<TBytes>{Bytes32({{245, 235, 225}, kBlack}, 255)}));
}

TEST(ColourEffects, NegativeTwiceRestoresEveryPixel)
{
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(int(format));
    const int width = 7, bytesPerPixel = format == pf24bit ? 3 : 4;
    std::vector<TBytes> rows;
    std::uint32_t seed = 12345;
    for (int y = 0; y < 5; ++y) {
      TBytes row;
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          row.push_back(std::uint8_t(seed >> 16));
        }
        if (bytesPerPixel == 4)
          row.push_back(255);
      }
      rows.push_back(row);
    }
    TTurboImage view;
    Show(view, format, width, rows);
    view.Negative();
    EXPECT_NE(Rows(view, rows[0].size()), rows);
    view.Negative();
    EXPECT_EQ(Rows(view, rows[0].size()), rows);
    EXPECT_EQ(FormatOf(view), format);
  }
}

}  // namespace
