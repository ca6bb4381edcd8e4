// The BMP reader and writer: the shared suites against Qt's reader and the reference renderings,
// damaged files, small hand-made files for each rule of the reader, and writer round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Oracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Add16(TBytes& v, std::uint32_t x)
{
  v.push_back(std::uint8_t(x));
  v.push_back(std::uint8_t(x >> 8));
}
void Add32(TBytes& v, std::uint32_t x)
{
  for (int i = 0; i < 4; ++i)
    v.push_back(std::uint8_t(x >> (8 * i)));
}

// A BMP file built field by field: file header, an info header of infoSize bytes (12 = OS/2 1.x),
// then `between` (masks or colour table) and the pixel data. offBits -1 means "right after between".
struct TBmpFile {
  std::uint32_t InfoSize = 40;
  std::int32_t Width = 1;
  std::int32_t Height = 1;
  std::uint16_t Bits = 24;
  std::uint32_t Compression = 0;
  std::uint32_t ColorsUsed = 0;
  std::vector<std::uint32_t> HeaderMasks;  // stored inside a V4/V5 header
  TBytes Between;
  TBytes Pixels;
  std::int64_t OffBits = -1;

  TBytes Build() const
  {
    TBytes info;
    Add32(info, InfoSize);
    if (InfoSize == 12) {
      Add16(info, std::uint32_t(Width));
      Add16(info, std::uint32_t(Height));
      Add16(info, 1);
      Add16(info, Bits);
    } else {
      Add32(info, std::uint32_t(Width));
      Add32(info, std::uint32_t(Height));
      Add16(info, 1);
      Add16(info, Bits);
      Add32(info, Compression);
      Add32(info, std::uint32_t(Pixels.size()));
      Add32(info, 2835);
      Add32(info, 2835);
      Add32(info, ColorsUsed);
      Add32(info, 0);
      for (std::uint32_t m : HeaderMasks)
        Add32(info, m);
      info.resize(InfoSize, 0);
    }
    TBytes file{'B', 'M'};
    const std::uint32_t off = OffBits >= 0 ? std::uint32_t(OffBits) : std::uint32_t(14 + info.size() + Between.size());
    Add32(file, std::uint32_t(14 + info.size() + Between.size() + Pixels.size()));
    Add32(file, 0);
    Add32(file, off);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), Between.begin(), Between.end());
    file.insert(file.end(), Pixels.begin(), Pixels.end());
    return file;
  }
};

TBytes Quads(std::initializer_list<std::uint32_t> rgbs)
{
  TBytes v;
  for (std::uint32_t rgb : rgbs) {
    v.push_back(std::uint8_t(rgb));        // blue
    v.push_back(std::uint8_t(rgb >> 8));   // green
    v.push_back(std::uint8_t(rgb >> 16));  // red
    v.push_back(0);
  }
  return v;
}

std::unique_ptr<TBitmap> Load(const TBytes& bytes)
{
  TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(bytes)};
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromStream(stream);
  return bitmap;
}

// Pixels of a bitmap as 0xRRGGBB, rows top to bottom.
std::vector<std::uint32_t> Rgb(TBitmap& bitmap)
{
  std::vector<std::uint32_t> pixels = BitmapPixels(bitmap);
  for (auto& p : pixels)
    p &= 0xFFFFFF;
  return pixels;
}

std::vector<std::uint32_t> Rgb(const TOraclePicture& picture)
{
  std::vector<std::uint32_t> pixels = picture.Pixels;
  for (auto& p : pixels)
    p &= 0xFFFFFF;
  return pixels;
}

// Pixels of 15- and 16-bit pictures are compared in their stored bits only: a 5-bit value v reads
// as v << 3 | v >> 2 here, while other decoders give v << 3 or round(v * 255 / 31).
std::vector<std::uint32_t> StoredBits(std::vector<std::uint32_t> pixels, TPixelFormat format)
{
  const std::uint32_t mask = format == pf15bit ? 0xF8F8F8 : format == pf16bit ? 0xF8FCF8 : 0xFFFFFF;
  for (auto& p : pixels)
    p &= mask;
  return pixels;
}

void ExpectInvalid(const TBytes& bytes, const char* text)
{
  try {
    Load(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

}  // namespace

// Every good file of the suites decodes to the pixels Qt's reader gives, and 32-bit files to its alpha:
// kept under an alpha mask, opaque without one.
TEST(Bmp, GoodFilesMatchTheOracle)
{
  std::vector<std::string> files = TestDataFiles("bmpsuite/g", ".bmp");
  const std::vector<std::string> png = TestDataFiles("pngsuite/bmp", ".bmp");
  files.insert(files.end(), png.begin(), png.end());
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TBitmap bitmap;
    bitmap.LoadFromFile(file);
    const TOraclePicture oracle = OracleDecode(file);
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    ASSERT_EQ(bitmap.GetWidth(), oracle.Width);
    ASSERT_EQ(bitmap.GetHeight(), oracle.Height);
    const TPixelFormat format = bitmap.GetPixelFormat();
    EXPECT_EQ(StoredBits(Rgb(bitmap), format), StoredBits(Rgb(oracle), format));
    if (bitmap.GetImage()->Format == pf32bit) {
      for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
          ASSERT_EQ(bitmap.ScanLine(y)[4 * x + 3], oracle.At(x, y) >> 24) << x << "," << y;
    }
  }
}

TEST(Bmp, GoodFilesMatchTheReferenceRenderings)
{
  int compared = 0;
  for (const std::string& reference : TestDataFiles("bmpsuite/reference", ".png")) {
    const std::string stem = std::filesystem::path(reference).stem().string();
    SCOPED_TRACE(stem);
    TBitmap bitmap;
    bitmap.LoadFromFile(TestDataPath("bmpsuite/g/" + stem + ".bmp"));
    const TOraclePicture png = OracleDecode(reference);
    ASSERT_TRUE(png.Ok) << png.Error;
    ASSERT_EQ(bitmap.GetWidth(), png.Width);
    ASSERT_EQ(bitmap.GetHeight(), png.Height);
    const TPixelFormat format = bitmap.GetPixelFormat();
    EXPECT_EQ(StoredBits(Rgb(bitmap), format), StoredBits(Rgb(png), format));
    ++compared;
  }
  EXPECT_GE(compared, 12);
}

// The formats the good files load as.
TEST(Bmp, GoodFilesLoadInTheirOwnFormat)
{
  struct TCase {
    const char* File;
    TPixelFormat Format;
    int PaletteCount;
  };
  const TCase cases[] = {
      {"pal1.bmp", pf1bit, 2},       {"pal4rle.bmp", pf4bit, 12},    {"pal8-0.bmp", pf8bit, 256},
      {"pal8os2.bmp", pf8bit, 256},  {"pal8.bmp", pf8bit, 252},      {"rgb16.bmp", pf15bit, 0},
      {"rgb16-565.bmp", pf16bit, 0}, {"rgb16bfdef.bmp", pf15bit, 0}, {"rgb24pal.bmp", pf24bit, 0},
      {"rgb32.bmp", pf32bit, 0},     {"rgb32bfdef.bmp", pf32bit, 0}, {"rgb32bf.bmp", pf24bit, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TBitmap bitmap;
    bitmap.LoadFromFile(TestDataPath(std::string("bmpsuite/g/") + c.File));
    EXPECT_EQ(bitmap.GetPixelFormat(), c.Format);
    EXPECT_EQ(bitmap.GetPalette().Count(), c.PaletteCount);
  }
}

// Damaged files: each is refused with a clear text or gives a sensible picture.
TEST(Bmp, DamagedFilesAreRefusedOrSensible)
{
  struct TCase {
    const char* File;
    const char* Error;  // nullptr: loads as a 127 x 64 picture
  };
  const char* invalid = PlatformText::SInvalidBitmap;
  const TCase cases[] = {
      {"badbitcount.bmp", invalid},  // 30000 bits per pixel
      {"badbitssize.bmp", nullptr},  // image size field ignored
      {"baddens1.bmp", nullptr},       {"baddens2.bmp", nullptr},
      {"badfilesize.bmp", nullptr},                              // file size field ignored
      {"badheadersize.bmp", invalid},                            // 66-byte header
      {"badpalettesize.bmp", nullptr},                           // colour count capped by the room before the pixels
      {"badplanes.bmp", invalid},      {"badrle.bmp", nullptr},  // runs past the edges are clipped
      {"badrle4.bmp", nullptr},        {"badrle4bis.bmp", nullptr},
      {"badrle4ter.bmp", nullptr},     {"badrlebis.bmp", nullptr},
      {"badrleter.bmp", nullptr},      {"badwidth.bmp", invalid},  // negative width
      {"pal8badindex.bmp", nullptr},   {"reallybig.bmp", PlatformText::SImageTooLarge},
      {"rgb16-880.bmp", invalid},                                   // zero blue mask
      {"rletopdown.bmp", invalid},     {"shortfile.bmp", invalid},  // truncated pixel data
  };
  const std::vector<std::string> files = TestDataFiles("bmpsuite/b", ".bmp");
  ASSERT_EQ(files.size(), std::size(cases));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TBitmap bitmap;
    try {
      bitmap.LoadFromFile(TestDataPath(std::string("bmpsuite/b/") + c.File));
      EXPECT_EQ(c.Error, nullptr) << "loaded";
      EXPECT_EQ(bitmap.GetWidth(), 127);
      EXPECT_EQ(bitmap.GetHeight(), 64);
    } catch (const EInvalidGraphic& e) {
      ASSERT_NE(c.Error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

TEST(Bmp, IndicesPastTheColourTableReadBlack)
{
  TBmpFile f;
  f.Width = 2;
  f.Bits = 8;
  f.ColorsUsed = 1;
  f.Between = Quads({0xFF0000});
  f.Pixels = {0, 7, 0, 0};
  auto bitmap = Load(f.Build());
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), clRed);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), clBlack);
}

// RLE8 and RLE4 data decoded into palette indices, one row per case. Pixels the data never reaches keep
// index 0.
TEST(Bmp, RleRunsLiteralsAndDeltas)
{
  const struct {
    const char* Name;
    std::int32_t Width;
    std::int32_t Height;
    std::uint16_t Bits;
    std::uint32_t ColorsUsed;
    TBytes Between;
    TBytes Pixels;
    std::vector<std::vector<int>> Expected;  // indices, top row first
  } cases[] = {
      {"RLE8: a run clipped at the right edge, an odd literal with its pad byte, a delta past the edge",
       4,
       3,
       8,
       4,
       Quads({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}),
       {
           6, 1,              // bottom row: six pixels of 1, clipped to four
           0, 0,              // end of line
           0, 3, 2, 3, 2, 0,  // literal of three: 2 3 2, padded to an even length
           0, 2, 1, 1,        // delta: one right, one up: past the right edge of the top row
           0, 0,              // end of line: past the top, decoding stops
           0, 1,              // end of bitmap (not reached)
       },
       {{0, 0, 0, 0}, {2, 3, 2, 0}, {1, 1, 1, 1}}},
      {"RLE8: a delta moves right and up",
       3,
       3,
       8,
       0,
       Quads({0, 0x111111, 0x222222}),
       {
           1, 1,        // (0, bottom) = 1
           0, 2, 1, 2,  // delta: one right, two up: from (1, bottom) to (2, top)
           1, 2,        // 2
           0, 1,        // end of bitmap
       },
       {{0, 0, 2}, {0, 0, 0}, {1, 0, 0}}},
      {"RLE4: the nibbles of a run alternate; a literal of three takes two bytes; no end-of-bitmap marker",
       5,
       2,
       4,
       16,
       TBytes(64, 0),
       {
           5, 0x12,           // bottom row: 1 2 1 2 1
           0, 0,              // end of line
           0, 3, 0x34, 0x50,  // literal of three: 3 4 5, two bytes, already even
           0, 0,              // end of line; the data ends here
       },
       {{3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpFile f;
    f.Width = c.Width;
    f.Height = c.Height;
    f.Bits = c.Bits;
    f.Compression = c.Bits == 8 ? 1 : 2;
    f.ColorsUsed = c.ColorsUsed;
    f.Between = c.Between;
    f.Pixels = c.Pixels;
    auto bitmap = Load(f.Build());
    ASSERT_EQ(bitmap->GetPixelFormat(), c.Bits == 8 ? pf8bit : pf4bit);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const std::uint8_t* row = bitmap->ScanLine(y);
        // 4-bit rows hold two pixels a byte, the left one in the high nibble.
        const int index = c.Bits == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
        EXPECT_EQ(index, c.Expected[std::size_t(y)][std::size_t(x)]) << x << "," << y;
      }
  }
}

// A few bytes of RLE cannot fill a huge picture: it is refused before its memory is taken.
TEST(Bmp, RleLargerThanItsDataCanFillIsRefused)
{
  TBmpFile f;
  f.Width = 16000;
  f.Height = 16000;
  f.Bits = 8;
  f.Compression = 1;
  f.Between = Quads({0, 0xFFFFFF});
  f.Pixels = {0, 1};
  ExpectInvalid(f.Build(), PlatformText::SInvalidBitmap);
}

// An uncompressed picture whose rows are not in the file is refused before allocation, even when
// the size would be allowed.
TEST(Bmp, UncompressedLargerThanTheFileIsRefused)
{
  TBmpFile f;
  f.Width = 16000;
  f.Height = 16000;
  f.Pixels = {1, 2, 3, 4};
  ExpectInvalid(f.Build(), PlatformText::SInvalidBitmap);
  f.Width = 20000;  // 4e8 pixels: over the limit
  ExpectInvalid(f.Build(), PlatformText::SImageTooLarge);
  f.Width = 2;
  f.Height = std::numeric_limits<std::int32_t>::min();  // top-down, |height| 2^31
  ExpectInvalid(f.Build(), PlatformText::SImageTooLarge);
}

TEST(Bmp, LastRowMayLackItsPadding)
{
  TBmpFile f;
  f.Width = 1;
  f.Height = 2;
  f.Pixels = {1, 2, 3, 0, 4, 5, 6};  // bottom row padded, top row not
  auto bitmap = Load(f.Build());
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 1), RGB(3, 2, 1));
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), RGB(6, 5, 4));
}

TEST(Bmp, TopDownRows)
{
  TBmpFile f;
  f.Width = 1;
  f.Height = -2;
  f.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  auto bitmap = Load(f.Build());
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), RGB(3, 2, 1));
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 1), RGB(6, 5, 4));
}

// OS/2 1.x: 12-byte header with 16-bit sizes and 3-byte colour entries.
TEST(Bmp, Os2CoreHeader)
{
  TBmpFile f;
  f.InfoSize = 12;
  f.Width = 9;
  f.Height = 1;
  f.Bits = 1;
  f.Between = {0, 0, 255, 0, 255, 0};  // red, green
  f.Pixels = {0x80, 0x80, 0, 0};       // pixels 0 and 8 set
  auto bitmap = Load(f.Build());
  EXPECT_EQ(bitmap->GetPalette().Count(), 2);
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), clLime);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), clRed);
  EXPECT_EQ(bitmap->Canvas().GetPixel(8, 0), clLime);
}

// OS/2 2.x headers may stop after any field: 16 and 64 bytes.
TEST(Bmp, Os2Version2Headers)
{
  for (std::uint32_t size : {16u, 64u}) {
    TBmpFile f;
    f.InfoSize = size;
    f.Pixels = {10, 20, 30, 0};
    auto bitmap = Load(f.Build());
    EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), RGB(30, 20, 10)) << size;
  }
  TBmpFile huffman;  // compression 3 means Huffman 1D in OS/2 2.x files
  huffman.InfoSize = 64;
  huffman.Bits = 1;
  huffman.Compression = 3;
  huffman.Between = Quads({0, 0xFFFFFF});
  huffman.Pixels = {0, 0, 0, 0};
  ExpectInvalid(huffman.Build(), PlatformText::SInvalidBitmap);
}

// Unusual bit-field layouts load as 24 bits (or 32 with an alpha mask), each channel widened by
// repeating its bits or narrowed to its top 8 bits.
TEST(Bmp, UnusualBitFieldsAreExpanded)
{
  {
    TBmpFile f;  // 16 bits, 4-4-4: nibble v becomes v * 17
    f.Width = 2;
    f.Bits = 16;
    f.Compression = 3;
    f.Between = {0x00, 0x0F, 0, 0, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
    f.Pixels = {0x21, 0x03, 0xFF, 0x0F};  // 0x321: r 3, g 2, b 1; 0xFFF: white
    auto bitmap = Load(f.Build());
    EXPECT_EQ(bitmap->GetPixelFormat(), pf24bit);
    EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), RGB(0x33, 0x22, 0x11));
    EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), clWhite);
  }
  {
    TBmpFile f;  // 32 bits, 10-10-10 with a 2-bit alpha: top 8 bits; alpha 2 bits widened
    f.Bits = 32;
    f.Compression = 6;
    Add32(f.Between, 0x3FF00000);
    Add32(f.Between, 0x000FFC00);
    Add32(f.Between, 0x000003FF);
    Add32(f.Between, 0xC0000000);
    Add32(f.Pixels, (0x3FCu << 20) | (0x204u << 10) | 0x007u | (2u << 30));
    auto bitmap = Load(f.Build());
    EXPECT_EQ(bitmap->GetPixelFormat(), pf32bit);
    EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), RGB(0xFF, 0x81, 0x01));
    EXPECT_EQ(bitmap->ScanLine(0)[3], 0xAA);  // binary 10 repeated
  }
  {
    TBmpFile f;  // masks inside a V4 header
    f.InfoSize = 108;
    f.Bits = 16;
    f.Compression = 3;
    f.HeaderMasks = {0xF800, 0x07E0, 0x001F, 0};
    f.Pixels = {0x1F, 0x00, 0, 0};
    auto bitmap = Load(f.Build());
    EXPECT_EQ(bitmap->GetPixelFormat(), pf16bit);
    EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), clBlue);
  }
}

TEST(Bmp, BadBitFieldMasksAreRefused)
{
  const std::vector<std::array<std::uint32_t, 3>> masks = {
      {0xF800, 0x07E0, 0},         // zero
      {0xF800, 0x07A0, 0x001F},    // holes
      {0x1F0000, 0x07E0, 0x001F},  // outside a 16-bit pixel
  };
  for (const auto& m : masks) {
    TBmpFile f;
    f.Bits = 16;
    f.Compression = 3;
    for (std::uint32_t x : m)
      Add32(f.Between, x);
    f.Pixels = {0, 0, 0, 0};
    ExpectInvalid(f.Build(), PlatformText::SInvalidBitmap);
  }
}

// The pixel offset is used when it is plausible; one that points into the headers or past the end is
// ignored and the data taken to follow the colour table, which itself never runs into the pixels.
TEST(Bmp, PixelOffsetIsHonouredButNotTrusted)
{
  TBmpFile gap;
  gap.Bits = 8;
  gap.Between = Quads({0, 0xFF0000});
  gap.Between.insert(gap.Between.end(), {9, 9, 9, 9});  // unused bytes before the pixels
  gap.Pixels = {1, 0, 0, 0};
  gap.OffBits = 14 + 40 + 12;
  auto bitmap = Load(gap.Build());
  EXPECT_EQ(bitmap->GetPalette().Count(), 3);  // 2^8 entries claimed, three fit before the offset
  EXPECT_EQ(bitmap->Canvas().GetPixel(0, 0), clRed);

  for (std::int64_t bogus : {0L, 20L, 1L << 30}) {
    TBmpFile f;
    f.Bits = 8;
    f.ColorsUsed = 2;
    f.Between = Quads({0, 0xFF0000});
    f.Pixels = {1, 0, 0, 0};
    f.OffBits = bogus;
    EXPECT_EQ(Load(f.Build())->Canvas().GetPixel(0, 0), clRed) << bogus;
  }
}

// The GIF code hands bitmaps over as "BM", a 40-byte header, 256 colours and the rows, with no file
// size or offset filled in: an 8-bit bitmap with all 256 entries.
TEST(Bmp, DibStreamWithoutOffsetsKeepsAllColours)
{
  TBmpFile f;
  f.Width = 3;
  f.Bits = 8;
  for (int i = 0; i < 256; ++i) {
    f.Between.push_back(std::uint8_t(i));
    f.Between.push_back(0);
    f.Between.push_back(std::uint8_t(255 - i));
    f.Between.push_back(0);
  }
  f.Pixels = {0, 128, 255, 0};
  f.OffBits = 0;
  TBytes bytes = f.Build();
  std::memset(bytes.data() + 2, 0, 4);  // no file size either
  auto bitmap = Load(bytes);
  EXPECT_EQ(bitmap->GetPixelFormat(), pf8bit);
  ASSERT_EQ(bitmap->GetPalette().Count(), 256);
  EXPECT_EQ(bitmap->GetPalette()[255], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), RGB(127, 0, 128));
}

TEST(Bmp, HeaderErrors)
{
  struct TCase {
    const char* What;
    TBytes Bytes;
    bool ReadError;  // true: the stream ends inside the headers
  };
  TBmpFile good;
  good.Pixels = {1, 2, 3, 0};
  TBytes notBm = good.Build();
  notBm[1] = 'A';
  TBytes cut = good.Build();
  cut.resize(30);
  TBmpFile jpegInside = good;
  jpegInside.Compression = 4;
  TBmpFile rle8At4 = good;
  rle8At4.Bits = 4;
  rle8At4.Compression = 1;
  TBmpFile zeroHeight = good;
  zeroHeight.Height = 0;
  TBmpFile noColours = good;  // an 8-bit file whose colour table is missing entirely
  noColours.Bits = 8;
  noColours.Pixels = {};
  const TCase cases[] = {
      {"signature", notBm, false},
      {"cut inside the header", cut, true},
      {"JPEG compression", jpegInside.Build(), false},
      {"RLE8 at 4 bits", rle8At4.Build(), false},
      {"zero height", zeroHeight.Build(), false},
      {"no colour table", noColours.Build(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.ReadError)
      EXPECT_THROW(Load(c.Bytes), EReadError);
    else
      ExpectInvalid(c.Bytes, PlatformText::SInvalidBitmap);
  }
}

// 32-bit pixels carry alpha only under bit fields with an alpha mask; every other 32-bit file is
// opaque whatever its fourth bytes hold (0 in most writers' files, anything in some). Qt's reader agrees
// except where noted: it takes a V5 header's alpha mask even for a plain file (the mask is defined for
// bit fields only, and a plain file whose fourth bytes are 0 would vanish), and it reads neither
// BI_ALPHABITFIELDS nor the 56-byte header.
TEST(Bmp, ThirtyTwoBitAlphaOnlyWithAnAlphaMask)
{
  struct TCase {
    const char* Name;
    std::uint32_t InfoSize;
    std::uint32_t Compression;
    std::vector<std::uint32_t> Masks;  // after a 40-byte header, or inside a larger one
    bool KeepsAlpha;
    bool OracleAgrees;
  };
  const std::vector<std::uint32_t> rgb = {0x00FF0000, 0x0000FF00, 0x000000FF};
  const std::vector<std::uint32_t> rgba = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const std::vector<std::uint32_t> rgbNoAlpha = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  const TCase cases[] = {
      {"plain", 40, 0, {}, false, true},
      {"plain, V5 header with an alpha mask", 124, 0, rgba, false, false},
      {"bit fields", 40, 3, rgb, false, true},
      {"bit fields, V4 header without alpha mask", 108, 3, rgbNoAlpha, false, true},
      {"alpha bit fields", 40, 6, rgba, true, false},
      {"alpha bit fields, alpha mask 0", 40, 6, rgbNoAlpha, false, false},
      {"bit fields, 56-byte header with an alpha mask", 56, 3, rgba, true, false},
      {"bit fields, V4 header with an alpha mask", 108, 3, rgba, true, true},
      {"bit fields, V5 header with an alpha mask", 124, 3, rgba, true, true},
  };
  const std::uint8_t fourth[4] = {0, 77, 128, 255};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpFile f;
    f.InfoSize = c.InfoSize;
    f.Width = 4;
    f.Bits = 32;
    f.Compression = c.Compression;
    if (c.InfoSize == 40)
      for (std::uint32_t m : c.Masks)
        Add32(f.Between, m);
    else
      f.HeaderMasks = c.Masks;
    for (int x = 0; x < 4; ++x)
      f.Pixels.insert(f.Pixels.end(), {std::uint8_t(10 * x), 20, 30, fourth[x]});
    const TBytes bytes = f.Build();
    auto bitmap = Load(bytes);
    ASSERT_EQ(bitmap->GetPixelFormat(), pf32bit);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(bitmap->ScanLine(0)[4 * x + 3], c.KeepsAlpha ? fourth[x] : 255) << x;
      EXPECT_EQ(bitmap->Canvas().GetPixel(x, 0), RGB(30, 20, std::uint8_t(10 * x))) << x;
    }
    if (!c.OracleAgrees)
      continue;
    const TOraclePicture oracle = OracleDecodeBytes(bytes, "bmp");
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(bitmap->ScanLine(0)[4 * x + 3], oracle.At(x, 0) >> 24) << x;
  }
}

// A failed load leaves the bitmap as it was.
TEST(Bmp, FailedLoadKeepsThePicture)
{
  TBitmap bitmap(2, 2, pf24bit);
  bitmap.Canvas().SetPixel(1, 1, clRed);
  TBmpFile f;
  f.Width = 1000;
  f.Height = 1000;
  const TBytes bytes = f.Build();
  TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(bytes)};
  EXPECT_THROW(bitmap.LoadFromStream(stream), EInvalidGraphic);
  EXPECT_EQ(bitmap.GetWidth(), 2);
  EXPECT_EQ(bitmap.Canvas().GetPixel(1, 1), clRed);
}

namespace {

// A bitmap of the given format filled with a pattern that uses many colours (or indices).
std::unique_ptr<TBitmap> Pattern(TPixelFormat format, int width, int height)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, pf32bit);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[4 * x] = std::uint8_t(x * 37 + y);
      row[4 * x + 1] = std::uint8_t(x * 11 + y * 53);
      row[4 * x + 2] = std::uint8_t(y * 29 + x * x);
    }
  }
  bitmap->SetPixelFormat(format);
  return bitmap;
}

}  // namespace

// What the writer writes reads back identical, in the same format, with the same colour table; Qt's
// reader sees the same colours. The header is the 40-byte one, rows bottom-up.
TEST(Bmp, WriterRoundTripsEveryFormat)
{
  struct TCase {
    TPixelFormat Format;
    TPixelFormat Reads;  // the device format reads back as a 32-bit DIB
    int Bits;
    int Compression;
  };
  const TCase cases[] = {
      {pf1bit, pf1bit, 1, 0},    {pf4bit, pf4bit, 4, 0},    {pf8bit, pf8bit, 8, 0},    {pf15bit, pf15bit, 16, 0},
      {pf16bit, pf16bit, 16, 3}, {pf24bit, pf24bit, 24, 0}, {pf32bit, pf32bit, 32, 0}, {pfDevice, pf32bit, 32, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Format));
    for (int width : {1, 3, 13}) {
      auto bitmap = Pattern(c.Format, width, 5);
      TMemoryStream stream;
      bitmap->SaveToStream(stream);
      const TBytes& bytes = stream.Data();
      ASSERT_GT(bytes.size(), 54u);
      EXPECT_EQ(bytes[14], 40);
      EXPECT_EQ(bytes[22] | (bytes[23] << 8), 5);  // positive height: bottom-up
      EXPECT_EQ(bytes[28], c.Bits);
      EXPECT_EQ(bytes[30], c.Compression);

      stream.SetPosition(0);
      TBitmap again;
      again.LoadFromStream(stream);
      ASSERT_EQ(again.GetPixelFormat(), c.Reads);
      ASSERT_EQ(again.GetWidth(), width);
      EXPECT_EQ(again.GetPalette(), bitmap->GetPalette());
      const std::size_t rowBytes = (std::size_t(width) * std::size_t(again.GetBitsPerPixel()) + 7) / 8;
      for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(again.ScanLine(y), std::as_const(*bitmap).ScanLine(y), rowBytes), 0) << y;

      const TOraclePicture oracle = OracleDecodeBytes(bytes, "bmp");
      ASSERT_TRUE(oracle.Ok) << oracle.Error;
      EXPECT_EQ(StoredBits(Rgb(oracle), c.Reads), StoredBits(Rgb(*bitmap), c.Reads));
    }
  }
}

TEST(Bmp, SixteenBitWriterStoresTheMasks)
{
  auto bitmap = Pattern(pf16bit, 2, 2);
  TMemoryStream stream;
  bitmap->SaveToStream(stream);
  const TBytes& b = stream.Data();
  EXPECT_EQ(b[10], 14 + 40 + 12);  // pixels right after the three masks
  const std::uint8_t masks[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 54, masks, 12), 0);
}

// A 32-bit picture with alpha is written with bit fields and an alpha mask in a V4 header, so that the
// alpha survives a plain file's opaque rule; ours and Qt's reader read it back.
TEST(Bmp, WriterKeepsAlphaUnderAnAlphaMask)
{
  auto bitmap = Pattern(pf32bit, 5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      bitmap->ScanLine(y)[4 * x + 3] = std::uint8_t(x * 60 + y);
  TMemoryStream stream;
  bitmap->SaveToStream(stream);
  const TBytes& b = stream.Data();
  ASSERT_GT(b.size(), 14u + 108u);
  EXPECT_EQ(b[10], 14 + 108);  // the pixels follow the header
  EXPECT_EQ(b[14], 108);
  EXPECT_EQ(b[30], 3);  // BI_BITFIELDS
  const std::uint8_t masks[16] = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(std::memcmp(b.data() + 54, masks, 16), 0);

  stream.SetPosition(0);
  TBitmap again;
  again.LoadFromStream(stream);
  ASSERT_EQ(again.GetPixelFormat(), pf32bit);
  const TOraclePicture oracle = OracleDecodeBytes(b, "bmp");
  ASSERT_TRUE(oracle.Ok) << oracle.Error;
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(again.ScanLine(y), std::as_const(*bitmap).ScanLine(y), 20), 0) << y;
    for (int x = 0; x < 5; ++x) {
      const std::uint8_t* p = std::as_const(*bitmap).ScanLine(y) + 4 * x;
      const std::uint32_t argb =
          (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
      // Qt hands over premultiplied-free ARGB; a pixel with alpha 0 may lose its colour there.
      if (p[3] != 0)
        EXPECT_EQ(oracle.At(x, y), argb) << x << "," << y;
      else
        EXPECT_EQ(oracle.At(x, y) >> 24, 0u) << x << "," << y;
    }
  }
}

// A palette shorter than the indices the pixels use (as a file with a short colour table loads): the
// written table covers every index used, the entries past the palette black, as the bitmap shows them, so
// ours and Qt's reader see the bitmap's picture. A table that already covers the pixels is written as it
// is, and a picture without a palette gets the format's whole table.
TEST(Bmp, WriterTableCoversEveryIndexThePixelsUse)
{
  struct TCase {
    const char* Name;
    TPixelFormat Format;
    int Entries;  // of the palette, red shades
    int Highest;  // the pixels use the indices 0 to Highest, repeating along the rows
    int Written;  // the table's entries in the file (biClrUsed)
  };
  const TCase cases[] = {
      {"8 bits, 2 entries, index 200 used", pf8bit, 2, 200, 201},
      {"8 bits, 2 entries, every index used", pf8bit, 2, 255, 256},
      {"8 bits, 2 entries, only those used", pf8bit, 2, 1, 2},
      {"8 bits, no palette", pf8bit, 0, 9, 256},
      {"4 bits, 3 entries, index 15 used", pf4bit, 3, 15, 16},
      {"1 bit, 1 entry, index 1 used", pf1bit, 1, 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TPaletteEntry> entries;
    for (int i = 0; i < c.Entries; ++i)
      entries.push_back({std::uint8_t(250 - 40 * i), 0, 0, 0});
    const int width = 17;
    const int height = 16;
    const int bits = BitsPerPixelOf(c.Format);
    auto image = TBitmapImage::Create(width, height, c.Format, TPalette(entries));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int index = (y * width + x) % (c.Highest + 1);
        std::uint8_t& byte = image->Row(y)[x * bits / 8];
        byte = std::uint8_t(byte | index << (8 - bits - x * bits % 8));
      }
    TBitmap bitmap;
    bitmap.SetImage(image);
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    const TBytes& bytes = stream.Data();
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[46] | bytes[47] << 8, c.Written);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 54 + 4 * c.Written);

    std::vector<std::uint32_t> shown(std::size_t(width) * height);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const int index = int(i % std::size_t(c.Highest + 1));
      shown[i] = index < c.Entries ? std::uint32_t(250 - 40 * index) << 16 : 0;
    }
    ASSERT_EQ(Rgb(bitmap), shown);
    EXPECT_EQ(Rgb(*Load(bytes)), shown);
    const TOraclePicture oracle = OracleDecodeBytes(bytes, "bmp");
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    EXPECT_EQ(Rgb(oracle), shown);
  }
}
