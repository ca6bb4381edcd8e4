// The LZW decoder over memory: pictures written by our encoder read back in every sub-block size and row
// order, hand-packed codes for the table's corner cases, and damaged data with the pixels, warnings and the
// place where the next block begins.

#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GIFTestBytes.h"
#include "gif/GIFDecode.h"
#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFTexts.h"

namespace {

using TCodes = std::vector<std::pair<int, int>>;

const std::string kUnderRun = "Decoder bit buffer under-run";
const std::string kOutOfData = "Premature end of data";
// The fill value of the tests: no decoded index has it.
constexpr std::uint8_t kFill = 9;
// What pixel memory holds before decoding: every pixel must be written, by decoding or as fill.
constexpr std::uint8_t kGarbage = 0xCD;

struct TDecoded {
  std::vector<std::uint8_t> Pixels;
  std::vector<std::string> Warnings;
  std::size_t Taken = 0;
};

// Decodes into memory that holds `before` in every byte (0: the decoder is told the memory is zeroed).
TDecoded Decode(const std::vector<std::uint8_t>& data, int width, int height, bool interlaced,
                std::uint8_t fill = kFill, std::uint8_t before = kGarbage)
{
  TDecoded result;
  result.Pixels.assign(std::size_t(width) * std::size_t(height), before);
  std::uint8_t* pixels = result.Pixels.empty() ? nullptr : result.Pixels.data();
  try {
    result.Taken = DecodeImageData(data, pixels, width, height, interlaced, fill, before == 0,
                                   [&result](const char* text) { result.Warnings.emplace_back(text); });
  } catch (const GIFException& e) {
    result.Warnings.emplace_back(std::string("raised: ") + e.what());
  }
  return result;
}

// Our encoder's image data (minimum code size, sub-blocks of up to 255 bytes, terminator) for pixels in
// natural row order.
std::vector<std::uint8_t> Encode(int bits, int width, int height, bool interlaced,
                                 const std::vector<std::uint8_t>& pixels)
{
  TMemoryStream out;
  TLZWEncoder encoder;
  encoder.EncodeImage(out, bits, width, height, interlaced, pixels.data(), 1 << bits);
  return out.Data();
}

// The same image data with its sub-blocks cut to size bytes.
std::vector<std::uint8_t> Recut(const std::vector<std::uint8_t>& data, int size)
{
  std::vector<std::uint8_t> payload;
  for (std::size_t at = 1; at < data.size() && data[at] != 0; at += 1 + data[at])
    payload.insert(payload.end(), data.begin() + std::ptrdiff_t(at + 1),
                   data.begin() + std::ptrdiff_t(at + 1 + data[at]));
  TGIFBytes b;
  b.Raw({data[0]}).SubBlocks(payload, size).Raw({0});
  return b.Bytes;
}

enum class TPattern : std::uint8_t { ptFlat, ptRuns, ptNoise };
using enum TPattern;

// Flat: one index (the longest strings, each one its predecessor plus one index). Runs: random lengths up to
// 60, across row ends. Noise: short strings, a full table and clear codes at 8 bits.
std::vector<std::uint8_t> Picture(TPattern pattern, int bits, int width, int height, std::uint32_t seed)
{
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height));
  const auto colours = std::uint32_t(1) << bits;
  std::uint8_t value = std::uint8_t(colours - 1);
  std::size_t runLeft = 0;
  for (std::uint8_t& p : pixels) {
    if (pattern == ptNoise) {
      p = std::uint8_t(random() % colours);
      continue;
    }
    if (pattern == ptRuns && runLeft-- == 0) {
      runLeft = random() % 60;
      value = std::uint8_t(random() % colours);
    }
    p = value;
  }
  return pixels;
}

TEST(GIFDecodeMemory, EncodedPicturesReadBack)
{
  // Strings longer than a copy step, strings that end at or cross a row end (and, interlaced, a row that is
  // not the next one in memory), strings near the end of the picture, and codes gathered from sub-blocks of
  // 1, 2 and 3 bytes, where one code spans up to three of them.
  struct TCase {
    TPattern Pattern;
    int Bits;
    int Width;
    int Height;
  };
  const TCase cases[] = {{ptFlat, 1, 1, 1},      {ptFlat, 2, 300, 40}, {ptFlat, 8, 64, 64},  {ptRuns, 2, 7, 3},
                         {ptRuns, 4, 97, 61},    {ptRuns, 8, 300, 40}, {ptNoise, 1, 40, 30}, {ptNoise, 4, 50, 40},
                         {ptNoise, 8, 200, 120}, {ptRuns, 8, 1, 500}};
  for (const TCase& c : cases) {
    for (bool interlaced : {false, true}) {
      const std::vector<std::uint8_t> pixels = Picture(c.Pattern, c.Bits, c.Width, c.Height, std::uint32_t(c.Width));
      const std::vector<std::uint8_t> encoded = Encode(c.Bits, c.Width, c.Height, interlaced, pixels);
      for (int subBlock : {1, 2, 3, 255}) {
        SCOPED_TRACE(testing::Message() << "pattern " << int(c.Pattern) << ", " << c.Bits << " bits, " << c.Width
                                        << " x " << c.Height << (interlaced ? " interlaced" : "") << ", sub-blocks of "
                                        << subBlock);
        std::vector<std::uint8_t> data = Recut(encoded, subBlock);
        const std::size_t size = data.size();
        // The next block's bytes follow: they are not image data.
        data.insert(data.end(), {0x21, 0xFE, 0x01, 0x2C, 0x00, 0x3B});
        const TDecoded decoded = Decode(data, c.Width, c.Height, interlaced);
        EXPECT_EQ(decoded.Pixels, pixels);
        EXPECT_TRUE(decoded.Warnings.empty());
        EXPECT_EQ(decoded.Taken, size);
      }
    }
  }
}

TEST(GIFDecodeMemory, InterlacedRowsOfSmallHeights)
{
  // Every height whose passes are partly or wholly empty, with runs that cross row ends in the order of the
  // data: rows 0, 8, 4, 2, 6, 1, 3, 5, 7 for height 9.
  for (int height = 1; height <= 9; ++height) {
    for (int width : {1, 5, 13}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height);
      const std::vector<std::uint8_t> pixels = Picture(ptRuns, 2, width, height, std::uint32_t(height * 16 + width));
      const TDecoded decoded = Decode(Encode(2, width, height, true, pixels), width, height, true);
      EXPECT_EQ(decoded.Pixels, pixels);
      EXPECT_TRUE(decoded.Warnings.empty());
    }
  }
}

TEST(GIFDecodeMemory, CodeTableCases)
{
  struct TCase {
    const char* Name;
    int MinCodeSize;
    TCodes Codes;
    int Width;
    std::vector<std::uint8_t> Pixels;
  };
  const TCase cases[] = {
      // Minimum code size 2: clear 4, end 5. Each code is the next free slot, the previous string plus its own
      // first index: 1, 1 1, 1 1 1, 1 1 1 1. Code 8 is 4 bits wide: the table reached 8 with entry 7.
      {"NextFreeSlotOverAndOver", 2, CodesOf(3, {4, 1, 6, 7}) + CodesOf(4, {8, 5}), 20,
       [] {
         std::vector<std::uint8_t> pixels(10, 1);
         pixels.resize(20, kFill);
         return pixels;
       }()},
      // The same up to a string of 11 indices, longer than one copy step. Code 15 adds entry 15: the table
      // reaches 16 and the end code is 5 bits wide.
      {"LongStringNamesItsOwnSlot", 2,
       [] {
         TCodes codes = CodesOf(3, {4, 2, 6, 7});
         for (int code = 8; code <= 15; ++code)
           codes.emplace_back(code, 4);
         codes.emplace_back(5, 5);
         return codes;
       }(),
       80,
       [] {
         std::vector<std::uint8_t> pixels(66, 2);
         pixels.resize(80, kFill);
         return pixels;
       }()},
      // After a clear, the first code names entry 7, which is not in the table: it is stored as index 7. The
      // next entries name 7 before it exists; once 7 is added, entry 6 reads 1 2 1, not what it was made from.
      {"EntryNamingACodeAddedLater", 2, CodesOf(3, {4, 7, 1, 2}) + CodesOf(4, {6, 5}), 6, {7, 1, 2, 1, 2, 1}},
      // A code beyond the next free slot is taken as that slot; a clear code then settles the table again.
      {"ClearAfterACodeBeyondTheTable", 2, CodesOf(3, {4, 1, 7, 4, 2, 6, 5}), 6, {1, 1, 1, 2, 2, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFBytes b;
    b.Codes(c.MinCodeSize, c.Codes);
    const TDecoded decoded = Decode(b.Bytes, c.Width, 1, false);
    EXPECT_EQ(decoded.Pixels, c.Pixels);
    EXPECT_TRUE(decoded.Warnings.empty());
    EXPECT_EQ(decoded.Taken, b.Bytes.size());
  }
}

TEST(GIFDecodeMemory, FullTableKeepsItsStrings)
{
  // Minimum code size 8; literals k mod 256 for k = 0 .. 3838 fill the table (entry 4095 = 253 254). Then
  // 12-bit codes name entries made long before, with no clear code: entry 4095, entry 259 (1 2), entry 4095
  // again, end. Sub-blocks of 7 bytes.
  TCodes codes{{256, 9}};
  std::vector<std::uint8_t> expected;
  for (int k = 0; k <= 3838; ++k) {
    codes.emplace_back(k % 256, k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12);
    expected.push_back(std::uint8_t(k % 256));
  }
  for (int c : {4095, 259, 4095, 257})
    codes.emplace_back(c, 12);
  for (int v : {253, 254, 1, 2, 253, 254})
    expected.push_back(std::uint8_t(v));
  const int width = int(expected.size()) + 20;
  expected.resize(std::size_t(width), kFill);
  TGIFBytes b;
  b.Codes(8, codes, true, 7);
  const TDecoded decoded = Decode(b.Bytes, width, 1, false);
  EXPECT_EQ(decoded.Pixels, expected);
  EXPECT_TRUE(decoded.Warnings.empty());
  EXPECT_EQ(decoded.Taken, b.Bytes.size());
}

TEST(GIFDecodeMemory, DamagedData)
{
  // Every row: the image data (from the minimum code size byte), the picture, and what comes out. Bytes of
  // a following block stand after the data where the data has an end.
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    int Width;
    int Height;
    bool Interlaced;
    std::vector<std::uint8_t> Pixels;
    std::vector<std::string> Warnings;
    std::size_t Taken;
  };
  const std::vector<std::uint8_t> next{0x2C, 0x01, 0x02};
  auto codes = [&next](int minCodeSize, const TCodes& c, int subBlock = 255) {
    TGIFBytes b;
    b.Codes(minCodeSize, c, true, subBlock).Append(next);
    return b.Bytes;
  };
  const TCase cases[] = {
      {"NoData", {}, 3, 2, false, std::vector<std::uint8_t>(6, kFill), {}, 0},
      {"OnlyTheMinimumCodeSize", {2}, 3, 1, false, {kFill, kFill, kFill}, {}, 1},
      // 4-bit codes 8 (clear) and 1 fill one byte: a code that ends where the data ends is whole and taken.
      {"DataEndsAfterACodeWithoutTerminator", {3, 1, 0x18}, 2, 1, false, {1, kFill}, {}, 3},
      // With the terminator it is taken from the bits carried over; the next code finds none, and so does the
      // one more index requested after decoding stops.
      {"DataEndsBeforeTheLastPixel", {3, 1, 0x18, 0}, 2, 1, false, {1, kFill}, {kUnderRun, kUnderRun}, 4},
      // A code that straddles the terminator takes its missing bits from what the last sub-blocks left behind
      // in the decoder's buffer. 5-bit codes 16 (clear), 1, 2 take 15 bits of 0x30 0x08; the next code has
      // one bit (0) of the data and four of the last sub-block's first byte: of 0x08 (8: code 16, a clear
      // code, and the data ends) when the bytes come in sub-blocks of 1 byte ...
      {"CodeAcrossTheTerminatorAfterShortSubBlocks",
       codes(4, CodesOf(5, {16, 1, 2}), 1),
       4,
       1,
       false,
       {1, 2, kFill, kFill},
       {kUnderRun, kUnderRun},
       6},
      // ... and of 0x30 (0: index 0) when they come in one sub-block.
      {"CodeAcrossTheTerminatorAfterOneSubBlock",
       codes(4, CodesOf(5, {16, 1, 2})),
       4,
       1,
       false,
       {1, 2, 0, kFill},
       {kUnderRun, kUnderRun},
       5},
      // A sub-block claiming 3 bytes of which 2 are there: cut, and its codes are used, the last one (0) too,
      // whose bits end where the data ends.
      {"CutSubBlock", {3, 3, 0x18, 0x02}, 4, 1, false, {1, 2, 0, kFill}, {kOutOfData}, 4},
      // The cut sub-block after the end code is never reached: no warning.
      {"CutSubBlockAfterTheEndCode", {3, 2, 0x18, 0x09, 5, 0xAA}, 1, 1, false, {1}, {}, 6},
      // Decoding stops at the end code; the sub-blocks after it up to the terminator belong to this frame.
      {"EarlyEndCode",
       [&] {
         TGIFBytes b;
         b.Codes(2, CodesOf(3, {4, 1, 5}), false).Raw({2, 0xFF, 0xFF, 0}).Append(next);
         return b.Bytes;
       }(),
       3,
       1,
       false,
       {1, kFill, kFill},
       {},
       8},
      // The last string is longer than the pixels left: the rest of it is dropped and nothing more is read.
      {"LastStringLongerThanThePicture", codes(2, CodesOf(3, {4, 1, 6, 7, 5})), 4, 1, false, {1, 1, 1, 1}, {}, 5},
      // A string copy writes a few bytes past its end; the end code comes right after it. Those bytes are
      // pixels that decoding did not reach.
      {"EndCodeAfterAString",
       codes(2, CodesOf(3, {4, 1, 2, 3}) + CodesOf(4, {3, 3, 6, 5})),
       20,
       1,
       false,
       [] {
         std::vector<std::uint8_t> pixels{1, 2, 3, 3, 3, 1, 2};
         pixels.resize(20, kFill);
         return pixels;
       }(),
       {},
       7},
      // Interlaced 2 × 5: rows 0, 4 and 2 come from the data, then one index of row 1 from the code across
      // the terminator (the padding bits: 0); the rest of row 1 and row 3 are filled.
      {"InterlacedDataEndsEarly",
       codes(2, CodesOf(3, {4, 1, 1, 2}) + CodesOf(4, {0, 6})),
       2,
       5,
       true,
       {1, 1, 0, kFill, 1, 1, kFill, kFill, 2, 0},
       {kUnderRun, kUnderRun},
       6},
      // No pixels: the data is walked all the same, and the terminator found.
      {"EmptyFrame", codes(2, CodesOf(3, {4, 1, 2, 5})), 0, 3, false, {}, {}, 5},
      {"EmptyFrameWithCutData", {2, 4, 0x8C}, 3, 0, false, {}, {kOutOfData}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDecoded decoded = Decode(c.Data, c.Width, c.Height, c.Interlaced);
    EXPECT_EQ(decoded.Pixels, c.Pixels);
    EXPECT_EQ(decoded.Warnings, c.Warnings);
    EXPECT_EQ(decoded.Taken, c.Taken);
  }
}

// Plain LZW with minimum code size 3 (clear 8, first entry 10): the clear code and the codes of the pixels,
// with no end code, as a file cut right after its last code would hold them. For each code: its width, and
// how many pixels the codes up to it give.
struct TCodedPixels {
  TCodes Codes;
  std::vector<std::size_t> PixelsUpTo;
};

// The width of the code at index i after the clear code (index 0): the reader adds an entry for every code
// but the first after a clear, and widens codes when the next free slot reaches 2^width.
int CodeWidth(std::size_t i)
{
  const int freeSlot = 10 + std::max(int(i) - 2, 0);
  return std::max(4, int(std::bit_width(unsigned(freeSlot))));
}

TCodedPixels CodePixels(const std::vector<std::uint8_t>& pixels)
{
  TCodedPixels coded;
  std::map<std::pair<int, int>, int> table;
  std::vector<std::size_t> length(4096, 1);
  int nextEntry = 10;
  auto emit = [&coded, &length](int code) {
    coded.Codes.emplace_back(code, CodeWidth(coded.Codes.size()));
    coded.PixelsUpTo.push_back((coded.PixelsUpTo.empty() ? 0 : coded.PixelsUpTo.back()) + length[std::size_t(code)]);
  };
  coded.Codes.emplace_back(8, 4);
  coded.PixelsUpTo.push_back(0);
  int prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const auto it = table.find({prefix, pixels[i]});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    length[std::size_t(nextEntry)] = length[std::size_t(prefix)] + 1;
    table[{prefix, pixels[i]}] = nextEntry++;
    prefix = pixels[i];
  }
  emit(prefix);
  return coded;
}

TEST(GIFDecodeMemory, DataEndingAfterASubBlockKeepsEveryWholeCode)
{
  // A 4 x 4 frame of which the first 1 to 16 pixels are coded, in sub-blocks of every size; the data ends after
  // each of them, with or without a terminator. Every code whose bits all arrived gives its pixels; a code cut
  // short gives none, and the rest of the frame is fill.
  const std::vector<std::uint8_t> picture{3, 5, 3, 5, 3, 5, 5, 5, 7, 1, 7, 1, 2, 2, 2, 2};
  for (std::size_t count = 1; count <= picture.size(); ++count) {
    const std::vector<std::uint8_t> pixels(picture.begin(), picture.begin() + std::ptrdiff_t(count));
    const TCodedPixels coded = CodePixels(pixels);
    TGIFBytes all;
    all.Codes(3, coded.Codes, false, 255);
    const std::vector<std::uint8_t> payload(all.Bytes.begin() + 2, all.Bytes.end());
    for (std::size_t size = 1; size <= payload.size(); ++size) {
      for (std::size_t blocks = 1; blocks * size < payload.size() + size; ++blocks) {
        const std::size_t arrived = std::min(blocks * size, payload.size());
        std::size_t codesArrived = 0;
        int bits = 0;
        while (codesArrived < coded.Codes.size() && bits + coded.Codes[codesArrived].second <= int(arrived * 8))
          bits += coded.Codes[codesArrived++].second;
        const auto whole = std::ptrdiff_t(coded.PixelsUpTo[codesArrived - 1]);
        std::vector<std::uint8_t> expected(pixels.begin(), pixels.begin() + whole);
        // Once all the data is there, the zero bits that fill its last byte are one whole code more when there
        // are enough of them: index 0.
        if (codesArrived == coded.Codes.size() && int(arrived * 8) - bits >= CodeWidth(coded.Codes.size()))
          expected.push_back(0);
        expected.resize(picture.size(), kFill);
        for (bool terminator : {false, true}) {
          SCOPED_TRACE(testing::Message() << count << " pixels coded, sub-blocks of " << size << ", data ends after "
                                          << blocks << (terminator ? " and a terminator" : ""));
          TGIFBytes b;
          b.Raw({3});
          b.SubBlocks(std::vector<std::uint8_t>(payload.begin(), payload.begin() + std::ptrdiff_t(arrived)), int(size));
          if (terminator)
            b.Raw({0});
          const TDecoded decoded = Decode(b.Bytes, 4, 4, false);
          EXPECT_EQ(decoded.Taken, b.Bytes.size());
          if (terminator) {
            // The code across the terminator takes its missing bits from earlier sub-blocks: what it gives is
            // not checked here, only that no whole code before it is lost.
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + whole, decoded.Pixels.begin()));
          } else {
            EXPECT_EQ(decoded.Pixels, expected);
            EXPECT_TRUE(decoded.Warnings.empty());
          }
        }
      }
    }
  }
}

TEST(GIFDecodeMemory, CircularEntryIsAnError)
{
  // Minimum code size 8: clear, 1, 259 (beyond the table), 0, then 259, whose entry names itself.
  TGIFBytes b;
  b.Codes(8, CodesOf(9, {256, 1, 259, 0, 259, 257}));
  const TDecoded decoded = Decode(b.Bytes, 20, 1, false);
  EXPECT_EQ(decoded.Warnings, std::vector<std::string>{"raised: Circular decoder table entry"});
}

// With a fill of 0 the pixels that decoding does not reach are 0, in memory that held anything before as in
// memory the decoder is told is zeroed, also when the data raises an error; and so are the bytes past the
// last string that its copy may have written.
TEST(GIFDecodeMemory, UnreachedPixelsAreZeroWhateverTheMemoryHeld)
{
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Data;
    int Width;
    int Height;
    bool Interlaced;
    std::vector<std::uint8_t> Decoded;  // the pixels decoding reaches, from the first on
  } cases[] = {
      {"CutData", {3, 1, 0x18}, 30, 2, false, {1}},
      {"StringThenEndCode",
       [] {
         TGIFBytes b;
         b.Codes(2, CodesOf(3, {4, 1, 2, 3}) + CodesOf(4, {3, 3, 6, 5}));
         return b.Bytes;
       }(),
       20,
       3,
       false,
       {1, 2, 3, 3, 3, 1, 2}},
      {"CutInterlaced", {3, 1, 0x18}, 4, 9, true, {1}},
      {"CircularEntry",
       [] {
         TGIFBytes b;
         b.Codes(8, CodesOf(9, {256, 1, 259, 0, 259, 257}));
         return b.Bytes;
       }(),
       20,
       2,
       false,
       {1, 1, 1}},
  };
  for (const auto& c : cases)
    for (const std::uint8_t before : {std::uint8_t(0), kGarbage}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", memory held " << int(before));
      std::vector<std::uint8_t> expected = c.Decoded;
      expected.resize(std::size_t(c.Width) * std::size_t(c.Height), 0);
      EXPECT_EQ(Decode(c.Data, c.Width, c.Height, c.Interlaced, 0, before).Pixels, expected);
    }
}

TEST(GIFDecodeMemory, FrameReaderLeavesTheStreamWhereTheNextBlockBegins)
{
  // A frame read from a stream: the position after its image data, and its pixels in fresh memory (0 where
  // decoding did not reach).
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    int Width;
    std::vector<std::uint8_t> Pixels;
    std::int64_t After;  // position after the data, from the start of the data
  };
  const TCase cases[] = {
      {"Complete", {2, 2, 0x8C, 0x02, 0, 0x2C}, 2, {1, 2}, 5},
      // The bytes a string copy writes past the cursor do not stay when the end code follows.
      {"EndCodeAfterAString",
       [] {
         TGIFBytes b;
         b.Codes(2, CodesOf(3, {4, 1, 2, 3}) + CodesOf(4, {3, 3, 6, 5}));
         return b.Bytes;
       }(),
       20,
       [] {
         std::vector<std::uint8_t> pixels{1, 2, 3, 3, 3, 1, 2};
         pixels.resize(20, 0);
         return pixels;
       }(),
       7},
      {"CutSubBlock", {3, 3, 0x18, 0x02}, 4, {1, 2, 0, 0}, 4},
      // A cut sub-block that decoding never reached is skipped: the frame's data runs to the end of the stream.
      {"CutSubBlockAfterTheEndCode", {3, 2, 0x18, 0x09, 5, 0xAA}, 1, {1}, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The frame's data up to where its reader stops, then the trailer: a reader that stops short leaves stray
    // bytes before the trailer, one that runs on takes the trailer. Data that runs to the end of the stream
    // ends the file.
    TGIFBytes b;
    b.Header(c.Width, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Descriptor(0, 0, c.Width, 1);
    b.Append(std::vector<std::uint8_t>(c.Data.begin(), c.Data.begin() + c.After));
    if (std::size_t(c.After) < c.Data.size())
      b.Trailer();
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnWarning = [&warnings](TObject*, TGIFSeverity, const std::string& text) { warnings.push_back(text); };
    TMemoryStream stream;
    stream.SetData(b.Bytes);
    image.LoadFromStream(stream);
    ASSERT_EQ(image.GetImages().GetCount(), 1);
    const TGIFSubImage& frame = *image.GetImages().GetImage(0);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.GetData(), frame.GetData() + frame.GetDataSize()), c.Pixels);
    for (const std::string& text : {std::string(GIFText::sBadBlock), std::string(GIFText::sBadTrailer)})
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), text), 0) << text;
    EXPECT_EQ(stream.GetPosition(), std::int64_t(b.Bytes.size()));
  }
}

}  // namespace
