// Reverse at every depth: pixel values move unchanged, the palette stays, bits outside the pixels of a
// packed row are not taken from the source.

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"

using namespace EffectsTest;

namespace {

struct TCase {
  const char* Name;
  TPixelFormat Format;
  int Width;
  std::vector<TBytes> Rows;
  std::vector<TBytes> Expected;
  TPixelFormat Out;
};

std::vector<TCase> Cases()
{
  return {
      // 1, 0, 1, 1, 0 then three set padding bits -> 0, 1, 1, 0, 1 and clear padding.
      {"1 bit", pf1bit, 5, {{0xB7}, {0x80}}, {{0x68}, {0x08}}, pf1bit},
      // Nine pixels: the second byte holds pixel 8 and padding.
      {"1 bit, two bytes", pf1bit, 9, {{0x80, 0x7F}}, {{0x00, 0x80}}, pf1bit},
      // 1, 2, 3, 4, 5 and a set padding half -> 5, 4, 3, 2, 1 and a clear one.
      {"4 bit", pf4bit, 5, {{0x12, 0x34, 0x5F}}, {{0x54, 0x32, 0x10}}, pf4bit},
      {"4 bit, even width", pf4bit, 2, {{0xAB}, {0x0F}}, {{0xBA}, {0xF0}}, pf4bit},
      {"8 bit", pf8bit, 3, {{1, 2, 3}, {7, 0, 0}}, {{3, 2, 1}, {0, 0, 7}}, pf8bit},
      // Words move as units whatever their colour layout.
      {"16 bit", pf16bit, 3, {{0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00}}, {{0x01, 0x00, 0xCD, 0xAB, 0x34, 0x12}}, pf16bit},
      {"15 bit", pf15bit, 2, {{0xFF, 0x7F, 0x00, 0x80}}, {{0x00, 0x80, 0xFF, 0x7F}}, pf15bit},
      {"24 bit", pf24bit, 3, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {{7, 8, 9, 4, 5, 6, 1, 2, 3}}, pf24bit},
      // The row's padding byte is no pixel: it comes out clear.
      {"24 bit, one wide", pf24bit, 1, {{1, 2, 3, 0xEE}, {4, 5, 6, 0}}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, pf24bit},
      // The fourth byte travels with its colour.
      {"32 bit", pf32bit, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, {{5, 6, 7, 8, 1, 2, 3, 4}}, pf32bit},
      // A device bitmap becomes device-independent first and so stays at 32 bits.
      {"device", pfDevice, 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, {{5, 6, 7, 8, 1, 2, 3, 4}}, pf32bit},
  };
}

TEST(Reverse, EveryDepth)
{
  const TPalette palette = MakePalette({kBlack, kWhite, kRed, {1, 2, 3}});
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const bool indexed = c.Format == pf1bit || c.Format == pf4bit || c.Format == pf8bit;
    TRecordingImage view;
    Show(view, c.Format, c.Width, c.Rows, indexed ? palette : TPalette{});
    view.Log.clear();
    view.Reverse();
    EXPECT_EQ(view.Log.back(), "Amended:Reverse");
    EXPECT_EQ(FormatOf(view), c.Out);
    EXPECT_EQ(view.Picture().Bitmap().GetHandleType(), bmDIB);
    EXPECT_EQ(Rows(view, c.Expected[0].size()), c.Expected);
    if (indexed) {
      EXPECT_EQ(view.Picture().Bitmap().GetPalette(), palette);
    }
  }
}

TEST(Reverse, WideRowsOfEveryWidthAroundAStep)
{
  // 24-bit rows go five pixels a step where the processor allows, the first and last pixels one by
  // one. Pixel x holds (x, x + 100, 255 - x) and a set padding byte follows; mirrored, column x holds
  // pixel width - 1 - x and the padding is clear.
  for (int width = 1; width <= 40; ++width) {
    SCOPED_TRACE(width);
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    TBytes row(stride, 0xEE), expected(stride, 0);
    for (int x = 0; x < width; ++x) {
      const int p = width - 1 - x;
      row[3 * std::size_t(x)] = std::uint8_t(x);
      row[3 * std::size_t(x) + 1] = std::uint8_t(x + 100);
      row[3 * std::size_t(x) + 2] = std::uint8_t(255 - x);
      expected[3 * std::size_t(x)] = std::uint8_t(p);
      expected[3 * std::size_t(x) + 1] = std::uint8_t(p + 100);
      expected[3 * std::size_t(x) + 2] = std::uint8_t(255 - p);
    }
    TTurboImage view;
    Show(view, pf24bit, width, {row, row});
    view.Reverse();
    EXPECT_EQ(Rows(view, stride), (std::vector<TBytes>{expected, expected}));
  }
}

TEST(Reverse, TwiceRestoresEveryPixel)
{
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(int(format));
    const int width = 7;
    const std::size_t bytes = std::size_t(width) * (format == pf24bit ? 3 : 4);
    std::vector<TBytes> rows;
    std::uint32_t seed = 777;
    for (int y = 0; y < 4; ++y) {
      TBytes row;
      for (std::size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        row.push_back(std::uint8_t(seed >> 16));
      }
      rows.push_back(row);
    }
    TTurboImage view;
    Show(view, format, width, rows);
    view.Reverse();
    EXPECT_NE(Rows(view, bytes), rows);
    view.Reverse();
    EXPECT_EQ(Rows(view, bytes), rows);
    EXPECT_EQ(FormatOf(view), format);
  }
}

}  // namespace
