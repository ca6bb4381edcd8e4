// The image container: row sizes, allocation rules, palette alpha, nearest colours, sharing with copy
// on write, units, and the conversion into a platform bitmap.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "BitmapContents.h"
#include "png/dib/DIBTexts.h"
#include "png/dib/GLDDIB.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

namespace {

// Builds a standalone image block that no container holds yet, so a test can look at the raw
// allocation result or alter it before handing it to NewImage. Bit count and palette length are
// requests: GetImageMemory may settle on other values, so read them back from the result.
TGLDImageInfo Allocate(int width, int height, int bitCount, int paletteLength, const TRGBQuad* palette = nullptr,
                       bool alpha = false)
{
  TGLDImageInfo info;
  TGLDCustomInternalDIB::GetImageMemory(info, width, height, bitCount, paletteLength, palette, alpha);
  return info;
}

// Runs the action and returns the message of the Exception it throws, or an empty string when it
// returns normally. Comparing the result with a non-empty text therefore fails both for a wrong
// message and for a missing exception. Exceptions of other types pass through to the test
// framework.
template <typename F>
std::string ErrorOf(F&& action)
{
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Rows are padded to a multiple of four bytes: 33 one-bit pixels need 5 bytes and take 8, and 5
// pixels of 24 bits need 15 and take 16. A width of 0 gives 0.
TEST(DIBTest, LineSizes)
{
  struct TCase {
    int Width, BitCount, Expected;
  };
  const TCase cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {5, 24, 16}, {4, 24, 12}, {9, 4, 8},
                         {8, 4, 4}, {5, 8, 8},  {1, 32, 4}, {3, 32, 12}, {0, 24, 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(GetLineSize(c.Width, c.BitCount), c.Expected) << c.Width << " x " << c.BitCount;
  // A negative height counts by its magnitude: 3 rows of 16 bytes.
  EXPECT_EQ(GetDIBMemLen(5, -3, 24), 48);
}

TEST(DIBTest, RowsAreStoredBottomUp)
{
  TGLDImageInfo info = Allocate(2, 3, 8, 256);
  EXPECT_EQ(info.DIBLineSize, 4);
  // Row 0, the top of the picture, lies highest in memory: two rows of 4 bytes come before it.
  // BottomDIBits thus points at the top row, and DIBits at the last one.
  EXPECT_EQ(info.BottomDIBits, info.DIBits + 8);
  EXPECT_EQ(info.Row(0), info.BottomDIBits);
  EXPECT_EQ(info.Row(2), info.DIBits);
  // In a DIB header a positive height is the mark of bottom-up rows.
  EXPECT_EQ(info.InfoHeader->biHeight, 3);
  EXPECT_EQ(info.InfoHeader->biSize, 40u);
}

TEST(DIBTest, NewGraphicHoldsAnEightByEightOneBitImage)
{
  TGLDCustomDIB dib;
  EXPECT_FALSE(dib.GetEmpty());
  EXPECT_EQ(dib.GetWidth(), 8);
  EXPECT_EQ(dib.GetHeight(), 8);
  EXPECT_EQ(dib.GetBitCount(), 1);
  EXPECT_EQ(dib.GetPaletteSize(), 2);
  EXPECT_EQ(dib.GetPalette().ColorOf(0), clBlack);
  EXPECT_EQ(dib.GetPalette().ColorOf(1), clBlack);
  // TColor(-1) stands for "no colour set", in the transparent colour as in the background colour.
  EXPECT_EQ(dib.GetTransColor(), TColor(-1));
  EXPECT_EQ(dib.GetBGColor(), TColor(-1));
  EXPECT_EQ(dib.GetRefCount(), 1);
}

TEST(DIBTest, AllocationSettlesBitCountAndPaletteLength)
{
  struct TCase {
    int BitCount, PaletteLength;
    bool Alpha;
    int ExpectedBits, ExpectedLength, ExpectedAlphaKind;
  };
  // Up to 8 bits, a palette length that is 0 or too large becomes the full table (4 bits with 200
  // gives 16), and at 8 bits a length of 1 also becomes 256, while 17 is kept. Asking for alpha
  // turns 24 bits into 32 with kind 2, but leaves a palette image at its depth with kind 1.
  const TCase cases[] = {
      {1, 0, false, 1, 2, 0},   {4, 200, false, 4, 16, 0},  {8, 0, false, 8, 256, 0},
      {8, 1, false, 8, 256, 0}, {8, 300, false, 8, 256, 0}, {8, 17, false, 8, 17, 0},
      {24, 0, false, 24, 0, 0}, {24, 0, true, 32, 0, 2},    {8, 16, true, 8, 16, 1},
  };
  for (const TCase& c : cases) {
    const TGLDImageInfo info = Allocate(3, 2, c.BitCount, c.PaletteLength, nullptr, c.Alpha);
    EXPECT_EQ(info.BitCount, c.ExpectedBits) << c.BitCount << "/" << c.PaletteLength;
    EXPECT_EQ(info.PaletteLength, c.ExpectedLength) << c.BitCount << "/" << c.PaletteLength;
    EXPECT_EQ(info.AlphaKind(), c.ExpectedAlphaKind) << c.BitCount << "/" << c.PaletteLength;
  }
  // A 24-bit image asked for with alpha is opaque black.
  const TGLDImageInfo rgba = Allocate(3, 2, 24, 0, nullptr, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The four bytes are read as one little-endian number, so alpha, the fourth byte, lands in
      // the top eight bits. memcpy avoids reading through a cast pointer.
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, rgba.Row(y) + 4 * x, 4);
      EXPECT_EQ(pixel, 0xFF000000u);
    }
  // Palette alpha starts with one entry for each palette colour, and the first is checked to be
  // opaque.
  const TGLDImageInfo palAlpha = Allocate(3, 2, 8, 16, nullptr, true);
  EXPECT_EQ(palAlpha.PaletteAlphaCount, 16);
  EXPECT_EQ(palAlpha.PaletteAlpha()[0], 255);
}

TEST(DIBTest, TooLargeImagesAreRefusedAndTheOldImageStays)
{
  TGLDCustomInternalDIB dib;
  // The size must be worked out in more than 32 bits: a row takes 210000 bytes and 70000 of them
  // about 14.7 billion. In the next call the single row alone is already too large.
  EXPECT_THROW(dib.CreateImage(70000, 70000, 24, 0, nullptr, false), EInvalidGraphic);
  EXPECT_THROW(dib.CreateImage(0x7FFFFFFF, 1, 32, 0, nullptr, false), EInvalidGraphic);
  // A refused request must throw before the current image is released, so the 8 pixel wide
  // starting image is still there.
  EXPECT_TRUE(dib.GetHasImage());
  EXPECT_EQ(dib.GetWidth(), 8);
}

TEST(DIBTest, TrueColourImageWithoutPaletteHasNoPaletteHandle)
{
  TGLDCustomInternalDIB dib;
  dib.CreateImage(2, 2, 24, 0, nullptr, false);
  EXPECT_EQ(dib.GetPaletteLength(), 0);
  EXPECT_TRUE(dib.GetPaletteHandle().IsEmpty());
  // Without a palette, an index gives 0 instead of an error. With a palette, an index past its end
  // throws, as ContainerErrorTexts checks.
  EXPECT_EQ(dib.GetPaletteColor(5), 0u);
  EXPECT_EQ(dib.GetNearestPaletteIndex(clWhite), -1);
}

// Adopting an image whose palette alpha has exactly one clear entry and all others opaque makes it
// an image with a transparent index and no alpha.
TEST(DIBTest, PaletteAlphaWithOneClearEntryBecomesATransparentIndex)
{
  struct TCase {
    std::vector<std::uint8_t> Alpha;
    int ExpectedAlphaKind;
    int ExpectedTransIndex;
  };
  // Only the first row converts. The others fail the condition in different ways: two clear
  // entries, a half-clear entry (128) beside the clear one, and no clear entry at all.
  const TCase cases[] = {
      {{255, 0, 255, 255}, GLDAlphaNone, 1},
      {{0, 0, 255, 255}, GLDAlphaPalette, -1},
      {{255, 0, 128, 255}, GLDAlphaPalette, -1},
      {{255, 255, 255, 255}, GLDAlphaPalette, -1},
  };
  // TRGBQuad stores blue, green, red, so entry 1 is red and entry 2 is green. The expected
  // transparent and background colours below follow from that.
  TRGBQuad palette[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  for (const TCase& c : cases) {
    TGLDImageInfo info = Allocate(2, 2, 8, 4, palette);
    // The image was allocated without alpha, so the test must set the alpha bytes, their count and
    // the alpha kind in Flags itself before the container adopts it.
    std::memcpy(info.PaletteAlpha(), c.Alpha.data(), 4);
    info.PaletteAlphaCount = 4;
    // Flags holds the alpha kind in a shifted field beside single bits. GLDBGIndex makes BGValue
    // count as a palette index, not as a colour.
    info.Flags = GLDBGIndex | (std::uint32_t(GLDAlphaPalette) << GLDAlphaShift);
    info.BGValue = 2;
    TGLDCustomInternalDIB dib;
    dib.NewImage(info);
    EXPECT_EQ(dib.GetAlphaFlag(), c.ExpectedAlphaKind);
    EXPECT_EQ(dib.GetTransIndex(), c.ExpectedTransIndex);
    if (c.ExpectedTransIndex >= 0) {
      EXPECT_EQ(dib.GetTransColorValue(), RGB(255, 0, 0));
    }
    // The background survives the change.
    EXPECT_EQ(dib.GetBGIndex(), 2);
    EXPECT_EQ(dib.GetBGColorValue(), RGB(0, 255, 0));
  }
}

TEST(DIBTest, NearestColourKeepsTheFirstOfEqualEntries)
{
  // Entries: 0 black, 1 (10,10,10), 2 (10,10,10) again, 3 (20,20,20), 4 (0,0,30).
  TRGBQuad palette[5] = {{0, 0, 0, 0}, {10, 10, 10, 0}, {10, 10, 10, 0}, {20, 20, 20, 0}, {30, 0, 0, 0}};
  // Distance is the sum of the absolute differences of the three channels, and a later entry wins
  // only if it is strictly closer. For (15,15,15), entries 1, 2 and 3 are each 5 + 5 + 5 away, so
  // index 1 stays.
  const TGLDImageInfo info = Allocate(1, 1, 8, 5, palette);
  EXPECT_EQ(GetNearestColorIndex(info, RGB(10, 10, 10)), 1);  // exact, twice in the table
  EXPECT_EQ(GetNearestColorIndex(info, RGB(11, 11, 11)), 1);  // sum 3 for 1 and 2
  EXPECT_EQ(GetNearestColorIndex(info, RGB(15, 15, 15)), 1);  // sum 15 for 1, 2 and 3
  EXPECT_EQ(GetNearestColorIndex(info, RGB(0, 0, 20)), 4);    // |blue| 10 beats black's 20
  TGLDImageInfo none;
  EXPECT_EQ(GetNearestColorIndex(none, clWhite), -1);
}

TEST(DIBTest, CopyPixelLineRepacksFromAnyFirstPixel)
{
  const std::uint8_t bits[] = {0b10110011, 0b01010101};
  std::uint8_t out[4] = {};
  // The last two arguments are the pixel count and the first pixel. Starting at 3 crosses a byte
  // border, so bits must be shifted together from two source bytes. The ninth pixel lands in the
  // top bit of the second output byte, and only that bit is checked.
  CopyPixelLine(out, bits, 1, 9, 3);  // pixels 3..11: 1 0 0 1 1 0 1 0 1
  EXPECT_EQ(out[0], 0b10011010);
  EXPECT_EQ(out[1] & 0x80, 0x80);
  const std::uint8_t nibbles[] = {0x12, 0x34, 0x56};
  std::memset(out, 0, sizeof out);
  // Starting at the second nibble, the digits 2, 3, 4 are packed again from the left. The low half
  // of the second byte carries no pixel.
  CopyPixelLine(out, nibbles, 4, 3, 1);
  EXPECT_EQ(out[0], 0x23);
  EXPECT_EQ(out[1], 0x40);
  const std::uint8_t triples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::memset(out, 0, sizeof out);
  // Whole-byte pixels need only an offset: pixel 2 starts at byte 2 * 3 = 6.
  CopyPixelLine(out, triples, 24, 1, 2);
  EXPECT_EQ((std::vector<std::uint8_t>(out, out + 3)), (std::vector<std::uint8_t>{7, 8, 9}));
  std::memset(out, 0xAA, sizeof out);
  // A depth of 16 bits is not handled, and the output keeps its earlier bytes.
  CopyPixelLine(out, triples, 16, 1, 0);
  EXPECT_EQ(out[0], 0xAA);
}

TEST(DIBTest, HalftonePaletteHasTheStaticColoursAtBothEnds)
{
  TRGBQuad table[256];
  SetHalfTonePalette(table);
  // The quads are written blue first, the trailing comments red first. Indexes 9 and 246 are the
  // inner edges of the two blocks of ten static colours at the ends of the table.
  EXPECT_EQ(table[1], (TRGBQuad{0, 0, 128, 0}));        // 128, 0, 0
  EXPECT_EQ(table[9], (TRGBQuad{240, 202, 166, 0}));    // 166, 202, 240
  EXPECT_EQ(table[246], (TRGBQuad{240, 251, 255, 0}));  // 255, 251, 240
  EXPECT_EQ(table[255], (TRGBQuad{255, 255, 255, 0}));
  EXPECT_EQ(GetHfTonePaletteHandle().Count(), 256);
}

TEST(DIBTest, AssignedGraphicsShareUntilOneChanges)
{
  TGLDCustomDIB a;
  a.GetInternalDIB()->CreateImage(2, 1, 8, 4, nullptr, false);
  TGLDCustomDIB b;
  b.Assign(&a);
  EXPECT_EQ(a.GetInternalDIB(), b.GetInternalDIB());
  EXPECT_EQ(a.GetRefCount(), 2);
  // Changing b must first give it an internal image of its own, or a's palette would change too.
  // TPaletteEntry is red first, unlike TRGBQuad, so the first entry is clRed.
  b.SetPalette(TPalette(std::vector<TPaletteEntry>{{255, 0, 0, 0}, {0, 255, 0, 0}}));
  EXPECT_NE(a.GetInternalDIB(), b.GetInternalDIB());
  EXPECT_EQ(b.GetPalette().ColorOf(0), clRed);
  EXPECT_EQ(b.GetPaletteSize(), 2);
  EXPECT_EQ(a.GetPalette().ColorOf(0), clBlack);
  EXPECT_EQ(a.GetPaletteSize(), 4);
  a.SetTransColor(clWhite);
  EXPECT_EQ(a.GetTransColor(), clWhite);
  EXPECT_EQ(b.GetTransColor(), TColor(-1));
  a.SetTransColor(0x01000000);  // above 0xFFFFFF: cleared
  EXPECT_EQ(a.GetTransColor(), TColor(-1));
  a.SetBGColor(RGB(1, 2, 3));
  // GetBGColor returns the exact colour that was set, while the index next to it refers to entry
  // 0, read as black above.
  EXPECT_EQ(a.GetBGColor(), RGB(1, 2, 3));
  EXPECT_EQ(a.GetInternalDIB()->GetBGIndex(), 0);
}

// A device-independent bitmap in a container format is read in place, not copied; a change on either
// side afterwards leaves the other's pixels as they were taken.
TEST(DIBTest, RowsTakenFromABitmapAreSharedUntilEitherChanges)
{
  struct TCase {
    TPixelFormat Format;
    int BitCount;
  };
  for (const TCase& c : std::vector<TCase>{{pf1bit, 1}, {pf8bit, 8}, {pf24bit, 24}, {pf32bit, 32}}) {
    SCOPED_TRACE(c.BitCount);
    // A width of 5 leaves padding at 1, 8 and 24 bits (5 bytes become 8, 15 become 16) but none at
    // 32, so both kinds of row are covered.
    const int width = 5, height = 3;
    auto bitmap = std::make_unique<TBitmap>(width, height, c.Format);
    const std::size_t rowBytes = std::size_t(bitmap->GetRowStride());
    // The whole stride is filled, padding included, with values that differ from row to row: the
    // rows start with 1, 51 and 101.
    for (int y = 0; y < height; ++y)
      for (std::size_t i = 0; i < rowBytes; ++i)
        bitmap->ScanLine(y)[i] = std::uint8_t(y * 50 + i * 3 + 1);
    std::vector<std::vector<std::uint8_t>> taken;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = std::as_const(*bitmap).ScanLine(y);
      taken.emplace_back(row, row + rowBytes);
    }

    TGLDCustomDIB dib;
    dib.Assign(bitmap.get());
    const TGLDImageInfo& shared = dib.GetInternalDIB()->GetImageInfo();
    ASSERT_EQ(shared.BitCount, c.BitCount);
    ASSERT_EQ(std::size_t(shared.DIBLineSize), rowBytes);
    // The const ScanLine is needed here. The non-const one counts as a change, so the bitmap would
    // first copy the shared rows and the addresses would no longer match.
    EXPECT_EQ(shared.Row(0), std::as_const(*bitmap).ScanLine(0));
    EXPECT_EQ(shared.DIBits, std::as_const(*bitmap).ScanLine(height - 1));

    // The bitmap changes: it copies first, the container keeps the rows it took.
    bitmap->ScanLine(1)[0] = 0xEE;
    // Row 1 is the one that was overwritten in the bitmap, so it is the row that would show a
    // missing copy.
    for (int y = 0; y < height; ++y)
      EXPECT_EQ(std::vector<std::uint8_t>(shared.Row(y), shared.Row(y) + rowBytes), taken[std::size_t(y)]) << y;
    // The rows outlive the bitmap.
    bitmap.reset();
    EXPECT_EQ(std::vector<std::uint8_t>(shared.Row(2), shared.Row(2) + rowBytes), taken[2]);

    // Before a change of its own the container copies the rows into its bottom-up memory.
    auto again = std::make_unique<TBitmap>(width, height, c.Format);
    std::memcpy(again->ScanLine(0), taken[0].data(), rowBytes);
    dib.Assign(again.get());
    // UniqueDIB returns true when it had to copy. It does so here although no other container
    // shares the image, because the rows still belong to the bitmap. The second call below finds
    // nothing left to separate and returns false.
    EXPECT_TRUE(dib.UniqueDIB());
    const TGLDImageInfo& own = dib.GetInternalDIB()->GetImageInfo();
    EXPECT_FALSE(own.RowsShared());
    EXPECT_EQ(own.Row(0), own.DIBits + std::ptrdiff_t(rowBytes) * (height - 1));
    EXPECT_EQ(std::vector<std::uint8_t>(own.Row(0), own.Row(0) + rowBytes), taken[0]);
    EXPECT_NE(own.Row(0), std::as_const(*again).ScanLine(0));
    EXPECT_FALSE(dib.UniqueDIB());
  }
}

TEST(DIBTest, UnitChanges)
{
  TGLDCustomDIB dib;
  // The reference stays usable throughout because dib is the only holder of this image, so the
  // setters change it in place.
  TGLDImageInfo& info = dib.GetInternalDIB()->GetImageInfo();
  info.UnitSpecifier = 2;
  info.WidthSpecific = 72;
  info.HeightSpecific = 96;
  // 72 gives 720000 / 254 = 2834.6, cut to 2834, and 96 gives 3779.5, cut to 3779.
  dib.SetUnitSpecifier(1);  // inch to metre: x * 10000 / 254, truncated
  EXPECT_EQ(dib.GetWidthSpecific(), 2834);
  EXPECT_EQ(dib.GetHeightSpecific(), 3779);
  EXPECT_EQ(info.InfoHeader->biXPelsPerMeter, 2834);
  // Rounding is what brings the old values back: 2834 * 0.0254 is 71.98, which truncation would
  // turn into 71.
  dib.SetUnitSpecifier(2);  // metre to inch: rounded
  EXPECT_EQ(dib.GetWidthSpecific(), 72);
  EXPECT_EQ(dib.GetHeightSpecific(), 96);
  // The header field is filled only while the unit is the metre, and is reset to 0 on leaving it.
  EXPECT_EQ(info.InfoHeader->biXPelsPerMeter, 0);
  // Leaving for unit 0 drops the resolution to 1, and going on from unit 0 to metres gives 0, so
  // the earlier numbers do not come back through unit 0.
  dib.SetUnitSpecifier(0);
  EXPECT_EQ(dib.GetWidthSpecific(), 1);
  dib.SetUnitSpecifier(1);
  EXPECT_EQ(dib.GetWidthSpecific(), 0);
  EXPECT_EQ(ErrorOf([&] { dib.SetUnitSpecifier(3); }), DIBText::SErrSpecificType);
  EXPECT_EQ(ConvertInchToMeter(300), 11811);
  // Gamma is stored as an integer scaled by 100000.
  dib.SetGamma(0.5);
  EXPECT_EQ(info.Gamma, 50000);
}

TEST(DIBTest, ContainerErrorTexts)
{
  TGLDCustomDIB dib;
  // The starting image has two palette entries, so index 2 is the first one past the end.
  EXPECT_EQ(ErrorOf([&] { dib.GetInternalDIB()->GetPaletteColor(2); }), DIBText::SGetPaletteColorIndexOver);
  // From here on the container has no image, and each getter reports that with its own text. The
  // checks that need an image must come before this call.
  dib.GetInternalDIB()->FreeImage();
  EXPECT_TRUE(dib.GetEmpty());
  EXPECT_EQ(ErrorOf([&] { dib.GetWidth(); }), "GetWidth: not Image");
  EXPECT_EQ(ErrorOf([&] { dib.GetInternalDIB()->GetPaletteColor(0); }), DIBText::SGetPaletteColorNoImage);
  EXPECT_EQ(ErrorOf([&] { dib.GetInternalDIB()->GetNearestPaletteIndex(0); }), DIBText::SGetNearestPaletteIndexNoImage);
  EXPECT_EQ(ErrorOf([&] { dib.GetInternalDIB()->GetPaletteHandle(); }), DIBText::SGetPaletteHandleNoImage);
  TBitmap bitmap;
  EXPECT_EQ(ErrorOf([&] { bitmap.Assign(&dib); }), "AssignTo: not Image");
  // Assigning null does not leave the container empty: it gets an image 8 pixels wide again.
  dib.Assign(nullptr);
  EXPECT_EQ(dib.GetWidth(), 8);
}

TEST(DIBTest, AssignToBitmapKeepsPalettesAndDropsAlpha)
{
  // 1-bit, black and white: a 1-bit bitmap with that palette.
  TGLDCustomDIB mono;
  const TRGBQuad bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  mono.GetInternalDIB()->CreateImage(3, 2, 1, 2, bw, false);
  const TGLDImageInfo& m = mono.GetInternalDIB()->GetImageInfo();
  // The leftmost pixel is the highest bit, so the top row reads white, black, white and the second
  // row black, white, black.
  m.Row(0)[0] = 0b10100000;
  m.Row(1)[0] = 0b01000000;
  TBitmap bitmap;
  bitmap.Assign(&mono);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf1bit);
  EXPECT_EQ(bitmap.GetPalette().Count(), 2);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), clWhite);
  EXPECT_EQ(bitmap.Canvas().GetPixel(1, 0), clBlack);
  EXPECT_EQ(bitmap.Canvas().GetPixel(1, 1), clWhite);

  // 32-bit, every alpha 0: a 24-bit bitmap with the colour bytes unchanged.
  TGLDCustomDIB rgba;
  rgba.GetInternalDIB()->CreateImage(2, 1, 24, 0, nullptr, true);
  const TGLDImageInfo& r = rgba.GetInternalDIB()->GetImageInfo();
  // Bytes run blue, green, red, alpha, so 10, 20, 30 is RGB(30, 20, 10). With alpha 0, any
  // blending or multiplying by alpha would show as changed colours.
  const std::uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::memcpy(r.Row(0), pixels, 8);
  bitmap.Assign(&rgba);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), RGB(30, 20, 10));
  EXPECT_EQ(bitmap.Canvas().GetPixel(1, 0), RGB(60, 50, 40));
}

// A container whose every byte of memory, row padding and the fourth byte of 32-bit pixels included, is
// noise of a fixed seed, with a palette of noise below 24 bits.
void FillWithNoise(TGLDCustomDIB& dib, int width, int height, int bitCount)
{
  // The seed depends only on size and depth, so two containers filled with the same arguments hold
  // identical bytes. The comparison of Assign with TakeInto rests on this.
  std::uint32_t seed = std::uint32_t(width * 131 + height * 7 + bitCount);
  const auto next = [&] {
    // The unsigned product wraps around by design. The top byte is taken because the low bits of
    // such a generator repeat after short cycles.
    seed = seed * 1664525u + 1013904223u;
    return std::uint8_t(seed >> 24);
  };
  TRGBQuad palette[256];
  // The braces make the three calls run from left to right, so the same seed gives the same
  // palette everywhere.
  for (TRGBQuad& q : palette)
    q = TRGBQuad{next(), next(), next(), 0};
  // A 32-bit image is requested as 24 bits with alpha. The 256 palette entries are cut to what the
  // depth can hold, for example 16 at 4 bits.
  dib.GetInternalDIB()->CreateImage(width, height, bitCount == 32 ? 24 : bitCount, bitCount <= 8 ? 256 : 0, palette,
                                    bitCount == 32);
  // Writing to the row buffer directly, not pixel by pixel, also reaches the padding and the alpha
  // bytes.
  TPixelBuffer& rows = dib.GetInternalDIB()->GetImageInfo().Rows;
  for (std::size_t i = 0; i < rows.Size(); ++i)
    rows.Data()[i] = next();
}

// The bitmap takes the container's own memory: the same bitmap as Assign makes (format, palette, row size,
// every byte with the padding, one change), for every depth, on a picture small enough for one thread
// and one large enough for bands, with odd heights (a middle row that stays) and widths whose rows end
// inside a byte or need padding. The container is left empty.
TEST(DIBTest, TakingGivesTheBitmapAssignMakesWithoutACopy)
{
  const struct {
    int Width;
    int Height;
  } sizes[] = {{1, 1}, {5, 2}, {7, 3}, {1201, 301}};
  for (const int bitCount : {1, 4, 8, 24, 32})
    for (const auto& size : sizes)
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << bitCount << " bits, " << size.Width << " x " << size.Height << ", "
                                        << threads << " threads");
        const TThreadCountOverride count(threads);
        TGLDCustomDIB assigned;
        FillWithNoise(assigned, size.Width, size.Height, bitCount);
        const TBitmapContents expected = BitmapMadeBy([&](TBitmap& b) { b.Assign(&assigned); });

        TGLDCustomDIB dib;
        FillWithNoise(dib, size.Width, size.Height, bitCount);
        // The address must be noted before TakeInto, which leaves the container without an image.
        const std::uint8_t* memory = dib.GetInternalDIB()->GetImageInfo().Rows.Data();
        const std::uint8_t* takenMemory = nullptr;
        int graphicChanges = 0;
        // Attached only after the noise is in place, so that the count covers TakeInto alone.
        dib.OnChange = [&](TObject*) { ++graphicChanges; };
        const TBitmapContents taken = BitmapMadeBy([&](TBitmap& b) {
          dib.TakeInto(b);
          takenMemory = b.GetImage()->Pixels.Data();
        });
        EXPECT_TRUE(taken == expected);
        // Equal contents could also come from a copy. Only the unchanged address shows that the
        // memory itself was handed over.
        EXPECT_EQ(takenMemory, memory) << "the rows were copied";
        EXPECT_EQ(taken.Pixels.size(), taken.Stride * std::size_t(size.Height));
        EXPECT_TRUE(dib.GetEmpty());
        EXPECT_EQ(graphicChanges, 1);
      }
}

// Rows that are not the container's alone are copied, and their other holder keeps them as they were: an
// image shared with another container, and the rows of a bitmap read in place.
TEST(DIBTest, TakingRowsHeldElsewhereCopiesThem)
{
  for (const int bitCount : {8, 32}) {
    SCOPED_TRACE(bitCount);
    TGLDCustomDIB dib;
    FillWithNoise(dib, 601, 301, bitCount);
    const TBitmapContents expected = BitmapMadeBy([&](TBitmap& b) { b.Assign(&dib); });
    TGLDCustomDIB sharer;
    // Both containers now refer to one internal image, so dib may not give its memory away. It
    // still ends up empty, while sharer keeps the image.
    sharer.Assign(&dib);
    EXPECT_TRUE(BitmapMadeBy([&](TBitmap& b) { dib.TakeInto(b); }) == expected);
    EXPECT_TRUE(dib.GetEmpty());
    EXPECT_TRUE(BitmapMadeBy([&](TBitmap& b) { b.Assign(&sharer); }) == expected) << "the sharer's image changed";
  }

  TBitmap source(601, 301, pf24bit);
  // memset stores only the low byte of y, so row 256 is filled with 0 again.
  for (int y = 0; y < source.GetHeight(); ++y)
    std::memset(source.ScanLine(y), y, std::size_t(source.GetRowStride()));
  source.SetHandleType(bmDIB);
  TGLDCustomDIB reader;
  reader.Assign(&source);
  // Stops the test if the rows were not taken in place, since the checks below would then prove
  // nothing about shared rows.
  ASSERT_TRUE(reader.GetInternalDIB()->GetImageInfo().RowsShared());
  const TBitmapContents before = BitmapMadeBy([&](TBitmap& b) { b.Assign(&source); });
  const TBitmapContents taken = BitmapMadeBy([&](TBitmap& b) { reader.TakeInto(b); });
  EXPECT_TRUE(taken.Pixels == before.Pixels);
  EXPECT_TRUE(BitmapMadeBy([&](TBitmap& b) { b.Assign(&source); }) == before) << "the source bitmap changed";
}

TEST(DIBTest, TakingFromAnEmptyContainerFailsAndLeavesTheBitmap)
{
  TGLDCustomDIB dib;
  dib.GetInternalDIB()->FreeImage();
  TBitmap bitmap(3, 2, pf8bit);
  // The missing image must be noticed before the target is touched, so the bitmap keeps its width
  // and format.
  EXPECT_EQ(ErrorOf([&] { dib.TakeInto(bitmap); }), "AssignTo: not Image");
  EXPECT_EQ(bitmap.GetWidth(), 3);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf8bit);
}

TEST(DIBTest, AssignFromAnUnrelatedClassFails)
{
  // A persistent object that is neither a graphic nor a bitmap, so neither side knows how to
  // convert it and Assign has to throw.
  class TOther : public TPersistent {
  public:
    std::string ClassName() const override { return "TOther"; }
  } other;
  TGLDCustomDIB dib;
  EXPECT_THROW(dib.Assign(&other), EConvertError);
}

}  // namespace
