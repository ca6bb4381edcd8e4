// The object model's rules (colour tables, control extension, bounds, settings) and the rendering of a
// loaded GIF into a bitmap.

#include <gtest/gtest.h>

#include "GIFTestBytes.h"
#include "Oracle.h"
#include "gif/GIFImage.h"
#include "platform/Picture.h"

namespace {

std::string ErrorOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(GIFColorMap, AddIndexOfGetColorRules)
{
  TLoadedGIF gif;
  TGIFColorMap& map = gif.Image.GetColorMap();
  EXPECT_EQ(map.Add(0x0000FF), 0);
  EXPECT_EQ(map.Add(0x00FF00), 1);
  EXPECT_EQ(map.Add(0x0000FF), 2);  // a duplicate
  EXPECT_EQ(map.GetCapacity(), 16);
  // Unsorted: the last duplicate; sorted: the first.
  EXPECT_EQ(map.IndexOf(0x0000FF), 2);
  map.SetSortFlag(true);
  EXPECT_EQ(map.IndexOf(0x0000FF), 0);
  EXPECT_EQ(map.IndexOf(0x123456), -1);
  // AddUnique of a present colour does not grow the table (and Add clears the sort flag).
  EXPECT_EQ(map.AddUnique(0x00FF00), 1);
  EXPECT_EQ(map.GetCount(), 3);
  // An index outside the table: a warning and entry 0.
  EXPECT_EQ(map.GetColor(300), 0x0000FFu);
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{"Invalid color index"}));
  EXPECT_EQ(ErrorOf([&] { map.SetColor(3, 0); }), "Invalid color index");
  EXPECT_EQ(ErrorOf([&] { map.Delete(-1); }), "Invalid color index");
  map.Delete(0);
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(map.GetColor(0), 0x00FF00u);
  // Growth: 16, then multiples of 32.
  for (int i = map.GetCount(); i < 17; ++i)
    map.Add(TColor(i));
  EXPECT_EQ(map.GetCapacity(), 32);
  for (int i = map.GetCount(); i < 256; ++i)
    map.Add(TColor(i));
  EXPECT_EQ(map.GetCapacity(), 256);
  EXPECT_EQ(ErrorOf([&] { map.Add(0x777777); }), "Color table overflow");
  EXPECT_EQ(map.GetCount(), 256);
  // An empty table: the warning, then the error.
  map.Clear();
  gif.Warnings.clear();
  EXPECT_EQ(ErrorOf([&] { map.GetColor(0); }), "Color table is empty");
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{"Invalid color index"}));
  EXPECT_EQ(BitsForColorCount(0), 0);
  EXPECT_EQ(BitsForColorCount(1), 1);
  EXPECT_EQ(BitsForColorCount(3), 2);
  EXPECT_EQ(BitsForColorCount(256), 8);
}

TEST(GIFExtensions, ControlExtensionRules)
{
  TLoadedGIF gif;
  auto frame = std::make_unique<TGIFSubImage>(&gif.Image);
  TGIFSubImage* f = frame.get();
  gif.Image.Add(std::move(frame));
  auto first = std::make_unique<TGIFGraphicControlExtension>(f);
  auto second = std::make_unique<TGIFGraphicControlExtension>(f);
  // The first one created stays the frame's control extension.
  EXPECT_EQ(f->GetGraphicControlExtension(), first.get());
  first->ControlRecord().PackedFields = 0x14;
  EXPECT_EQ(first->GetDisposal(), TDisposalMethod(5));  // not folded into the enumeration
  first->SetDisposal(dmBackground);
  EXPECT_EQ(first->ControlRecord().PackedFields, 0x08);
  first->SetTransparent(true);
  EXPECT_TRUE(f->GetTransparent());
  // An index not in a non-empty active table: a warning and index 0.
  f->GetColorMap().Add(0x000000);
  f->GetColorMap().Add(0xFFFFFF);
  first->SetTransparentColorIndex(5);
  EXPECT_EQ(first->GetTransparentColorIndex(), 0);
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{"Invalid color index"}));
  f->GetExtensions().Add(std::move(first));
  f->GetExtensions().Add(std::move(second));
  EXPECT_EQ(gif.Image.GetVersion(), gv89a);
  // Destroying the transparent control extension clears the frame's flag and link.
  f->GetExtensions().Delete(0);
  EXPECT_FALSE(f->GetTransparent());
  EXPECT_EQ(f->GetGraphicControlExtension(), nullptr);
}

TEST(GIFImageModel, SettingsAndBounds)
{
  TLoadedGIF gif;
  TGIFImage& image = gif.Image;
  EXPECT_EQ(image.GetVersion(), gvUnknown);
  EXPECT_TRUE(image.GetEmpty());
  EXPECT_FALSE(image.GetDoDither());  // no palette screen
  EXPECT_EQ(ErrorOf([&] { image.SetReductionBits(2); }), "Invalid Bits Per Pixel value");
  EXPECT_EQ(ErrorOf([&] { image.SetReductionBits(9); }), "Invalid Bits Per Pixel value");
  image.SetReductionBits(3);
  image.SetReductionBits(8);
  EXPECT_EQ(image.GetReductionBits(), 8);
  image.SetAnimationSpeed(5000);
  EXPECT_EQ(image.GetAnimationSpeed(), 1000);
  image.SetAnimationSpeed(-1);
  EXPECT_EQ(image.GetAnimationSpeed(), 0);

  image.SetWidth(10);
  image.SetHeight(10);
  auto frame = std::make_unique<TGIFSubImage>(&image);
  TGIFSubImage* f = frame.get();
  image.Add(std::move(frame));
  // Left 5, width 10 in an image 10 wide: two warnings, the image widens to 15.
  f->SetLeft(5);
  f->SetWidth(10);
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                    "Image exceeds Logical Screen size"}));
  EXPECT_EQ(image.GetWidth(), 15);
  EXPECT_EQ(f->GetDataSize(), 0);  // height still 0
  EXPECT_EQ(ErrorOf([&] { image.SetWidth(14); }), "Image width too small for contained frames");
  EXPECT_EQ(image.GetWidth(), 15);
  f->SetHeight(2);
  EXPECT_EQ(f->GetDataSize(), 20);
  EXPECT_EQ(ErrorOf([&] { f->GetPixel(10, 0); }), "Invalid pixel coordinates");
  EXPECT_EQ(ErrorOf([&] { f->GetScanline(2); }), "Invalid pixel coordinates");
  EXPECT_EQ(ErrorOf([&] { f->SetPixel(0, 0, 0); }), "Invalid color index");  // no table at all
  image.GetColorMap().Add(0xFFFFFF);
  f->SetPixel(1, 1, 0);
  EXPECT_EQ(ErrorOf([&] { image.Add(&image.GetHeader()); }), "Object type not supported for operation");

  // A new image on a zero-wide screen widens silently.
  TLoadedGIF fresh;
  auto g = std::make_unique<TGIFSubImage>(&fresh.Image);
  TGIFSubImage* gp = g.get();
  fresh.Image.Add(std::move(g));
  gp->SetBoundsRect(Rect(0, 0, 3, 4));
  EXPECT_EQ(fresh.Image.GetWidth(), 4);
  EXPECT_EQ(fresh.Image.GetHeight(), 5);
  EXPECT_TRUE(fresh.Warnings.empty());
}

TEST(GIFRender, SingleFrameBecomesAnEightBitPaletteBitmap)
{
  // 4 × 2, global table of 4 colours; indices 0 1 2 3 / 3 2 1 0 (minimum code size 2: 3-bit codes until
  // entry 7 exists, then 4 bits).
  TGIFBytes b;
  b.Header(4, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Descriptor(0, 0, 4, 2);
  b.Codes(
       2,
       std::vector<std::pair<int, int>>{{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4}, {5, 4}})
      .Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  TBitmap bitmap;
  bitmap.Assign(&gif.Image);
  EXPECT_EQ(bitmap.GetWidth(), 4);
  EXPECT_EQ(bitmap.GetHeight(), 2);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf8bit);
  const TPalette palette = bitmap.GetPalette();
  ASSERT_EQ(palette.Count(), 256);
  EXPECT_EQ(palette[1], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(palette[3], (TPaletteEntry{0, 0, 255, 0}));
  for (int i = 4; i < 256; ++i)
    EXPECT_EQ(palette[i], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(bitmap.ScanLine(0)[1], 1);
  EXPECT_EQ(bitmap.ScanLine(1)[0], 3);
  EXPECT_EQ(BitmapPixels(bitmap), (std::vector<std::uint32_t>{0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                              0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF000000}));
  // The same picture again: the cached one.
  TBitmap* cached = gif.Image.GetBitmap();
  TBitmap again;
  again.Assign(&gif.Image);
  EXPECT_EQ(gif.Image.GetBitmap(), cached);
  EXPECT_EQ(again.GetImage(), cached->GetImage());
}

TEST(GIFRender, FrameSmallerThanTheScreenStandsAtItsOffset)
{
  // A 2 × 1 frame (indices 1, 2) at (3, 2) in a 6 × 4 screen; a transparent frame whose transparent
  // index holds white shows white.
  TGIFBytes b;
  b.Header(6, 4, {0x000000, 0xFF0000, 0xFFFFFF, 0x0000FF}).Control(0x01, 2);
  b.Descriptor(3, 2, 2, 1).Codes(2, CodesOf(3, {4, 1, 2, 5})).Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  TBitmap bitmap;
  bitmap.Assign(&gif.Image);
  ASSERT_EQ(bitmap.GetWidth(), 6);
  ASSERT_EQ(bitmap.GetHeight(), 4);
  EXPECT_EQ(bitmap.Canvas().GetPixel(3, 2), 0x0000FFu);  // red
  EXPECT_EQ(bitmap.Canvas().GetPixel(4, 2), 0xFFFFFFu);  // white at the transparent index
  // The frame's own mask marks the transparent pixel.
  TGIFSubImage* f = gif.Image.GetImages().GetImage(0);
  ASSERT_TRUE(f->HasMask());
  EXPECT_EQ(f->GetMask()->ScanLine(0)[0] & 0xC0, 0x40);
}

TEST(GIFRender, ScreenAroundASmallerFrame)
{
  // A 2 × 1 frame (indices 0, 1) at (1, 1) on a 4 × 3 screen; what the frame does not cover is black. The
  // picture is 8 bits with the frame's own palette (its local table, else the global one) and black when they
  // fit in 256 entries, and 32 bits otherwise: either way every colour is the frame's own.
  struct TCase {
    const char* Name;
    std::vector<std::uint32_t> Global;  // 0xRRGGBB
    std::vector<std::uint32_t> Local;   // the frame's own table, or none
    TPixelFormat Format;
    int PaletteCount;
    TColor Frame[2];
  };
  std::vector<std::uint32_t> reds;  // 256 entries (255, i, i): no black
  for (std::uint32_t i = 0; i < 256; ++i)
    reds.push_back(0xFF0000 | i << 8 | i);
  const TCase cases[] = {
      {"BlackInThePalette", {0xFFFFFF, 0xFF0000, 0x000000, 0x0000FF}, {}, pf8bit, 4, {clWhite, RGB(255, 0, 0)}},
      {"BlackJoinsThePalette", {0xFFFFFF, 0xFF0000}, {}, pf8bit, 3, {clWhite, RGB(255, 0, 0)}},
      {"FullGlobalTableWithoutBlack", reds, {}, pfDevice, 0, {RGB(255, 0, 0), RGB(255, 1, 1)}},
      {"LocalTable", {0x000000, 0xFFFFFF}, {0xFF0000, 0x00FF00}, pf8bit, 3, {RGB(255, 0, 0), RGB(0, 255, 0)}},
      {"LocalTableBesideAFullGlobalOne", reds, {0x0000FF, 0x00FF00}, pf8bit, 3, {RGB(0, 0, 255), RGB(0, 255, 0)}},
      {"FullLocalTableWithoutBlack", {0x000000, 0xFFFFFF}, reds, pfDevice, 0, {RGB(255, 0, 0), RGB(255, 1, 1)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFBytes b;
    b.Header(4, 3, c.Global);
    if (c.Local.empty())
      b.Descriptor(1, 1, 2, 1);
    else if (c.Local.size() == 2)
      b.Descriptor(1, 1, 2, 1, 0x80).Table(c.Local, 2);
    else
      b.Descriptor(1, 1, 2, 1, 0x87).Table(c.Local, 256);
    b.Codes(2, CodesOf(3, {4, 0, 1, 5})).Trailer();
    TLoadedGIF gif;
    gif.Load(b.Bytes);
    TBitmap bitmap;
    bitmap.Assign(&gif.Image);
    ASSERT_EQ(bitmap.GetPixelFormat(), c.Format);
    ASSERT_EQ(bitmap.GetWidth(), 4);
    ASSERT_EQ(bitmap.GetHeight(), 3);
    EXPECT_EQ(bitmap.GetPalette().Count(), c.PaletteCount);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool covered = y == 1 && (x == 1 || x == 2);
        EXPECT_EQ(bitmap.Canvas().GetPixel(x, y), covered ? c.Frame[x - 1] : clBlack) << x << ", " << y;
      }
  }
}

TEST(GIFRender, HugeScreenIsOneEightBitPicture)
{
  // A 1 × 1 white frame in the last corner of a 16384 × 16384 screen (41 bytes): one 8-bit picture of the
  // screen. Black is entry 0, so the picture memory around the frame is never written.
  TGIFBytes b;
  b.Header(16384, 16384, {0x000000, 0xFFFFFF}).Descriptor(16383, 16383, 1, 1).Codes(2, CodesOf(3, {4, 1, 5}));
  b.Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  TBitmap bitmap;
  bitmap.Assign(&gif.Image);
  ASSERT_EQ(bitmap.GetPixelFormat(), pf8bit);
  ASSERT_EQ(bitmap.GetWidth(), 16384);
  ASSERT_EQ(bitmap.GetHeight(), 16384);
  EXPECT_EQ(bitmap.GetImage()->Pixels.Size(), std::size_t(16384) * 16384);
  EXPECT_EQ(bitmap.Canvas().GetPixel(16383, 16383), clWhite);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), clBlack);
  EXPECT_EQ(bitmap.Canvas().GetPixel(16382, 16383), clBlack);
}

TEST(GIFRender, DitheredOnAPaletteScreen)
{
  // Black, red, green, blue with index 3 transparent: the web palette's entries 0, 180, 30, and for the
  // transparent pixel the fill value 36·0/51 + 6·0/51 + 255 div 51 + 1 = 6.
  TGIFBytes b;
  b.Header(4, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Control(0x01, 3);
  b.Descriptor(0, 0, 4, 1).Codes(2, CodesOf(3, {4, 0, 1, 2}) + CodesOf(4, {3, 5})).Trailer();
  const bool saved = DoAutoDither;
  DoAutoDither = true;
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  TBitmap bitmap;
  try {
    bitmap.Assign(&gif.Image);
  } catch (...) {
    DoAutoDither = saved;
    throw;
  }
  DoAutoDither = saved;
  ASSERT_EQ(bitmap.GetPixelFormat(), pf8bit);
  const TPalette palette = bitmap.GetPalette();
  ASSERT_EQ(palette.Count(), 256);
  EXPECT_EQ(palette[180], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(palette[215], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(palette[216], (TPaletteEntry{0, 0, 0, 0}));
  const std::uint8_t* row = static_cast<const TBitmap&>(bitmap).ScanLine(0);
  EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3]}), (std::vector<int>{0, 180, 30, 6}));
}

TEST(GIFRender, ScreenBeyondThePictureLimitIsRefused)
{
  // A 1 × 1 frame on a 65535 × 65535 screen: the picture would be far beyond the limit.
  TGIFBytes b;
  b.Header(65535, 65535, {0x000000, 0xFFFFFF}).Descriptor(0, 0, 1, 1).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  TBitmap bitmap;
  EXPECT_EQ(ErrorOf([&] { bitmap.Assign(&gif.Image); }), PlatformText::SImageTooLarge);
}

TEST(GIFUnit, NewImagesTakeTheDefaultsAsTheyStand)
{
  // The unit's settings are copied into each image when it is made: changing them later leaves existing
  // images alone. Register takes looping out of the draw options of the images made after it.
  const TGIFDrawOptions options = GIFImageDefaultDrawOptions;
  const TGIFCompression compression = GIFImageDefaultCompression;
  TGIFImage before;
  Register();
  GIFImageDefaultCompression = gcRLE;
  TGIFImage after;
  GIFImageDefaultDrawOptions = options;
  GIFImageDefaultCompression = compression;
  EXPECT_TRUE(before.GetDrawOptions().Contains(goLoop));
  EXPECT_EQ(before.GetCompression(), gcLZW);
  EXPECT_FALSE(after.GetDrawOptions().Contains(goLoop));
  EXPECT_TRUE(after.GetDrawOptions().Contains(goAnimate));
  EXPECT_EQ(after.GetCompression(), gcRLE);
}

TEST(GIFUnit, RegisteredWithThePicture)
{
  InitializeGIFUnit();
  const TFileFormat* format = TPicture::FindFileFormat("gif");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Description, "GIF Image");
  EXPECT_EQ(format->Create()->ClassName(), "TGIFImage");
  TPicture picture;
  picture.LoadFromFile(TestDataPath("gif-test-suite/static_nontransparent.gif"));
  EXPECT_EQ(picture.GetGraphic()->ClassName(), "TGIFImage");
}

}  // namespace
