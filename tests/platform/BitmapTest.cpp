// The bitmap and its canvas: a new bitmap, pixel format conversions, palettes, Canvas.Pixels, copy on write
// and ScanLine.
#include <gtest/gtest.h>

#include <memory>

#include "Oracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace {

// A 1 x n 24-bit bitmap holding the given colours.
std::unique_ptr<TBitmap> Row24(std::initializer_list<TColor> colours)
{
  auto bitmap = std::make_unique<TBitmap>(int(colours.size()), 1, pf24bit);
  int x = 0;
  for (TColor c : colours)
    bitmap->Canvas().SetPixel(x++, 0, c);
  return bitmap;
}

void PutWord(TBitmap& bitmap, int x, std::uint16_t v)
{
  bitmap.ScanLine(0)[2 * x] = std::uint8_t(v);
  bitmap.ScanLine(0)[2 * x + 1] = std::uint8_t(v >> 8);
}

}  // namespace

TEST(Bitmap, NewBitmapIsDeviceFormatAndEmpty)
{
  TBitmap bitmap;
  EXPECT_EQ(bitmap.GetPixelFormat(), pfDevice);
  EXPECT_EQ(bitmap.GetHandleType(), bmDDB);
  EXPECT_EQ(bitmap.GetWidth(), 0);
  EXPECT_TRUE(bitmap.GetEmpty());
  bitmap.SetSize(3, 2);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), clBlack);
  EXPECT_EQ(bitmap.ScanLine(1)[3], 255);  // fourth byte opaque
  EXPECT_EQ(bitmap.Canvas().GetPixel(3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bitmap.Canvas().GetPixel(-1, 0), 0xFFFFFFFFu);
}

TEST(Bitmap, OracleReadsTheSharedFiles)
{
  const TOraclePicture picture = OracleDecode(TestDataPath("bmpsuite/g/rgb24.bmp"));
  ASSERT_TRUE(picture.Ok) << picture.Error;
  EXPECT_GT(picture.Width, 0);
}

// 5-bit values v widen to v << 3 | v >> 2, 6-bit ones to v << 2 | v >> 4.
TEST(Conversion, FifteenAndSixteenBitsExpand)
{
  struct TCase {
    TPixelFormat Format;
    std::uint16_t Word;
    TColor Expected;
  };
  const TCase cases[] = {
      {pf15bit, 0x7FFF, RGB(255, 255, 255)}, {pf15bit, 0x0421, RGB(8, 8, 8)},  // r = g = b = 1
      {pf15bit, 0x4210, RGB(132, 132, 132)},                                   // 16: 128 | 4
      {pf15bit, 0x7C00, RGB(255, 0, 0)},     {pf16bit, 0xFFFF, RGB(255, 255, 255)},
      {pf16bit, 0x0821, RGB(8, 4, 8)},        // r = 1, g = 1, b = 1
      {pf16bit, 0x8410, RGB(132, 130, 132)},  // r = 16, g = 32 (128 | 2), b = 16
      {pf16bit, 0x07E0, RGB(0, 255, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    TBitmap bitmap(1, 1, c.Format);
    PutWord(bitmap, 0, c.Word);
    EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), c.Expected);
    bitmap.SetPixelFormat(pf24bit);
    const std::uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(RGB(p[2], p[1], p[0]), c.Expected);
    bitmap.SetPixelFormat(pf32bit);
    EXPECT_EQ(bitmap.ScanLine(0)[3], 255);
  }
}

// Without a palette of their own, pictures become 1 bit as black and white, 4 bits with the 16
// standard colours, 8 bits with the halftone palette; the nearest entry wins, the lowest on ties.
TEST(Conversion, ToPaletteFormatsUseTheDefaultPalettes)
{
  struct TCase {
    TPixelFormat Format;
    TColor Colour;
    int Index;
    int PaletteCount;
  };
  const TCase cases[] = {
      {pf1bit, RGB(100, 100, 100), 0, 2},
      {pf1bit, RGB(200, 200, 200), 1, 2},
      {pf4bit, RGB(128, 0, 0), 1, 16},
      {pf4bit, RGB(10, 10, 250), 12, 16},
      {pf8bit, RGB(51, 102, 153), 10 + 36 * 1 + 6 * 2 + 3, 256},  // the colour cube
      {pf8bit, RGB(255, 255, 255), 10 + 215, 256},                // in the cube and among the last static colours
      {pf8bit, RGB(0, 0, 0), 0, 256},                             // first static colour, also in the cube
      {pf8bit, RGB(53, 100, 150), 10 + 36 * 1 + 6 * 2 + 3, 256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    auto bitmap = Row24({c.Colour});
    bitmap->SetPixelFormat(c.Format);
    EXPECT_EQ(bitmap->GetPixelFormat(), c.Format);
    EXPECT_EQ(bitmap->GetPalette().Count(), c.PaletteCount);
    const std::uint8_t byte = bitmap->ScanLine(0)[0];
    const int index = c.Format == pf1bit ? byte >> 7 : c.Format == pf4bit ? byte >> 4 : byte;
    EXPECT_EQ(index, c.Index);
  }
}

TEST(Conversion, OwnFittingPaletteIsUsedWithLowestIndexOnTies)
{
  auto bitmap = Row24({RGB(5, 0, 0), RGB(19, 0, 0)});
  const TPalette own(std::vector<TPaletteEntry>{{20, 0, 0, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}});
  bitmap->SetPalette(own);
  bitmap->SetPixelFormat(pf8bit);
  EXPECT_EQ(bitmap->GetPalette(), own);
  EXPECT_EQ(bitmap->ScanLine(0)[0], 1);  // 0 and 10 are both 5 away
  EXPECT_EQ(bitmap->ScanLine(0)[1], 0);

  // A 256-entry palette does not fit 4 bits: the standard colours are used instead.
  bitmap->SetPalette(HalftonePalette());
  bitmap->SetPixelFormat(pf4bit);
  EXPECT_EQ(bitmap->GetPalette(), StandardPalette16());
}

TEST(Conversion, TrueColourFormatsKeepTheColours)
{
  auto bitmap = Row24({RGB(1, 2, 3), RGB(250, 128, 7)});
  bitmap->SetPixelFormat(pf32bit);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 255);
  EXPECT_EQ(bitmap->ScanLine(0)[4 + 3], 255);
  bitmap->ScanLine(0)[3] = 7;
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetPixelFormat(pfDevice);
  EXPECT_EQ(bitmap->GetHandleType(), bmDDB);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 255);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), RGB(250, 128, 7));
  bitmap->SetPixelFormat(pf16bit);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), RGB(255, 130, 0));  // 31, 32, 0 widened
  // Switching to a device-independent handle keeps the pixels and reports their depth.
  TBitmap device(2, 2);
  device.Canvas().SetPixel(1, 1, clRed);
  device.SetHandleType(bmDIB);
  EXPECT_EQ(device.GetPixelFormat(), pf32bit);
  EXPECT_EQ(device.Canvas().GetPixel(1, 1), clRed);
}

TEST(Palette, DefaultAndHalftonePalettes)
{
  EXPECT_EQ(DefaultPalette().Count(), 20);
  EXPECT_EQ(DefaultPalette().ColorOf(0), clBlack);
  EXPECT_EQ(DefaultPalette().ColorOf(19), clWhite);
  const TPalette& halftone = HalftonePalette();
  ASSERT_EQ(halftone.Count(), 256);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(halftone[i], DefaultPalette()[i]);
    EXPECT_EQ(halftone[246 + i], DefaultPalette()[10 + i]);
  }
  EXPECT_EQ(halftone.ColorOf(10 + 36 * 5 + 6 * 2 + 1), RGB(255, 102, 51));
  EXPECT_EQ(halftone.GetNearestPaletteIndex(RGB(255, 102, 51)), 10 + 36 * 5 + 6 * 2 + 1);

  // A copy is independent of the original.
  TPalette copy = halftone;
  copy[0] = {1, 2, 3, 0};
  EXPECT_EQ(halftone.ColorOf(0), clBlack);
}

// The quick lookup gives the same entry as the plain search, for the halftone palette (searched
// through its colour cube) and for any other palette (through the cache).
TEST(Palette, QuickLookupAgreesWithTheSearch)
{
  std::vector<TPaletteEntry> odd;
  for (int i = 0; i < 40; ++i)
    odd.push_back({std::uint8_t(i * 97), std::uint8_t(i * 31), std::uint8_t(255 - i * 5), 0});
  odd.push_back(odd[3]);  // a duplicate: the first copy must win
  const TPalette other(odd);
  for (const TPalette* palette : {&HalftonePalette(), &other}) {
    TNearestColorCache cache(*palette);
    int mismatches = 0;
    for (int r = 0; r < 256; r += 5)
      for (int g = 0; g < 256; g += 3)
        for (int b = 0; b < 256; b += 7)
          if (cache.Lookup(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)) !=
              palette->GetNearestPaletteIndex(RGB(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b))))
            ++mismatches;
    EXPECT_EQ(mismatches, 0) << palette->Count();
  }
}

TEST(Canvas, PixelsOutsideReadAllOnes)
{
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    SCOPED_TRACE(int(format));
    TBitmap bitmap(3, 2, format);
    TCanvas& canvas = bitmap.Canvas();
    for (TPoint p : {TPoint{-1, 0}, TPoint{3, 0}, TPoint{0, 2}, TPoint{0, -1}, TPoint{-5, 9}})
      EXPECT_EQ(canvas.GetPixel(p.X, p.Y), 0xFFFFFFFFu);
    canvas.SetPixel(3, 0, clRed);  // outside: ignored
    canvas.SetPixel(2, 1, clRed);
    EXPECT_EQ(canvas.GetPixel(2, 1), format == pf1bit ? clBlack : clRed) << "through the palette";
  }
  TBitmap empty;
  EXPECT_EQ(empty.Canvas().GetPixel(0, 0), 0xFFFFFFFFu);
}

TEST(Bitmap, AssignSharesPixelsAndCopiesOnWrite)
{
  TBitmap a(2, 2, pf24bit);
  a.Canvas().SetPixel(0, 0, clRed);
  TBitmap b;
  b.Assign(&a);
  EXPECT_EQ(b.GetImage(), a.GetImage());
  EXPECT_EQ(b.GetPixelFormat(), pf24bit);

  b.ScanLine(0)[0] = 0xFF;  // blue channel of (0, 0) in b only
  EXPECT_EQ(a.Canvas().GetPixel(0, 0), clRed);
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), RGB(255, 0, 255));

  TBitmap c;
  c.Assign(&a);
  a.Canvas().SetPixel(1, 1, clLime);
  EXPECT_EQ(c.Canvas().GetPixel(1, 1), clBlack);
  a.SetPixelFormat(pf8bit);
  EXPECT_EQ(c.GetPixelFormat(), pf24bit);
}

TEST(Bitmap, ScanLineOutsideRaises)
{
  TBitmap bitmap(4, 3, pf24bit);
  const TBitmap& constant = bitmap;
  EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), bitmap.GetRowStride());
  for (int row : {-1, 3, 1000}) {
    try {
      bitmap.ScanLine(row);
      ADD_FAILURE() << row;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "スキャンライン のインデックスが範囲を越えました");
    }
    EXPECT_THROW(constant.ScanLine(row), EInvalidGraphicOperation);
  }
}
