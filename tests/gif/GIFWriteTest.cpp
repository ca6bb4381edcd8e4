// Writing GIF files: the exact file the application writes for a true-colour result, descriptor packed
// fields, versions, errors, and round trips through our reader and an independent decoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Oracle.h"
#include "gif/GIFImage.h"
#include "gif/GIFTexts.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Returns a copy of the stream's bytes, so the result outlives the stream. Whatever SaveToStream
// throws passes through, and the refusal tests rely on that.
TBytes Save(TGIFImage& image)
{
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.Data();
}

// The counterpart of Save: the position is put back to 0 so that reading starts at the signature.
// A file the reader refuses surfaces as its exception, and the half-built image is freed by the
// unique_ptr.
std::unique_ptr<TGIFImage> Load(const TBytes& bytes)
{
  auto image = std::make_unique<TGIFImage>();
  TMemoryStream stream;
  stream.SetData(bytes);
  stream.SetPosition(0);
  image->LoadFromStream(stream);
  return image;
}

int WebLevel(int c)
{
  // Adding 3 before the division means a level is reached from 3 below its multiple of 51: 47
  // gives 0, 48 gives 1, 250 gives 4 and 252 gives 5. Bytes from 0 to 255 therefore map to levels
  // 0 to 5.
  return (c + 3) / 51;
}

// Pixels are stored blue, green, red, alpha. Blue is noise, which keeps the compressed data long,
// while green rises from left to right and red from top to bottom. The fixed seed makes the
// picture the same on every run.
std::unique_ptr<TBitmap> TrueColour(int width, int height, unsigned seed)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, pf32bit);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[4 * x] = std::uint8_t(random());
      // The last column reaches exactly 255, and max keeps a picture one pixel wide from dividing
      // by zero.
      row[4 * x + 1] = std::uint8_t(x * 255 / std::max(1, width - 1));
      row[4 * x + 2] = std::uint8_t(y * 255 / std::max(1, height - 1));
      row[4 * x + 3] = 255;
    }
  }
  return bitmap;
}

// A frame built directly in the model: width x 1 with the given indices and local table.
TGIFSubImage& AddFrame(TGIFImage& image, const std::vector<TColor>& table, const TBytes& pixels)
{
  auto frame = std::make_unique<TGIFSubImage>(&image);
  // The size is set before the copy below, which puts one byte per pixel into GetData() without
  // any bounds check.
  frame->SetWidth(int(pixels.size()));
  frame->SetHeight(1);
  for (TColor c : table)
    frame->GetColorMap().Add(c);
  std::copy(pixels.begin(), pixels.end(), frame->GetData());
  // The reference is taken before the move, which leaves the pointer null. It stays valid as long
  // as the image keeps the frame.
  TGIFSubImage& result = *frame;
  image.Add(std::move(frame));
  return result;
}

}  // namespace

TEST(GIFWrite, TrueColourResultFile)
{
  const int width = 300;
  const int height = 200;
  auto bitmap = TrueColour(width, height, 1);
  // (255, 250, 10) at (7, 3): red level 5, green 4, blue 0 -> index 204, colour (255, 204, 0).
  bitmap->ScanLine(3)[4 * 7] = 10;
  // 250 + 3 = 253 and 253 / 51 = 4, so green falls to 204 and not 255. The index is 36 * 5 + 6 * 4
  // + 0 = 204.
  bitmap->ScanLine(3)[4 * 7 + 1] = 250;
  bitmap->ScanLine(3)[4 * 7 + 2] = 255;
  TGIFImage image;
  image.Assign(bitmap.get());
  // The result bitmap is left at 24 bits per pixel.
  EXPECT_EQ(bitmap->GetPixelFormat(), pf24bit);
  const TBytes file = Save(image);

  // 13 bytes of signature and screen descriptor, then 10 of frame descriptor, sizes low byte
  // first: 0x2C, 0x01 is 300 and 0xC8, 0x00 is 200. The top bit of 0x77 is clear, so there is no
  // global table; 0x87 announces a local table of 256 entries.
  const TBytes head = {'G', 'I',  'F', '8', '7', 'a', 0x2C, 0x01, 0xC8, 0x00, 0x77, 0,
                       0,   0x2C, 0,   0,   0,   0,   0x2C, 0x01, 0xC8, 0x00, 0x87};
  // Has to stop the test when it fails, because the code below indexes the header and the whole
  // 768-byte table directly.
  ASSERT_GT(file.size(), head.size() + 768 + 3);
  EXPECT_EQ(TBytes(file.begin(), file.begin() + 23), head);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* e = file.data() + 23 + 3 * i;
    // Entry i is 36 * red + 6 * green + blue in levels of 51, and the 40 entries from 216 on are
    // black. For i = 204: 204 / 36 = 5, 34 % 6 = 4 and 204 % 6 = 0, giving (255, 204, 0).
    const int r = i < 216 ? 51 * (i / 36) : 0;
    const int g = i < 216 ? 51 * (i / 6 % 6) : 0;
    const int b = i < 216 ? 51 * (i % 6) : 0;
    ASSERT_EQ((TBytes{e[0], e[1], e[2]}), (TBytes{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)})) << i;
  }
  std::size_t at = 23 + 768;
  EXPECT_EQ(file[at++], 8);
  std::vector<int> blocks;
  // Each data block is a length byte followed by that many bytes, and a zero length ends the
  // chain. The loop leaves at on that zero byte.
  while (file[at] != 0) {
    blocks.push_back(file[at]);
    at += 1 + file[at];
  }
  ASSERT_GE(blocks.size(), 2u);
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
    EXPECT_EQ(blocks[i], 255) << i;
  // True of this particular picture: compressed data whose length is a multiple of 255 would end
  // in a full block, so another size or seed may need a different check.
  EXPECT_LT(blocks.back(), 255);
  EXPECT_GT(blocks.back(), 0);
  // The zero byte and the trailer are the last two bytes; nothing may follow them.
  EXPECT_EQ(at + 2, file.size());
  EXPECT_EQ(file[at + 1], 0x3B);

  // Every pixel is its nearest web colour, seen by an independent decoder.
  const TOraclePicture picture = OracleDecodeBytes(file, "gif");
  ASSERT_TRUE(picture.Ok) << picture.Error;
  ASSERT_EQ(picture.Width, width);
  ASSERT_EQ(picture.Height, height);
  EXPECT_EQ(picture.At(7, 3) & 0xFFFFFF, 0xFFCC00u);
  for (int y = 0; y < height; ++y) {
    // Three bytes per pixel here, although the bitmap was made with four, because Assign has
    // converted it to 24 bits.
    const std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t expected = std::uint32_t(51 * WebLevel(row[3 * x + 2])) << 16 |
                                     std::uint32_t(51 * WebLevel(row[3 * x + 1])) << 8 |
                                     std::uint32_t(51 * WebLevel(row[3 * x]));
      ASSERT_EQ(picture.At(x, y) & 0xFFFFFF, expected) << x << "," << y;
    }
  }
  // Saving twice gives the same bytes.
  EXPECT_EQ(Save(image), file);
}

TEST(GIFWrite, EmptyBitmapWritesHeaderAndTrailerOnly)
{
  TBitmap bitmap;
  TGIFImage image;
  image.Assign(&bitmap);
  // The image does hold a frame, which is why saving is accepted, but a frame without pixels
  // leaves no descriptor in the file. An image with no frame at all is refused instead.
  ASSERT_EQ(image.GetImages().GetCount(), 1);
  EXPECT_EQ(Save(image), (TBytes{'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B}));
}

TEST(GIFWrite, NoFramesIsRefusedBeforeAnyByte)
{
  TGIFImage image;
  TMemoryStream stream;
  try {
    image.SaveToStream(stream);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Unsupported GIF version");
  }
  // The refusal has to come before the signature is written, so a failed save leaves the stream
  // empty.
  EXPECT_EQ(stream.GetSize(), 0);
}

TEST(GIFWrite, SmallTablePaddedToAPowerOfTwo)
{
  TGIFImage image;
  AddFrame(image, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}, {0, 1, 2});
  const TBytes file = Save(image);
  // Screen: 3 x 1, packed 0x10 | 1 (resolution 1, 2 bits); frame packed 0x81; 4 entries, the last black.
  const TBytes expected = {'G', 'I', 'F', '8', '7', 'a', 3, 0, 1, 0, 0x11, 0, 0, 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x81,
                           255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                           // code size 2; clear 4, 0, 1, 2 at 3 bits, then the end code 5 at 4 bits
                           // (the table reached 8 codes): 001 000 100 010 1010, least significant first
                           2, 2, 0x44, 0x54, 0, 0x3B};
  // Read from the low bits up, 0x44 holds 4, 0 and the lower two bits of 1; 0x54 holds the last
  // bit of 1, then 2, and the end code 5 in its top four bits. That is 3 + 3 + 3 + 3 + 4 = 16
  // bits, so no padding is left.
  EXPECT_EQ(file, expected);
}

TEST(GIFWrite, SortedTableMakes89aAndInterlaceIsDropped)
{
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image, {RGB(1, 2, 3), RGB(4, 5, 6)}, {1, 1, 0});
  // Set only to show that the writer ignores it: bit 0x40 of the packed byte checked below stays
  // clear.
  frame.SetInterlaced(true);
  frame.GetColorMap().SetSortFlag(true);
  const TBytes file = Save(image);
  // No extension is present, so the sort flag alone raises the version from 87a to 89a.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  EXPECT_EQ(file[13 + 9], 0xA0);    // table present, sorted, 1 bit; not interlaced
  // The data starts after the 13 header bytes, the 10-byte descriptor and 2 table entries of 3
  // bytes. LZW in GIF has no code size below 2, even for two colours.
  EXPECT_EQ(file[13 + 10 + 6], 2);  // minimum code size of a 1-bit table
  auto back = Load(file);
  ASSERT_EQ(back->GetImages().GetCount(), 1);
  EXPECT_EQ(back->GetImages().GetImage(0)->GetPixel(0, 0), 1);
  EXPECT_EQ(back->GetImages().GetImage(0)->GetPixel(2, 0), 0);
}

TEST(GIFWrite, ColourNotInTable)
{
  TGIFImage image;
  // Index 3 would fall on the padding entry, since three colours are written as a table of four.
  // The check goes by the three real colours, so the pixel is refused.
  AddFrame(image, {RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9)}, {0, 3, 1});
  try {
    Save(image);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
}

TEST(GIFWrite, ExtensionsAndGlobalTable)
{
  TGIFImage image;
  image.GetHeader().GetColorMap().Add(RGB(10, 20, 30));
  image.GetHeader().GetColorMap().Add(RGB(40, 50, 60));
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetWidth(2);
  frame->SetHeight(1);
  // Pixel 0 is not set: the expected data counts on a new frame's pixels being 0.
  frame->GetData()[1] = 1;
  // Extensions are built with the frame's address, which does not change when the unique_ptr is
  // later moved into the image. They are written in the order they are added.
  auto loop = std::make_unique<TGIFAppExtNSLoop>(frame.get());
  loop->SetLoops(3);
  frame->GetExtensions().Add(std::move(loop));
  auto comment = std::make_unique<TGIFCommentExtension>(frame.get());
  comment->Text() = {"hi"};
  frame->GetExtensions().Add(std::move(comment));
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
  // Two different bytes make the byte order visible: the file must hold 0x02 and then 0x01.
  gce->SetDelay(0x0102);
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(1);
  frame->GetExtensions().Add(std::move(gce));
  image.Add(std::move(frame));
  const TBytes file = Save(image);
  const TBytes expected = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 10, 20, 30, 40, 50, 60, 0x21, 0xFF, 11,
                           'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0, 0x21, 0xFE, 2, 'h',
                           'i', 0, 0x21, 0xF9, 4, 0x01, 0x02, 0x01, 1, 0,
                           // no local table: packed keeps only the interlace and reserved bits (0)
                           0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x00,
                           // code size 2 (1-bit global table): clear 4, 0, 1, end 5 at 3 bits
                           2, 2, 0x44, 0x0A, 0, 0x3B};
  // Only one code, 6, is entered in the LZW table before the end, so the width stays at 3 bits
  // here, unlike the three-pixel file above. The 12 bits fill 0x44 and the lower half of 0x0A.
  EXPECT_EQ(file, expected);
  auto back = Load(file);
  EXPECT_EQ(Save(*back), file);
}

TEST(GIFWrite, RLECompressionDecodesEverywhere)
{
  auto bitmap = TrueColour(97, 61, 5);
  TGIFImage image;
  // The method affects only how the codes are chosen. The file does not name it, so both decoders
  // must read the result as ordinary LZW data.
  image.SetCompression(gcRLE);
  image.Assign(bitmap.get());
  const TBytes file = Save(image);
  const TOraclePicture picture = OracleDecodeBytes(file, "gif");
  ASSERT_TRUE(picture.Ok) << picture.Error;
  auto back = Load(file);
  const TGIFSubImage* original = image.GetImages().GetImage(0);
  const TGIFSubImage* reread = back->GetImages().GetImage(0);
  ASSERT_EQ(reread->GetDataSize(), original->GetDataSize());
  EXPECT_TRUE(std::equal(original->GetData(), original->GetData() + original->GetDataSize(), reread->GetData()));
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) {
      // Frame data is one byte per pixel with no padding between rows, hence y * 97 + x.
      const TGIFColor c = original->GetColorMap().Data()[original->GetData()[y * 97 + x]];
      ASSERT_EQ(picture.At(x, y) & 0xFFFFFF, std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue);
    }
}

TEST(GIFWrite, ProgressOfSaving)
{
  TGIFImage image;
  AddFrame(image, {RGB(1, 2, 3)}, {0});
  AddFrame(image, {RGB(1, 2, 3)}, {0});
  AddFrame(image, {RGB(1, 2, 3)}, {0});
  std::vector<std::pair<int, int>> calls;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& text) {
    EXPECT_EQ(text, "Saving...");
    calls.emplace_back(int(stage), percent);
  };
  Save(image);
  // One call at the start, one after each frame and one at the end. The percentage is rounded, not
  // cut off: two frames of three are 66.7, reported as 67.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 33}, {1, 67}, {1, 100}, {2, 100}}));
}

TEST(GIFWrite, FilesOfTheSuiteRoundTrip)
{
  int opened = 0;
  for (const std::string& path : TestDataFiles("gif-test-suite", ".gif")) {
    SCOPED_TRACE(path);
    TGIFImage original;
    try {
      original.LoadFromFile(path);
    } catch (const Exception&) {
      // Files the reader refuses are passed over; the count checked at the end keeps the test from
      // succeeding with next to nothing opened.
      continue;
    }
    ++opened;
    const TBytes first = Save(original);
    auto back = Load(first);
    ASSERT_EQ(back->GetImages().GetCount(), original.GetImages().GetCount());
    for (int i = 0; i < original.GetImages().GetCount(); ++i) {
      const TGIFSubImage* a = original.GetImages().GetImage(i);
      const TGIFSubImage* b = back->GetImages().GetImage(i);
      // Must stop the test on a difference, because std::equal below reads as many bytes from b as
      // a has. The colour counts are asserted for the same reason.
      ASSERT_EQ(a->GetDataSize(), b->GetDataSize()) << i;
      EXPECT_TRUE(std::equal(a->GetData(), a->GetData() + a->GetDataSize(), b->GetData())) << i;
      ASSERT_EQ(a->GetColorMap().GetCount(), b->GetColorMap().GetCount()) << i;
      EXPECT_TRUE(std::equal(a->GetColorMap().Data(), a->GetColorMap().Data() + a->GetColorMap().GetCount(),
                             b->GetColorMap().Data()))
          << i;
      EXPECT_EQ(a->GetExtensions().GetCount(), b->GetExtensions().GetCount()) << i;
    }
    EXPECT_EQ(back->GetHeader().GetColorMap().GetCount(), original.GetHeader().GetColorMap().GetCount());
    // Compares the second generation with the first, not with the file on disk, whose compression
    // and block sizes may legitimately differ from ours.
    EXPECT_EQ(Save(*back), first);
    // The independent decoder sees the same first picture in the original and in our copy. Loading
    // enlarges a screen that frames reach out of, so such a copy has a larger canvas.
    const TOraclePicture before = OracleDecode(path);
    const TOraclePicture after = OracleDecodeBytes(first, "gif");
    // A file the independent decoder cannot read gives nothing to compare with. If it reads the
    // original, it must read our copy too.
    if (before.Ok) {
      ASSERT_TRUE(after.Ok) << after.Error;
      EXPECT_EQ(after.Width, original.GetWidth());
      EXPECT_EQ(after.Height, original.GetHeight());
      if (after.Width == before.Width && after.Height == before.Height) {
        EXPECT_EQ(after.Pixels, before.Pixels);
      }
    }
  }
  EXPECT_GT(opened, 5);
}

// --- optimisation of the object tree (only WriteData with GIFImageOptimizeOnStream reaches it) ---

namespace {

TGIFSubImage& AddSized(TGIFImage& image, int left, int top, int width, int height, const TBytes& pixels)
{
  // The frame gets no local table, so its indices refer to the global one. pixels must hold width
  // * height entries, row by row.
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetWidth(width);
  frame->SetHeight(height);
  frame->SetLeft(left);
  frame->SetTop(top);
  std::copy(pixels.begin(), pixels.end(), frame->GetData());
  TGIFSubImage& result = *frame;
  image.Add(std::move(frame));
  return result;
}

TGIFGraphicControlExtension& AddControl(TGIFSubImage& frame)
{
  auto gce = std::make_unique<TGIFGraphicControlExtension>(&frame);
  // Taken before the move, so callers can go on setting the extension after the frame owns it.
  TGIFGraphicControlExtension& result = *gce;
  frame.GetExtensions().Add(std::move(gce));
  return result;
}

}  // namespace

TEST(GIFOptimize, CropCutsTransparentBorders)
{
  TGIFImage image;
  for (TColor c : {RGB(0, 0, 0), RGB(1, 1, 1), RGB(2, 2, 2)})
    image.GetHeader().GetColorMap().Add(c);
  TGIFSubImage& frame = AddSized(image, 5, 6, 4, 3,
                                 {0, 0, 0, 0,  //
                                  0, 1, 2, 0,  //
                                  0, 0, 0, 0});
  TGIFGraphicControlExtension& gce = AddControl(frame);
  gce.SetTransparent(true);
  gce.SetTransparentColorIndex(0);
  // One column goes on each side and one row above and below, so 4 x 3 becomes 2 x 1. Left and top
  // move from (5, 6) to (6, 7), which keeps the remaining pixels at their place on the screen.
  frame.Crop();
  EXPECT_EQ(frame.GetLeft(), 6);
  EXPECT_EQ(frame.GetTop(), 7);
  EXPECT_EQ(frame.GetWidth(), 2);
  EXPECT_EQ(frame.GetHeight(), 1);
  EXPECT_EQ(TBytes(frame.GetData(), frame.GetData() + frame.GetDataSize()), (TBytes{1, 2}));

  // With every pixel transparent nothing remains after cropping, and the frame must come out
  // empty.
  TGIFSubImage& clear = AddSized(image, 0, 0, 2, 2, {0, 0, 0, 0});
  TGIFGraphicControlExtension& clearGce = AddControl(clear);
  clearGce.SetTransparent(true);
  clearGce.SetTransparentColorIndex(0);
  clear.Crop();
  EXPECT_TRUE(clear.GetEmpty());
}

TEST(GIFOptimize, MergeMakesUnchangedPixelsTransparent)
{
  TGIFImage image;
  for (TColor c : {RGB(0, 0, 0), RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)})
    image.GetHeader().GetColorMap().Add(c);
  TGIFSubImage& first = AddSized(image, 0, 0, 3, 1, {1, 2, 3});
  TGIFSubImage& second = AddSized(image, 1, 0, 3, 1, {2, 1, 0});
  second.Merge(&first);
  // Screen x 1 and 2 overlap: (2 vs 2) unchanged, (1 vs 3) changed; x 3 lies outside the first frame.
  // Black is appended to the global table as the transparent index 4.
  EXPECT_EQ(TBytes(second.GetData(), second.GetData() + 3), (TBytes{4, 1, 0}));
  EXPECT_EQ(image.GetHeader().GetColorMap().GetCount(), 5);
  // The second frame had no control extension, so Merge has to add one to declare the new
  // transparent index.
  ASSERT_NE(second.GetGraphicControlExtension(), nullptr);
  EXPECT_TRUE(second.GetTransparent());
  EXPECT_EQ(second.GetGraphicControlExtension()->GetTransparentColorIndex(), 4);
}

TEST(GIFOptimize, CleanupAndReductionCheck)
{
  TGIFImage image;
  image.GetHeader().GetColorMap().Add(RGB(5, 5, 5));
  image.GetHeader().GetColorMap().Add(RGB(6, 6, 6));
  TGIFSubImage& frame = AddSized(image, 0, 0, 2, 1, {0, 1});
  AddControl(frame).SetDelay(7);
  auto comment = std::make_unique<TGIFCommentExtension>(&frame);
  comment->Text() = {"note"};
  frame.GetExtensions().Add(std::move(comment));
  try {
    // A colour reduction needs a method that suits it, and rmPalette is refused. The same image is
    // optimised again below, so the refusal must leave it as it was.
    image.Optimize({ooReduceColors}, rmPalette, dmNearest, 8);
    FAIL();
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid reduction method");
  }
  image.Optimize({ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors}, rmNone, dmNearest, 8);
  // One frame: the control extension has no effect and goes, the comment goes. The global table is
  // sorted by use: with equal counts the partition exchanges the two entries.
  EXPECT_EQ(frame.GetExtensions().GetCount(), 0);
  // The indices are exchanged along with the table entries, so each pixel keeps its colour: the
  // first was entry 0, (5, 5, 5), and is now entry 1.
  EXPECT_EQ(TBytes(frame.GetData(), frame.GetData() + 2), (TBytes{1, 0}));
  EXPECT_EQ(RGB2Color(image.GetHeader().GetColorMap().Data()[0]), RGB(6, 6, 6));
  EXPECT_EQ(image.GetImages().GetCount(), 1);
  TMemoryStream stream;
  image.SaveToStream(stream);
  // With both extensions gone nothing in the image calls for 89a any more.
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().begin() + 6), "GIF87a");
}

TEST(GIFOptimize, WriteDataOptimisesOnlyWhenAskedTo)
{
  // Written into a component stream, the image is written as it stands, or first optimised with every
  // option when GIFImageOptimizeOnStream is set (the program never sets it).
  auto make = [](TGIFImage& image) {
    image.GetHeader().GetColorMap().Add(RGB(5, 5, 5));
    image.GetHeader().GetColorMap().Add(RGB(6, 6, 6));
    TGIFSubImage& frame = AddSized(image, 0, 0, 2, 1, {0, 1});
    auto comment = std::make_unique<TGIFCommentExtension>(&frame);
    comment->Text() = {"note"};
    frame.GetExtensions().Add(std::move(comment));
  };
  TGIFImage plain;
  make(plain);
  TMemoryStream saved;
  plain.SaveToStream(saved);
  TMemoryStream written;
  plain.WriteData(written);
  EXPECT_EQ(written.Data(), saved.Data());

  TGIFImage optimised;
  make(optimised);
  // The switch is global, so it is reset on both ways out; left on, it would change every later
  // WriteData in the process. The rethrow still lets the failure be reported.
  GIFImageOptimizeOnStream = true;
  TMemoryStream stream;
  try {
    optimised.WriteData(stream);
  } catch (...) {
    GIFImageOptimizeOnStream = false;
    throw;
  }
  GIFImageOptimizeOnStream = false;
  // The comment is gone, so the file is 87a.
  EXPECT_EQ(optimised.GetImages().GetImage(0)->GetExtensions().GetCount(), 0);
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().begin() + 6), "GIF87a");
  // The same picture saved without optimisation keeps its comment and is 89a, so the lower version
  // above comes from the optimisation.
  EXPECT_EQ(std::string(saved.Data().begin(), saved.Data().begin() + 6), "GIF89a");
}
