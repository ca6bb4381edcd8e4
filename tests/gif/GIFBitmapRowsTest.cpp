// Row access to bitmaps: the writer's layout and colour table, the reader's format change, their errors.

#include <gtest/gtest.h>

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/GIFTexts.h"
#include "platform/Palette.h"

namespace {

TEST(DIBWriter, EightBitsWithAShortPaletteAndBottomUpRows)
{
  std::vector<TPaletteEntry> entries(216);
  for (int i = 0; i < 216; ++i)
    entries[std::size_t(i)] = TPaletteEntry{std::uint8_t(i), 1, 2, 0};
  TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, pf8bit, 3, 2, TPalette(entries));
    writer.ScanRow(0)[0] = 7;
    writer.ScanRow(1)[2] = 9;
    EXPECT_EQ(writer.GetStride(), 4);
    EXPECT_EQ(writer.GetInfoSize(), 1064);
    // Row 0 is the last one stored.
    EXPECT_EQ(writer.ScanRow(0) - writer.ScanRow(1), 4);
  }
  ASSERT_EQ(bitmap.GetPixelFormat(), pf8bit);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 7);
  EXPECT_EQ(bitmap.ScanLine(1)[2], 9);
  const TPalette palette = bitmap.GetPalette();
  ASSERT_EQ(palette.Count(), 256);
  EXPECT_EQ(palette[215], (TPaletteEntry{215, 1, 2, 0}));
  EXPECT_EQ(palette[216], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(palette[255], (TPaletteEntry{0, 0, 0, 0}));
}

TEST(DIBWriter, TwentyFourBitsAndErrors)
{
  TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, pf24bit, 3, 1, TPalette());
    std::uint8_t* row = writer.ScanRow(0);
    row[0] = 1;  // blue
    row[2] = 3;  // red
    EXPECT_EQ(writer.GetStride(), 12);
    EXPECT_EQ(writer.GetInfoSize(), 40);
    try {
      writer.ScanRow(1);
      ADD_FAILURE();
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_EQ(e.Message(), PlatformText::SScanLine);
    }
  }
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), RGB(3, 0, 1));
  auto errorOf = [&](TPixelFormat format, int w, int h) {
    try {
      TDIBWriter writer(bitmap, format, w, h, TPalette());
    } catch (const GIFException& e) {
      return e.Message();
    }
    return std::string();
  };
  EXPECT_EQ(errorOf(pf32bit, 1, 1), "Unsupported PixelFormat");
  EXPECT_EQ(errorOf(pf1bit, 1, 1), "Unsupported PixelFormat");
  EXPECT_EQ(errorOf(pf8bit, 0, 1), "Invalid image dimensions");
  EXPECT_EQ(errorOf(pf8bit, 1, 0), "Invalid image dimensions");
  // A writer that never made its memory leaves the target alone.
  EXPECT_EQ(bitmap.GetWidth(), 3);
}

TEST(DIBReader, ConvertsTheBitmapOnce)
{
  TBitmap bitmap(2, 1, pf32bit);
  bitmap.Canvas().SetPixel(1, 0, RGB(10, 20, 30));
  {
    TDIBReader reader(bitmap, pf24bit);
    const std::uint8_t* row = reader.ScanRow(0);
    EXPECT_EQ(row[3], 30);
    EXPECT_EQ(row[4], 20);
    EXPECT_EQ(row[5], 10);
  }
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
}

}  // namespace
