// From picture to GIF: bitmaps of every depth, the true-colour defaults, mask transparency, colour table
// optimisation, GIF-to-GIF assignment and progress.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "gif/GIFTexts.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/Streams.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Copies the frame's index buffer, one byte per pixel, so that a whole picture can be compared
// with a literal list in one check.
TBytes Pixels(const TGIFSubImage& frame)
{
  return TBytes(frame.GetData(), frame.GetData() + frame.GetDataSize());
}

// Converts the stored entries to TColor, which lets a test compare the whole table, its order and
// its length with RGB() values in a single check.
std::vector<TColor> Table(const TGIFSubImage& frame)
{
  std::vector<TColor> result;
  for (int i = 0; i < frame.GetColorMap().GetCount(); ++i)
    result.push_back(RGB2Color(frame.GetColorMap().Data()[i]));
  return result;
}

// Takes colours row by row from the top left, so it needs at least width * height of them. The row
// index goes through ScanLine, which leaves row order and padding to the bitmap.
std::unique_ptr<TBitmap> Bitmap24(int width, int height, const std::vector<TColor>& colours)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const TColor c = colours[std::size_t(y * width + x)];
      // Three bytes per pixel, stored blue, green, red. Writing them in RGB order would swap red
      // and blue in each expected table.
      std::uint8_t* p = bitmap->ScanLine(y) + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  return bitmap;
}

// Checks the frame count on the way, so using it after a repeated Assign also shows that the new
// frame replaced the old one instead of being appended. The reference points into the image and
// must not outlive it.
TGIFSubImage& OnlyFrame(TGIFImage& image)
{
  EXPECT_EQ(image.GetImages().GetCount(), 1);
  return *image.GetImages().GetImage(0);
}

}  // namespace

// With the default settings colours land on a 6 x 6 x 6 cube with index 36 * r + 6 * g + b and
// levels 51 apart. RGB(255, 250, 10) becomes levels 5, 4, 0, so 180 + 24 + 0 = 204.
TEST(GIFImport, TrueColourWithTheDefaults)
{
  auto bitmap = Bitmap24(
      3, 2,
      {RGB(255, 250, 10), RGB(0, 0, 0), RGB(255, 255, 255), RGB(47, 47, 48), RGB(128, 128, 128), RGB(250, 252, 253)});
  // Starts from 32 bits so that the conversion has to change the format. The last check of this
  // test expects the source bitmap itself to be left at 24 bits.
  bitmap->SetPixelFormat(pf32bit);
  TGIFImage image;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = OnlyFrame(image);
  EXPECT_EQ(frame.GetLeft(), 0);
  EXPECT_EQ(frame.GetWidth(), 3);
  EXPECT_EQ(frame.GetHeight(), 2);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 2);
  // The inputs sit on the edges between levels: 47 gives level 0 but 48 gives 1, hence index 1 for
  // the fourth pixel; 250 gives 4 but 252 and 253 give 5, hence 144 + 30 + 5 = 179 for the last.
  EXPECT_EQ(Pixels(frame), (TBytes{204, 0, 215, 1, 86, 179}));
  const std::vector<TColor> table = Table(frame);
  // Fatal on purpose: the checks below index up to entry 255 and would read past the end of a
  // shorter table.
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(table[204], RGB(255, 204, 0));
  EXPECT_EQ(table[86], RGB(102, 102, 102));
  // The cube fills entries 0 to 215; the rest of the 256 are black padding.
  for (int i = 216; i < 256; ++i)
    EXPECT_EQ(table[std::size_t(i)], clBlack) << i;
  EXPECT_EQ(frame.GetExtensions().GetCount(), 0);
  EXPECT_FALSE(frame.GetTransparent());
  EXPECT_TRUE(frame.GetHasBitmap());
  EXPECT_EQ(bitmap->GetPixelFormat(), pf24bit);
}

// For indexed bitmaps the pixel values must pass through unchanged and the table must keep the
// size the depth allows: 256, 16 or 2 entries. Sorting or reduction at this stage would show up as
// different indices.
TEST(GIFImport, PaletteBitmapsKeepTheirIndices)
{
  // 8 bits: the whole 256-entry colour table comes along although 3 entries are used.
  std::vector<TPaletteEntry> entries(256);
  for (int i = 0; i < 256; ++i)
    entries[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(255 - i), 7, 0};
  TBitmap bitmap8(3, 1, pf8bit);
  bitmap8.SetPalette(TPalette(entries));
  bitmap8.ScanLine(0)[0] = 5;
  bitmap8.ScanLine(0)[1] = 200;
  bitmap8.ScanLine(0)[2] = 5;
  TGIFImage image8;
  image8.Assign(&bitmap8);
  EXPECT_EQ(Pixels(OnlyFrame(image8)), (TBytes{5, 200, 5}));
  ASSERT_EQ(Table(OnlyFrame(image8)).size(), 256u);
  // Entry 200 was built as (i, 255 - i, 7), so 200, 55, 7; the three channels differ, which
  // exposes a swap.
  EXPECT_EQ(Table(OnlyFrame(image8))[200], RGB(200, 55, 7));
  EXPECT_EQ(bitmap8.GetPixelFormat(), pf8bit);

  // 4 bits, odd width: the last pixel comes from the high nibble of the last byte.
  std::vector<TPaletteEntry> sixteen(16);
  for (int i = 0; i < 16; ++i)
    sixteen[std::size_t(i)] = {std::uint8_t(16 * i), 0, 0, 0};
  TBitmap bitmap4(3, 2, pf4bit);
  bitmap4.SetPalette(TPalette(sixteen));
  // 0x1A holds pixels 1 and 10, and 0xF3 holds 15 plus an unused low nibble. The 3 must not appear
  // in the result, and neither must the 14 of 0x5E in the second row.
  bitmap4.ScanLine(0)[0] = 0x1A;
  bitmap4.ScanLine(0)[1] = 0xF3;
  bitmap4.ScanLine(1)[0] = 0x20;
  bitmap4.ScanLine(1)[1] = 0x5E;
  TGIFImage image4;
  image4.Assign(&bitmap4);
  EXPECT_EQ(Pixels(OnlyFrame(image4)), (TBytes{1, 10, 15, 2, 0, 5}));
  EXPECT_EQ(Table(OnlyFrame(image4)).size(), 16u);

  // 1 bit: most significant bit first; a 2-entry table.
  TBitmap bitmap1(10, 1, pf1bit);
  bitmap1.SetPalette(TPalette({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}}));
  // 0xA1 is 10100001 and supplies the first eight pixels; of 0x40 only the top two bits, 0 and 1,
  // belong to the row of ten.
  bitmap1.ScanLine(0)[0] = 0xA1;
  bitmap1.ScanLine(0)[1] = 0x40;
  TGIFImage image1;
  image1.Assign(&bitmap1);
  EXPECT_EQ(Pixels(OnlyFrame(image1)), (TBytes{1, 0, 1, 0, 0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(Table(OnlyFrame(image1)), (std::vector<TColor>{clBlack, clWhite}));
  TMemoryStream stream;
  image1.SaveToStream(stream);
  // The offsets hold because nothing stands before the frame but the 6-byte signature and the
  // 7-byte screen descriptor. The flags are byte 9 of the 10-byte image descriptor; 0x80 means a
  // local table with size field 0, that is 2 entries.
  EXPECT_EQ(stream.Data()[13 + 9], 0x80);    // 2 entries, 1 bit
  // Behind the descriptor come 2 * 3 table bytes, then the code size. GIF requires at least 2
  // here, even for 1-bit pixels.
  EXPECT_EQ(stream.Data()[13 + 10 + 6], 2);  // minimum code size 2
}

TEST(GIFImport, TrueColourWithoutReduction)
{
  // Colours in order of first appearance; the ring of recent colours gives repeated ones their index.
  const TColor a = RGB(1, 2, 3);
  const TColor b = RGB(200, 100, 50);
  const TColor c = RGB(9, 8, 7);
  auto bitmap = Bitmap24(4, 2, {a, b, a, c, c, b, a, b});
  TGIFImage image;
  image.SetColorReduction(rmNone);
  image.Assign(bitmap.get());
  EXPECT_EQ(Pixels(OnlyFrame(image)), (TBytes{0, 1, 0, 2, 2, 1, 0, 1}));
  // Without a mask the table stays in order of appearance and is not sorted by usage.
  EXPECT_EQ(Table(OnlyFrame(image)), (std::vector<TColor>{a, b, c}));
}

// If a colour that left the ring were added again instead of looked up, the second cycle would get
// indices from 10 upwards and differ from i % 10.
TEST(GIFImport, ManyColoursThroughTheRing)
{
  // Ten colours cycling: the ring holds eight, so each colour falls out of it and is found in the table.
  std::vector<TColor> colours;
  for (int i = 0; i < 40; ++i)
    colours.push_back(RGB(std::uint8_t(i % 10), 0, std::uint8_t(100 + i % 10)));
  auto bitmap = Bitmap24(40, 1, colours);
  TGIFImage image;
  image.SetColorReduction(rmNone);
  image.Assign(bitmap.get());
  TBytes expected;
  for (int i = 0; i < 40; ++i)
    expected.push_back(std::uint8_t(i % 10));
  EXPECT_EQ(Pixels(OnlyFrame(image)), expected);
  EXPECT_EQ(Table(OnlyFrame(image))[9], RGB(9, 0, 109));
}

TEST(GIFImport, TooManyColoursWithoutReduction)
{
  std::vector<TColor> colours;
  // The green channel takes the carry: i = 256 gives RGB(0, 1, 0), which differs from RGB(0, 0, 0)
  // at i = 0, so there really are 257 distinct colours.
  for (int i = 0; i < 257; ++i)
    colours.push_back(RGB(std::uint8_t(i), std::uint8_t(i >> 8), 0));
  auto bitmap = Bitmap24(257, 1, colours);
  TGIFImage image;
  image.SetColorReduction(rmNone);
  try {
    image.Assign(bitmap.get());
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
  // A failed Assign must not leave a half-converted frame in the image.
  EXPECT_EQ(image.GetImages().GetCount(), 0);
  // 256 colours fit.
  colours.pop_back();
  auto fits = Bitmap24(256, 1, colours);
  image.Assign(fits.get());
  EXPECT_EQ(Table(OnlyFrame(image)).size(), 256u);
}

TEST(GIFImport, MaskTransparency)
{
  // A, B, B, C, C, C with A transparent. The table is sorted by usage (quicksort of counts 1, 2, 3 gives
  // C, B, A), black is appended as index 3 and A's pixel takes it.
  const TColor a = RGB(10, 0, 0);
  const TColor b = RGB(0, 20, 0);
  const TColor c = RGB(0, 0, 30);
  auto bitmap = Bitmap24(6, 1, {a, b, b, c, c, c});
  bitmap->SetTransparentColor(a);
  bitmap->SetTransparentMode(tmFixed);
  bitmap->SetTransparent(true);
  TGIFImage image;
  image.SetColorReduction(rmNone);
  image.Assign(bitmap.get());
  TGIFSubImage& frame = OnlyFrame(image);
  EXPECT_EQ(Pixels(frame), (TBytes{3, 1, 1, 0, 0, 0}));
  // A's old entry stays at index 2 although no pixel uses it any more, because the table is sorted
  // and trimmed before the mask moves A's pixel to index 3.
  EXPECT_EQ(Table(frame), (std::vector<TColor>{c, b, a, clBlack}));
  ASSERT_EQ(frame.GetExtensions().GetCount(), 1);
  TGIFGraphicControlExtension* gce = frame.GetGraphicControlExtension();
  ASSERT_NE(gce, nullptr);
  EXPECT_TRUE(gce->GetTransparent());
  EXPECT_EQ(gce->GetTransparentColorIndex(), 3);
  EXPECT_TRUE(frame.GetTransparent());
  TMemoryStream stream;
  image.SaveToStream(stream);
  // A graphic control extension belongs to the 89a format, so its presence decides the signature.
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().begin() + 6), "GIF89a");
}

TEST(GIFImport, MaskWithoutSetPixelsAndFullTable)
{
  // The transparent colour is not in the picture: the table is the optimised one, no extension.
  const TColor a = RGB(10, 0, 0);
  const TColor b = RGB(0, 20, 0);
  auto bitmap = Bitmap24(3, 1, {a, b, b});
  bitmap->SetTransparentColor(RGB(1, 1, 1));
  bitmap->SetTransparentMode(tmFixed);
  bitmap->SetTransparent(true);
  TGIFImage image;
  image.SetColorReduction(rmNone);
  image.Assign(bitmap.get());
  // Optimisation runs even though the mask marks nothing: B is used twice and moves to index 0, A
  // moves to 1.
  EXPECT_EQ(Pixels(OnlyFrame(image)), (TBytes{1, 0, 0}));
  EXPECT_EQ(Table(OnlyFrame(image)), (std::vector<TColor>{b, a}));
  EXPECT_EQ(OnlyFrame(image).GetExtensions().GetCount(), 0);

  // A table of 256 used entries after optimisation has no room for the transparent index.
  std::vector<TColor> colours;
  for (int i = 0; i < 256; ++i)
    colours.push_back(RGB(std::uint8_t(i), 1, 2));
  auto full = Bitmap24(256, 1, colours);
  // This is the colour of the first pixel, so the mask does have a set pixel; only the full table
  // stands in the way. The frame is then expected to stay opaque, without an exception.
  full->SetTransparentColor(RGB(0, 1, 2));
  full->SetTransparentMode(tmFixed);
  full->SetTransparent(true);
  image.Assign(full.get());
  EXPECT_EQ(Table(OnlyFrame(image)).size(), 256u);
  EXPECT_EQ(OnlyFrame(image).GetExtensions().GetCount(), 0);
  EXPECT_FALSE(OnlyFrame(image).GetTransparent());
}

TEST(GIFImport, OptimizeSortsAndDropsUnusedEntries)
{
  TGIFImage image;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  // The size has to be set before the pixels are written, since the data buffer depends on it.
  frame->SetWidth(6);
  frame->SetHeight(1);
  for (TColor c : {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0)})
    frame->GetColorMap().Add(c);
  const TBytes pixels = {3, 1, 3, 3, 1, 0};  // counts 1, 2, 0, 3
  std::copy(pixels.begin(), pixels.end(), frame->GetData());
  // Taken before the move below, which empties the unique_ptr; the frame object itself stays where
  // it is and now belongs to the image.
  TGIFSubImage& f = *frame;
  image.Add(std::move(frame));
  EXPECT_TRUE(f.GetColorMap().Optimize());
  EXPECT_TRUE(f.GetColorMap().GetSortFlag());
  // Sorted: 3 (3 uses), 1 (2), 0 (1); entry 2 is unused and dropped.
  EXPECT_EQ(Table(f), (std::vector<TColor>{RGB(4, 0, 0), RGB(2, 0, 0), RGB(1, 0, 0)}));
  // The remapping is 3 to 0, 1 to 1 and 0 to 2, applied to each pixel.
  EXPECT_EQ(Pixels(f), (TBytes{0, 1, 0, 0, 1, 2}));

  // Already in order: nothing is remapped and unused entries stay.
  TGIFImage other;
  auto second = std::make_unique<TGIFSubImage>(&other);
  second->SetWidth(3);
  second->SetHeight(1);
  for (TColor c : {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0)})
    second->GetColorMap().Add(c);
  // Counts 2, 1, 0 are already descending. Optimize still returns true, but the third entry
  // survives despite having no uses.
  second->GetData()[0] = 0;
  second->GetData()[1] = 0;
  second->GetData()[2] = 1;
  TGIFSubImage& s = *second;
  other.Add(std::move(second));
  EXPECT_TRUE(s.GetColorMap().Optimize());
  EXPECT_EQ(s.GetColorMap().GetCount(), 3);
  // A single entry is not optimised; a global table without frames neither.
  TGIFImage empty;
  empty.GetHeader().GetColorMap().Add(RGB(1, 1, 1));
  empty.GetHeader().GetColorMap().Add(RGB(2, 2, 2));
  EXPECT_FALSE(empty.GetHeader().GetColorMap().Optimize());
}

// The frame has no table of its own, so its pixels count as uses of the global one: 0, 1 and 3.
// Entry 2 moves to 0, entry 1 stays at 1 and entry 0 is dropped; pixels and transparent index must
// follow the same mapping.
TEST(GIFImport, GlobalTableOptimisationRemapsFramesAndTransparency)
{
  TGIFImage image;
  TGIFColorMap& global = image.GetHeader().GetColorMap();
  for (TColor c : {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0)})
    global.Add(c);
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetWidth(4);
  frame->SetHeight(1);
  const TBytes pixels = {2, 2, 1, 2};
  std::copy(pixels.begin(), pixels.end(), frame->GetData());
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(1);
  frame->GetExtensions().Add(std::move(gce));
  TGIFSubImage& f = *frame;
  image.Add(std::move(frame));
  EXPECT_TRUE(global.Optimize());
  EXPECT_EQ(Pixels(f), (TBytes{0, 0, 1, 0}));
  EXPECT_EQ(global.GetCount(), 2);
  EXPECT_EQ(f.GetGraphicControlExtension()->GetTransparentColorIndex(), 1);
  EXPECT_EQ(RGB2Color(global.Data()[0]), RGB(3, 0, 0));
}

// Copies must be deep: the target gets its own frames and extensions, tied to the new frames,
// while some image settings come along and others stay with the target.
TEST(GIFImport, GIFToGIFCopiesFramesAndExtensions)
{
  TGIFImage source;
  auto frame = std::make_unique<TGIFSubImage>(&source);
  frame->SetWidth(2);
  frame->SetHeight(2);
  frame->SetLeft(3);
  frame->GetColorMap().Add(RGB(9, 9, 9));
  frame->GetColorMap().Add(RGB(8, 8, 8));
  frame->GetData()[3] = 1;
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(1);
  frame->GetExtensions().Add(std::move(gce));
  source.Add(std::move(frame));
  // A frame without size or pixels that only carries a comment. It still counts as an entry of the
  // image list and has to survive the copy.
  auto comment = std::make_unique<TGIFSubImage>(&source);
  auto text = std::make_unique<TGIFCommentExtension>(comment.get());
  text->Text() = {"trailing"};
  comment->GetExtensions().Add(std::move(text));
  source.Add(std::move(comment));
  source.SetDitherMode(dmStucki);
  source.SetReductionBits(5);

  std::vector<std::string> texts;
  // The handler sits on the source, yet it is expected to receive the messages of the copy; the
  // handler itself is not copied.
  source.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string& t) {
    texts.push_back(t);
  };
  TGIFImage copy;
  copy.Assign(&source);
  ASSERT_EQ(copy.GetImages().GetCount(), 2);
  const TGIFSubImage& f = *copy.GetImages().GetImage(0);
  EXPECT_EQ(f.GetLeft(), 3);
  EXPECT_EQ(Pixels(f), (TBytes{0, 0, 0, 1}));
  EXPECT_EQ(Table(f), (std::vector<TColor>{RGB(9, 9, 9), RGB(8, 8, 8)}));
  ASSERT_NE(f.GetGraphicControlExtension(), nullptr);
  EXPECT_NE(f.GetGraphicControlExtension(), source.GetImages().GetImage(0)->GetGraphicControlExtension());
  // The back pointer must lead to the copied frame; one still aimed at the source would dangle
  // once the source is gone.
  EXPECT_EQ(f.GetGraphicControlExtension()->GetSubImage(), &f);
  EXPECT_TRUE(f.GetTransparent());
  const TGIFSubImage& c = *copy.GetImages().GetImage(1);
  ASSERT_EQ(c.GetExtensions().GetCount(), 1);
  auto* copied = dynamic_cast<TGIFCommentExtension*>(c.GetExtensions().GetExtension(0));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Text(), std::vector<std::string>{"trailing"});
  // Left 3 plus width 2: the copied image's width takes in the frame's offset.
  EXPECT_EQ(copy.GetWidth(), 5);
  EXPECT_EQ(copy.GetDitherMode(), dmStucki);
  EXPECT_EQ(copy.GetReductionBits(), 8);  // kept from the target
  EXPECT_FALSE(copy.OnProgress);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Copying...");

  TMemoryStream a;
  TMemoryStream b;
  source.SaveToStream(a);
  copy.SaveToStream(b);
  // Equal output bytes also cover fields that the checks above do not look at one by one.
  EXPECT_EQ(a.Data(), b.Data());
}

// A source of an unknown kind raises a conversion error naming both classes and leaves the image
// empty, whereas a picture is converted through the bitmap it holds.
TEST(GIFImport, UnsupportedSourceAndPicture)
{
  TPersistent plain;
  TGIFImage image;
  try {
    image.Assign(&plain);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "TPersistent を TGIFImage に代入できません");
  }
  EXPECT_EQ(image.GetImages().GetCount(), 0);

  TPicture picture;
  auto bitmap = Bitmap24(2, 1, {RGB(0, 0, 0), RGB(255, 255, 255)});
  picture.Assign(bitmap.get());
  image.Assign(&picture);
  EXPECT_EQ(Pixels(OnlyFrame(image)), (TBytes{0, 215}));
}

TEST(GIFImport, AnotherGraphicIsDrawnIntoABitmap)
{
  TGIFImage source;
  auto bitmap = Bitmap24(2, 2, {RGB(255, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 255, 0)});
  source.Assign(bitmap.get());
  TGIFImage target;
  auto frame = std::make_unique<TGIFSubImage>(&target);
  frame->Assign(&source);  // a graphic, not a frame
  EXPECT_EQ(frame->GetWidth(), 2);
  // The drawn picture goes through the same colour cube: pure red is 36 * 5 = 180, black 0 and
  // pure green 6 * 5 = 30.
  EXPECT_EQ(Pixels(*frame), (TBytes{180, 0, 0, 30}));
}

// The pairs are stage and percentage: one start call, the running calls, one end call. The running
// values fit a report at rows 0, 32 and 64 of 70, as 32 / 70 rounds to 46% and 64 / 70 to 91%. A
// change of height or interval changes this list.
TEST(GIFImport, ProgressOfTheConversion)
{
  auto bitmap = std::make_unique<TBitmap>(2, 70, pf24bit);
  TGIFImage image;
  std::vector<std::pair<int, int>> calls;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& text) {
    EXPECT_EQ(text, "Converting...");
    calls.emplace_back(int(stage), percent);
  };
  image.Assign(bitmap.get());
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 46}, {1, 91}, {2, 100}}));
}
