// The GIF image data encoders: exact bytes of small frames, sub-block cutting, code width growth and the
// clear after a full table, and RLE output that other decoders expand to the same pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "Oracle.h"
#include "gif/GIFEncode.h"
#include "gif/GIFTexts.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

template <typename TEncoder>
TBytes Encode(int bits, int width, int height, const TBytes& pixels, bool interlaced = false, int colors = -1)
{
  TMemoryStream stream;
  TEncoder encoder;
  encoder.EncodeImage(stream, bits, width, height, interlaced, pixels.empty() ? nullptr : pixels.data(),
                      colors < 0 ? 1 << bits : colors);
  return stream.Data();
}

// Data sub-blocks after the code size byte, joined; checks the framing on the way: every block but the
// last holds 255 bytes and the data ends with one terminator.
TBytes Unblock(const TBytes& data)
{
  TBytes joined;
  std::size_t at = 1;
  for (;;) {
    EXPECT_LT(at, data.size());
    const std::size_t n = data[at++];
    if (n == 0)
      break;
    EXPECT_LE(at + n, data.size());
    joined.insert(joined.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    at += n;
    if (n != 255) {
      EXPECT_EQ(data[at], 0) << "a short sub-block is the last one";
    }
  }
  EXPECT_EQ(at, data.size());
  return joined;
}

// The codes of an LZW stream, read with the decoder's width rule of the GIF standard: after a clear code,
// the k-th data code (from 0) is read while the decoder's next free entry is clear + 1 + k, at the
// smallest width w >= code size + 1 for which that entry still fits below 2^w, at most 12.
std::vector<int> ReadCodes(const TBytes& data)
{
  const int codeSize = data[0];
  const TBytes bytes = Unblock(data);
  const int clear = 1 << codeSize;
  std::vector<int> codes;
  std::size_t bit = 0;
  int k = 0;
  while (bit + 1 <= bytes.size() * 8) {
    int width = codeSize + 1;
    while (width < 12 && clear + 1 + k >= (1 << width))
      ++width;
    if (bit + std::size_t(width) > bytes.size() * 8)
      break;
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit)
      code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
    codes.push_back(code);
    if (code == clear + 1)
      break;
    k = code == clear ? 0 : k + 1;
  }
  return codes;
}

// A complete GIF87a file around encoded image data: a global table of 2^bits greys.
TBytes WrapInFile(int bits, int width, int height, const TBytes& data)
{
  TBytes file = {'G',
                 'I',
                 'F',
                 '8',
                 '7',
                 'a',
                 std::uint8_t(width),
                 std::uint8_t(width >> 8),
                 std::uint8_t(height),
                 std::uint8_t(height >> 8),
                 std::uint8_t(0x80 | (bits - 1)),
                 0,
                 0};
  for (int i = 0; i < (1 << bits); ++i) {
    const std::uint8_t v = std::uint8_t(i * 255 / ((1 << bits) - 1));
    file.insert(file.end(), {v, v, v});
  }
  file.insert(file.end(), {0x2C, 0, 0, 0, 0, std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                           std::uint8_t(height >> 8), 0});
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  return file;
}

void ExpectOracleIndices(int bits, int width, int height, const TBytes& data, const TBytes& pixels)
{
  const TOraclePicture picture = OracleDecodeBytes(WrapInFile(bits, width, height, data), "gif");
  ASSERT_TRUE(picture.Ok) << picture.Error;
  ASSERT_EQ(picture.Width, width);
  ASSERT_EQ(picture.Height, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int index = pixels[std::size_t(y * width + x)];
      const std::uint32_t v = std::uint32_t(index * 255 / ((1 << bits) - 1));
      ASSERT_EQ(picture.At(x, y) & 0xFFFFFF, (v << 16) | (v << 8) | v) << x << "," << y;
    }
}

}  // namespace

TEST(GIFEncode, SmallFramesExactBytes)
{
  struct TCase {
    const char* Name;
    int Bits;
    int Width;
    int Height;
    TBytes Pixels;
    TBytes Expected;
  };
  const TCase cases[] = {
      // clear 256, code 0, end 257, 9 bits each, least significant bit first.
      {"1x1 index 0", 8, 1, 1, {0}, {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}},
      // Only the end code; no clear code without pixels.
      {"no pixel data", 8, 1, 1, {}, {0x08, 0x02, 0x01, 0x01, 0x00}},
      {"width 0", 8, 0, 5, {7}, {0x08, 0x02, 0x01, 0x01, 0x00}},
      // 1 bit per pixel uses code size 2: clear 4 (100), pixel 1 (001), end 5 (101), 3 bits each.
      {"1 bit", 1, 1, 1, {1}, {0x02, 0x02, 0x4C, 0x01, 0x00}},
      // Two equal pixels: clear, 3, then string "3 3" is new: code 3 again, end (9 bits):
      // 36 bits, padded to 5 bytes.
      {"2x1 same", 8, 2, 1, {3, 3}, {0x08, 0x05, 0x00, 0x07, 0x0C, 0x08, 0x08, 0x00}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Encode<TLZWEncoder>(c.Bits, c.Width, c.Height, c.Pixels), c.Expected) << c.Name;
}

TEST(GIFEncode, InterlacedHeight3WritesRows0_2_1)
{
  const TBytes pixels = {10, 20, 30};  // one pixel per row
  const TBytes interlaced = Encode<TLZWEncoder>(8, 1, 3, pixels, true);
  // clear 256, 10, 30, 20, end 257
  EXPECT_EQ(ReadCodes(interlaced), (std::vector<int>{256, 10, 30, 20, 257}));
  EXPECT_EQ(interlaced, Encode<TLZWEncoder>(8, 1, 3, TBytes{10, 30, 20}));
}

TEST(GIFEncode, InterlacedPassOrderOfATallFrame)
{
  // Height 11, width 2: rows 0, 8; 4; 2, 6, 10; 1, 3, 5, 7, 9. Each row holds its row number twice.
  TBytes pixels;
  for (int y = 0; y < 11; ++y)
    pixels.insert(pixels.end(), {std::uint8_t(y), std::uint8_t(y)});
  TBytes reordered;
  for (int y : {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9})
    reordered.insert(reordered.end(), {std::uint8_t(y), std::uint8_t(y)});
  EXPECT_EQ(Encode<TLZWEncoder>(4, 2, 11, pixels, true), Encode<TLZWEncoder>(4, 2, 11, reordered));
}

TEST(GIFEncode, InterlacedWalkKeepsStringsAndClearsAcrossRows)
{
  // The interlaced walk must give the codes of the same rows laid out in pass order: strings that run on
  // from one row into the next, and table clears in the middle of a row, included.
  struct TCase {
    const char* Name;
    int Width;
    int Height;
    std::uint32_t Seed;  // 0: a short repeating pattern (long strings across rows); else random pixels
  };
  const TCase cases[] = {
      {"pattern of 5 over rows of 7", 7, 40, 0},
      {"random: the table fills and clears several times", 200, 100, 11},
  };
  for (const TCase& c : cases) {
    std::mt19937 random(c.Seed);
    TBytes pixels(std::size_t(c.Width * c.Height));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = c.Seed == 0 ? std::uint8_t(i % 5) : std::uint8_t(random());
    TBytes reordered;
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < c.Height; y += start == 0 ? 8 : 2 * start)
        reordered.insert(reordered.end(), pixels.begin() + std::ptrdiff_t(y * c.Width),
                         pixels.begin() + std::ptrdiff_t((y + 1) * c.Width));
    ASSERT_EQ(reordered.size(), pixels.size()) << c.Name;
    EXPECT_EQ(Encode<TLZWEncoder>(8, c.Width, c.Height, pixels, true),
              Encode<TLZWEncoder>(8, c.Width, c.Height, reordered))
        << c.Name;
  }
}

TEST(GIFEncode, SubBlockBoundary)
{
  // Distinct increasing pixels make every pixel one 9-bit code: n pixels give (n + 2) codes.
  // 224 pixels: 226 x 9 = 2034 bits = 255 bytes, one full block and no empty block after it.
  TBytes pixels(224);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = std::uint8_t(i);
  const TBytes data = Encode<TLZWEncoder>(8, 224, 1, pixels);
  ASSERT_EQ(data.size(), 1u + 1 + 255 + 1);
  EXPECT_EQ(data[1], 255);
  EXPECT_EQ(data.back(), 0);
  // One pixel more: 2043 bits = 256 bytes, a full block and a block of 1.
  pixels.push_back(224);
  const TBytes more = Encode<TLZWEncoder>(8, 225, 1, pixels);
  ASSERT_EQ(more.size(), 1u + 1 + 255 + 1 + 1 + 1);
  EXPECT_EQ(more[1], 255);
  EXPECT_EQ(more[257], 1);
  EXPECT_EQ(more.back(), 0);
}

TEST(GIFEncode, TableFillsTo4094ThenClears)
{
  std::mt19937 random(7);
  const int width = 200;
  const int height = 100;
  TBytes pixels(std::size_t(width * height));
  for (auto& p : pixels)
    p = std::uint8_t(random());
  const TBytes data = Encode<TLZWEncoder>(8, width, height, pixels);
  const std::vector<int> codes = ReadCodes(data);
  ASSERT_GT(codes.size(), 4000u);
  EXPECT_EQ(codes.front(), 256);
  EXPECT_EQ(codes.back(), 257);
  // Codes 258 .. 4094 are assigned after the 1st .. 3837th data code; the 3838th data code is the
  // prefix written when the table is full, then the clear follows (read at 12 bits).
  std::vector<std::size_t> clears;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == 256)
      clears.push_back(i);
  ASSERT_GE(clears.size(), 2u);
  EXPECT_EQ(clears[1] - clears[0], 3839u);
  int largest = 0;
  for (std::size_t i = 1; i < clears[1]; ++i)
    largest = std::max(largest, codes[i]);
  EXPECT_LE(largest, 4094);
  ExpectOracleIndices(8, width, height, data, pixels);
}

TEST(GIFEncode, ColorNotInColorTable)
{
  TMemoryStream stream;
  TLZWEncoder encoder;
  const TBytes pixels = {0, 1, 4};
  try {
    encoder.EncodeImage(stream, 2, 3, 1, false, pixels.data(), 4);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
  // The code size and what was already complete stay in the stream.
  EXPECT_GE(stream.GetSize(), 1);

  TRLEEncoder rle;
  TMemoryStream other;
  EXPECT_THROW(rle.EncodeImage(other, 2, 3, 1, false, pixels.data(), 3), GIFException);
}

TEST(GIFEncode, StreamRefusesReadAndSeek)
{
  TMemoryStream target;
  TGIFWriter writer(target);
  std::uint8_t byte = 0;
  for (auto op : {0, 1}) {
    try {
      if (op == 0)
        writer.Read(&byte, 1);
      else
        writer.Seek(0, soBeginning);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid stream operation");
    }
  }
  TGIFStream plain(target);
  EXPECT_THROW(plain.Write(&byte, 1), Exception);
}

TEST(GIFEncode, RLEDecodesToTheSamePixels)
{
  struct TCase {
    const char* Name;
    int Bits;
    int Width;
    int Height;
    std::function<int(int, int)> Pixel;
  };
  const TCase cases[] = {
      {"long runs", 8, 300, 40, [](int x, int y) { return (x / 37 + y / 5) % 256; }},
      {"one colour", 8, 500, 300, [](int, int) { return 9; }},
      {"alternating", 1, 64, 8, [](int x, int y) { return (x + y) & 1; }},
      {"small runs, 2 bits", 2, 97, 13, [](int x, int y) { return (x / 3 + y) % 4; }},
      {"mixed", 4, 123, 45, [](int x, int y) { return x < 60 ? (x * y) % 16 : (y % 3) * 5; }},
  };
  for (const TCase& c : cases) {
    TBytes pixels;
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x)
        pixels.push_back(std::uint8_t(c.Pixel(x, y)));
    const TBytes data = Encode<TRLEEncoder>(c.Bits, c.Width, c.Height, pixels);
    SCOPED_TRACE(c.Name);
    ExpectOracleIndices(std::max(c.Bits, 1), c.Width, c.Height, data, pixels);
    // The run codes beat plain literals on long runs.
    if (c.Name == std::string("one colour")) {
      EXPECT_LT(data.size(), pixels.size() / 10);
    }
  }
}

TEST(GIFEncode, RLEFirstCodes)
{
  // A run of 6 pixels of value 1 at code size 2 (clear 4, first free 6): clear, literal 1, run code
  // 6 (2 pixels), run code 7 (3 pixels), end.
  EXPECT_EQ(ReadCodes(Encode<TRLEEncoder>(2, 6, 1, TBytes(6, 1))), (std::vector<int>{4, 1, 6, 7, 5}));
}

TEST(GIFEncode, RunCostHelpers)
{
  EXPECT_EQ(IntSqrt(0), 0);
  EXPECT_EQ(IntSqrt(1), 1);
  EXPECT_EQ(IntSqrt(15), 3);
  EXPECT_EQ(IntSqrt(16), 4);
  EXPECT_EQ(IntSqrt(1000000), 1000);
  // 10 pixels with runs 1+2+3+4: 4 codes; 11 pixels: 1+2+3+4 and a fifth code.
  EXPECT_EQ(TriangleCost(10, 100), 4);
  EXPECT_EQ(TriangleCost(11, 100), 5);
  // Runs restart after n = 3: 6 pixels per three codes.
  EXPECT_EQ(TriangleCost(12, 3), 6);
}
