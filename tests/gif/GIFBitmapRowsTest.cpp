// Row access to bitmaps: the writer's layout and colour table, the reader's format change, their errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/GIFTexts.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"

namespace {

TEST(DIBWriter, EightBitsWithAShortPaletteFillTheTargetsRows)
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
    // The target is left alone until the writer is done.
    EXPECT_TRUE(bitmap.GetEmpty());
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

// The writer's memory is not cleared first: what a caller writes is all that shows, and the padding of rows
// and the rows nobody asked for are 0 even where the memory held something else before.
TEST(DIBWriter, RowsNotWrittenAndRowPaddingAreZero)
{
  const struct {
    TPixelFormat Format;
    int Width;
    int BytesPerPixel;
  } cases[] = {{pf8bit, 1021, 1}, {pf24bit, 1021, 3}};
  constexpr int kHeight = 2100;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Format));
    const std::size_t stride = std::size_t(RowBytes(c.Width, 8 * c.BytesPerPixel));
    {
      // Memory of the picture's size that held other bytes, freed and kept for the next picture.
      TPixelBuffer dirty(stride * kHeight, pcAny);
      std::memset(dirty.Data(), 0xEE, dirty.Size());
    }
    TBitmap bitmap;
    {
      TDIBWriter writer(bitmap, c.Format, c.Width, kHeight, TPalette());
      for (int y = 0; y < kHeight; y += 2)
        std::memset(writer.ScanRow(y), 7, std::size_t(c.Width) * std::size_t(c.BytesPerPixel));
    }
    const TBitmapImage& image = *bitmap.GetImage();
    ASSERT_EQ(image.Stride, stride);
    std::vector<std::uint8_t> written(stride, 0);
    std::fill_n(written.begin(), c.Width * c.BytesPerPixel, 7);
    const std::vector<std::uint8_t> untouched(stride, 0);
    for (int y = 0; y < kHeight; ++y) {
      const std::vector<std::uint8_t> row(image.Row(y), image.Row(y) + stride);
      ASSERT_EQ(row, y % 2 == 0 ? written : untouched) << "row " << y;
    }
  }
}

TEST(DIBWriter, TwentyFourBitsAndErrors)
{
  TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, pf24bit, 3, 1, TPalette());
    // A row handed out is the caller's to fill, every pixel of it.
    std::uint8_t* row = writer.ScanRow(0);
    std::memset(row, 0, 9);
    row[0] = 1;  // blue
    row[2] = 3;  // red
    EXPECT_EQ(writer.GetStride(), 12);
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
