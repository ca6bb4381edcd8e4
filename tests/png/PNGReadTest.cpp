// Reading PNG files through TSyPNG: the whole PngSuite against Qt's reader, and small files built here
// from annotated bytes, each showing one rule of the decoder.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Oracle.h"
#include "png/dib/DIBTexts.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"
#include "png/PNGInflate.h"
#include "png/PNGReader.h"
#include "png/PNGTexts.h"
#include "png/PNGUnfilter.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// ---- building PNG files byte by byte

TBytes BE32(std::uint32_t v)
{
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

TBytes Cat(std::initializer_list<TBytes> parts)
{
  TBytes all;
  for (const TBytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TBytes Str(const std::string& s)
{
  return TBytes(s.begin(), s.end());
}
// tEXt data: keyword, a 0 byte, text.
TBytes Text(const std::string& keyword, const std::string& text)
{
  return Cat({Str(keyword), {0}, Str(text)});
}

// length, type, data, CRC (a correct one unless badCrc).
TBytes Chunk(const std::string& type, const TBytes& data, bool badCrc = false)
{
  TBytes typeBytes = Str(type);
  TBytes crcInput = Cat({typeBytes, data});
  std::uint32_t crc = std::uint32_t(crc32(0, crcInput.data(), uInt(crcInput.size())));
  if (badCrc)
    crc ^= 0xDEADBEEF;
  return Cat({BE32(std::uint32_t(data.size())), typeBytes, data, BE32(crc)});
}

TBytes IHDR(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour, std::uint8_t interlace = 0,
            std::uint8_t compression = 0, std::uint8_t filter = 0)
{
  return Cat({BE32(w), BE32(h), {depth, colour, compression, filter, interlace}});
}

TBytes Zlib(const TBytes& raw)
{
  uLongf size = compressBound(uLong(raw.size()));
  TBytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

const TBytes kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
const TBytes kIEND = Chunk("IEND", {});

TBytes Png(std::initializer_list<TBytes> chunks)
{
  TBytes file = kSignature;
  for (const TBytes& c : chunks)
    file.insert(file.end(), c.begin(), c.end());
  return file;
}

void Load(TSyPNG& png, const TBytes& bytes)
{
  TReadOnlyMemoryStream stream(bytes);
  png.LoadFromStream(stream);
}

// The message of the exception that loading raises ("" when it loads).
std::string LoadError(const TBytes& bytes)
{
  TSyPNG png;
  try {
    Load(png, bytes);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Picture rows of the container, top row first, each trimmed to its packed bytes.
std::vector<TBytes> Rows(const TSyPNG& png)
{
  const TGLDImageInfo& info = png.GetInternalDIB()->GetImageInfo();
  const std::size_t bytes = (std::size_t(info.Width) * std::size_t(info.BitCount) + 7) / 8;
  std::vector<TBytes> rows;
  for (int y = 0; y < info.Height; ++y)
    rows.emplace_back(info.Row(y), info.Row(y) + bytes);
  return rows;
}

// A 2 x 2 colour image: rows (red, green) and (blue, white), filter None.
const TBytes kRGBRows = {0, 255, 0, 0, 0, 255, 0, /**/ 0, 0, 0, 255, 255, 255, 255};
const std::vector<TBytes> kRGBExpected = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}};

TBytes RGBFile(bool badCrc = false)
{
  return Png(
      {Chunk("IHDR", IHDR(2, 2, 8, 2), badCrc), Chunk("IDAT", Zlib(kRGBRows), badCrc), Chunk("IEND", {}, badCrc)});
}

// ---- the PngSuite

std::string BaseName(const std::string& path)
{
  return std::filesystem::path(path).filename().string();
}

// The file with every chunk of one type taken out.
TBytes WithoutChunk(const TBytes& file, const std::string& type)
{
  TBytes out(file.begin(), file.begin() + 8);
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::size_t length = (std::size_t(file[pos]) << 24) | (std::size_t(file[pos + 1]) << 16) |
                               (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
    const std::size_t end = std::min(file.size(), pos + 12 + length);
    if (std::string(file.begin() + std::ptrdiff_t(pos + 4), file.begin() + std::ptrdiff_t(pos + 8)) != type)
      out.insert(out.end(), file.begin() + std::ptrdiff_t(pos), file.begin() + std::ptrdiff_t(end));
    pos = end;
  }
  return out;
}

std::vector<std::string> SuiteFiles(bool damaged)
{
  std::vector<std::string> files;
  for (const std::string& f : TestDataFiles("pngsuite/png", ".png"))
    if ((BaseName(f)[0] == 'x') == damaged)
      files.push_back(f);
  return files;
}

// Every valid file decodes to Qt's pixels. Our rules: palette images keep their palette and indices,
// 16-bit samples are cut to their high byte, alpha is kept in the container and dropped in the bitmap.
// Qt reduces 16-bit samples by rounding (v / 257) where we take v >> 8, so those differ by at most 1.
TEST(PngSuiteTest, EveryValidFileMatchesTheOracle)
{
  const std::vector<std::string> files = SuiteFiles(false);
  ASSERT_GT(files.size(), 150u);
  for (const std::string& path : files) {
    SCOPED_TRACE(BaseName(path));
    TSyPNG png;
    ASSERT_NO_THROW(png.LoadFromFile(path));
    // A transparent grey level or colour stays a key in our image: the pixels keep their colour and no
    // alpha is made. Qt applies the key (and garbles 16-bit keyed colour files), so the oracle decodes
    // such files with their tRNS chunk taken out.
    const bool keyed =
        (png.GetInternalDIB()->GetImageInfo().Flags & GLDTransMask) != 0 && png.GetLoadInfo().ColorType != 3;
    const TOraclePicture oracle =
        keyed ? OracleDecodeBytes(WithoutChunk(ReadFileBytes(path), "tRNS"), "png") : OracleDecode(path);
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    ASSERT_EQ(png.GetWidth(), oracle.Width);
    ASSERT_EQ(png.GetHeight(), oracle.Height);
    TBitmap bitmap;
    bitmap.Assign(&png);
    const std::vector<std::uint32_t> ours = BitmapPixels(bitmap);
    const int tolerance = png.GetLoadInfo().BitDepth == 16 ? 1 : 0;
    const TGLDImageInfo& info = png.GetInternalDIB()->GetImageInfo();
    int mismatches = 0;
    for (int y = 0; y < oracle.Height && mismatches < 3; ++y)
      for (int x = 0; x < oracle.Width && mismatches < 3; ++x) {
        const std::uint32_t want = oracle.At(x, y);
        const std::uint32_t got = ours[std::size_t(y) * std::size_t(oracle.Width) + std::size_t(x)];
        bool same = true;
        for (int shift : {0, 8, 16})
          same = same && std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)) <= tolerance;
        // Alpha: the fourth byte of 32-bit pixels, or the palette alpha of the pixel's index.
        int alpha = 255;
        if (info.BitCount == 32) {
          alpha = info.Row(y)[4 * x + 3];
        } else if (info.BitCount <= 8) {
          const std::uint8_t* row = info.Row(y);
          const int bit = x * info.BitCount;
          const int index = (row[bit / 8] >> (8 - info.BitCount - bit % 8)) & ((1 << info.BitCount) - 1);
          if (info.AlphaKind() == GLDAlphaPalette)
            alpha = info.PaletteAlpha()[index];
          else if ((info.Flags & GLDTransMask) == GLDTransIndex && png.GetLoadInfo().ColorType == 3)
            alpha = index == int(info.TransValue) ? 0 : 255;
        }
        if (!keyed)
          same = same && std::abs(int(want >> 24) - alpha) <= tolerance;
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << x << "," << y << " oracle " << std::hex << want << " ours " << got << " alpha "
                        << alpha;
        }
      }
  }
}

// Our decoder does not check CRCs, so the two suite files whose only fault is a CRC load, with the
// pixels of their intact twins.
TEST(PngSuiteTest, FilesWithOnlyAWrongCrcLoadLikeTheirTwins)
{
  for (const auto& [damaged, intact] :
       {std::pair{"xcsn0g01.png", "basn0g01.png"}, std::pair{"xhdn0g08.png", "basn0g08.png"}}) {
    SCOPED_TRACE(damaged);
    TSyPNG a, b;
    a.LoadFromFile(TestDataPath(std::string("pngsuite/png/") + damaged));
    b.LoadFromFile(TestDataPath(std::string("pngsuite/png/") + intact));
    EXPECT_EQ(Rows(a), Rows(b));
  }
}

TEST(PngSuiteTest, DamagedFilesFailWithTheirTexts)
{
  const std::map<std::string, std::string> expected = {
      {"xc1n0g08.png", PNGText::SErrorColorType},
      {"xc9n2c08.png", PNGText::SErrorColorType},
      {"xcrn0g04.png", PlatformText::SReadError},
      {"xd0n2c08.png", PNGText::SErrorBitDepth},
      {"xd3n2c08.png", PNGText::SErrorBitDepth},
      {"xd9n2c08.png", PNGText::SErrorBitDepth},
      {"xdtn0g01.png", PNGText::SNoImageData},
      {"xlfn0g04.png", PlatformText::SReadError},
      // Damaged signatures: the files are too short to hold one at byte 256 either, so the second
      // look runs out of data.
      {"xs1n0g01.png", PlatformText::SReadError},
      {"xs2n0g01.png", PlatformText::SReadError},
      {"xs4n0g01.png", PlatformText::SReadError},
      {"xs7n0g01.png", PlatformText::SReadError},
  };
  for (const std::string& path : SuiteFiles(true)) {
    const std::string name = BaseName(path);
    if (name == "xcsn0g01.png" || name == "xhdn0g08.png")
      continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name)) << "no expectation";
    TSyPNG png;
    try {
      png.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), expected.at(name));
    }
  }
}

// Reading the headers only agrees with the decode on every suite file: the same failure, or the same
// load information, size, container bit count and palette length (without any pixel memory).
TEST(PngSuiteTest, HeaderReadAgreesWithTheDecode)
{
  for (bool damaged : {false, true}) {
    for (const std::string& path : SuiteFiles(damaged)) {
      SCOPED_TRACE(BaseName(path));
      std::string decodeError, headerError;
      TGLDPNGResult decoded, header;
      try {
        TFileStream stream(path, fmOpenRead);
        decoded = PNGLoad(stream);
      } catch (const Exception& e) {
        decodeError = e.Message();
      }
      try {
        TFileStream stream(path, fmOpenRead);
        header = PNGLoadHeader(stream);
      } catch (const Exception& e) {
        headerError = e.Message();
      }
      ASSERT_EQ(headerError, decodeError);
      if (!decodeError.empty())
        continue;
      EXPECT_FALSE(header.Info.HasMemory());
      EXPECT_EQ(header.Info.Width, decoded.Info.Width);
      EXPECT_EQ(header.Info.Height, decoded.Info.Height);
      EXPECT_EQ(header.Info.BitCount, decoded.Info.BitCount);
      EXPECT_EQ(header.Info.PaletteLength, decoded.Info.PaletteLength);
      const TGLDLoadInfo& a = header.LoadInfo;
      const TGLDLoadInfo& b = decoded.LoadInfo;
      EXPECT_EQ(std::tie(a.ColorType, a.BitDepth, a.Interlace, a.HeaderWidth, a.HeaderHeight, a.SourceBitsPerPixel,
                         a.Grey, a.OffsetX, a.OffsetY, a.SignatureSkipped, a.Text),
                std::tie(b.ColorType, b.BitDepth, b.Interlace, b.HeaderWidth, b.HeaderHeight, b.SourceBitsPerPixel,
                         b.Grey, b.OffsetX, b.OffsetY, b.SignatureSkipped, b.Text));
    }
  }
}

// ---- framing

TEST(PNGReadTest, WrongCrcsAreIgnored)
{
  TSyPNG good, bad;
  Load(good, RGBFile(false));
  Load(bad, RGBFile(true));
  EXPECT_EQ(Rows(good), kRGBExpected);
  EXPECT_EQ(Rows(bad), kRGBExpected);
}

TEST(PNGReadTest, UnknownCriticalChunkIsSkipped)
{
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("ABCD", Str("unknown critical data")),
                 Chunk("IDAT", Zlib(kRGBRows)), kIEND}));
  EXPECT_EQ(Rows(png), kRGBExpected);
}

TEST(PNGReadTest, SignatureAt256LoadsAndAt100Fails)
{
  const TBytes file = RGBFile();
  const TBytes at256 = Cat({TBytes(256, 0x55), file});
  TSyPNG png;
  Load(png, at256);
  EXPECT_TRUE(png.GetLoadInfo().SignatureSkipped);
  EXPECT_EQ(Rows(png), kRGBExpected);

  // Long enough that the second look at byte 256 finds other bytes, not the end of the file.
  const TBytes at100 = Cat({TBytes(100, 0x55), file, TBytes(300, 0x55)});
  EXPECT_EQ(LoadError(at100), PNGText::SNotPNGFormat);
}

TEST(PNGReadTest, ImageDataSplitOverManyChunksIncludingEmptyOnes)
{
  const TBytes z = Zlib(kRGBRows);
  std::vector<TBytes> pieces;
  TBytes file = Cat({kSignature, Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("IDAT", {})});
  for (std::uint8_t b : z)
    file = Cat({file, Chunk("IDAT", {b}), Chunk("IDAT", {})});
  file = Cat({file, kIEND});
  TSyPNG png;
  Load(png, file);
  EXPECT_EQ(Rows(png), kRGBExpected);
}

// A memory stream that counts the reads it is asked for.
class TCountingStream : public TReadOnlyMemoryStream {
public:
  using TReadOnlyMemoryStream::TReadOnlyMemoryStream;
  std::int64_t Read(void* buffer, std::int64_t count) override
  {
    ++Reads;
    return TReadOnlyMemoryStream::Read(buffer, count);
  }
  int Reads = 0;
};

// Thousands of tiny chunks (empty IDATs inside the image data, short tEXts) are read through a buffer:
// a handful of reads from the source, not three per chunk. The decode and the header read both leave the
// source right behind IEND, whatever follows it.
TEST(PNGReadTest, ChunksAreReadThroughABufferAndTheStreamEndsBehindIEND)
{
  const TBytes z = Zlib(kRGBRows);
  TBytes file = Cat({kSignature, Chunk("IHDR", IHDR(2, 2, 8, 2))});
  for (int i = 0; i < 3000; ++i)
    file = Cat({file, Chunk("tEXt", Text("k", "v"))});
  file = Cat({file, Chunk("IDAT", TBytes(z.begin(), z.begin() + 3))});
  for (int i = 0; i < 3000; ++i)
    file = Cat({file, Chunk("IDAT", {})});
  file = Cat({file, Chunk("IDAT", TBytes(z.begin() + 3, z.end())), kIEND});
  const auto end = std::int64_t(file.size());
  file = Cat({file, Str("trailing bytes")});

  TCountingStream stream(file);
  TSyPNG png;
  png.LoadFromStream(stream);
  EXPECT_EQ(Rows(png), kRGBExpected);
  EXPECT_EQ(png.GetLoadInfo().Text.size(), std::size_t(3000 * 8 - 2));  // "$#k" CR LF "v", CR LF between
  EXPECT_LE(stream.Reads, 10);
  EXPECT_EQ(stream.GetPosition(), end);

  TCountingStream header(file);
  PNGLoadHeader(header);
  EXPECT_LE(header.Reads, 10);
  EXPECT_EQ(header.GetPosition(), end);
}

// ---- inflate

// zlib's streaming inflate as the decoder uses it: exactly `size` bytes, or none when the stream fails or
// ends first.
bool ZlibInflate(const TBytes& stream, std::size_t size, TBytes& out)
{
  z_stream z{};
  inflateInit(&z);
  inflateValidate(&z, 0);
  out.assign(size, 0);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(size);
  inflate(&z, Z_NO_FLUSH);
  const bool whole = z.avail_out == 0;
  inflateEnd(&z);
  return whole;
}

// Our inflater into one buffer of exactly `size` bytes; false when it refuses the stream.
bool OurInflate(const TBytes& stream, std::size_t size, TBytes& out)
{
  out.assign(size, 0);
  TPNGInflater inflater(stream.data(), stream.size());
  inflater.SetOutput(out.data(), size, 0, 0);
  try {
    inflater.InflateTo(size);
  } catch (const TInflateFailed&) {
    return false;
  }
  return inflater.Position() == size;
}

// Our inflater a band at a time through a window buffer that slides, as the decoder runs it.
TBytes OurInflateInBands(const TBytes& stream, std::size_t size, std::size_t band)
{
  TBytes window(TPNGInflater::kWindow + band + TPNGInflater::kSlack), out;
  TPNGInflater inflater(stream.data(), stream.size());
  inflater.SetOutput(window.data(), window.size(), 0, 0);
  std::size_t start = 0;
  while (out.size() < size) {
    const std::size_t count = std::min(band, size - out.size());
    inflater.InflateTo(start + count);
    out.insert(out.end(), window.begin() + std::ptrdiff_t(start), window.begin() + std::ptrdiff_t(start + count));
    start = start + count - inflater.Slide(start + count);
  }
  return out;
}

TBytes Compress(const TBytes& raw, int level)
{
  uLongf size = compressBound(uLong(raw.size()));
  TBytes compressed(size);
  compress2(compressed.data(), &size, raw.data(), uLong(raw.size()), level);
  compressed.resize(size);
  return compressed;
}

// Our inflater gives zlib's bytes on data of every kind at every level (stored, fixed and dynamic codes,
// runs of every period, matches far back), whole and a band at a time through its sliding window with
// bands smaller and larger than the window.
TEST(PNGInflateTest, GivesZlibsBytesWholeAndInBands)
{
  std::uint32_t seed = 3;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct TData {
    const char* Name;
    std::function<std::uint8_t(const TBytes&, std::size_t)> Byte;
  };
  const TData kinds[] = {
      {"noise", [&](const TBytes&, std::size_t) { return std::uint8_t(next()); }},
      {"few values", [&](const TBytes&, std::size_t) { return std::uint8_t(next() % 3); }},
      {"runs of periods 1 to 9",
       [&](const TBytes&, std::size_t i) { return std::uint8_t((i / 4000) % 9 + i % ((i / 4000) % 9 + 1)); }},
      {"repeats from far back",
       [&](const TBytes& done, std::size_t i) {
         return i > 40000 && next() % 8 != 0 ? done[i - 30000 - next() % 2000] : std::uint8_t(next());
       }},
  };
  for (const TData& kind : kinds)
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << kind.Name << ", level " << level);
      TBytes raw(200000);
      for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = kind.Byte(raw, i);
      const TBytes stream = Compress(raw, level);
      TBytes ours;
      ASSERT_TRUE(OurInflate(stream, raw.size(), ours));
      EXPECT_TRUE(ours == raw);
      for (const std::size_t band : {std::size_t(1000), std::size_t(70001)})
        EXPECT_TRUE(OurInflateInBands(stream, raw.size(), band) == raw) << "bands of " << band;
    }
}

// Damaged and cut streams: our inflater refuses exactly those zlib refuses before the output is complete,
// and gives zlib's bytes for the others (a damaged byte may still decode, to other bytes).
TEST(PNGInflateTest, RefusesWhatZlibRefuses)
{
  std::uint32_t seed = 11;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int refused = 0, decoded = 0;
  for (int round = 0; round < 4000; ++round) {
    TBytes raw(1 + next() % 3000);
    for (std::uint8_t& b : raw)
      b = std::uint8_t(round % 2 == 0 ? next() : next() % 4);
    TBytes stream = Compress(raw, round % 10);
    for (std::uint32_t flips = next() % 4; flips > 0; --flips)
      stream[next() % stream.size()] ^= std::uint8_t(1u << (next() % 8));
    if (next() % 5 == 0)
      stream.resize(next() % stream.size());
    TBytes theirs, ours;
    const bool zlibWhole = ZlibInflate(stream, raw.size(), theirs);
    const bool oursWhole = OurInflate(stream, raw.size(), ours);
    ASSERT_EQ(oursWhole, zlibWhole) << "round " << round;
    if (oursWhole) {
      ASSERT_TRUE(ours == theirs) << "round " << round;
    }
    ++(oursWhole ? decoded : refused);
  }
  // Both outcomes were met often.
  EXPECT_GT(refused, 500);
  EXPECT_GT(decoded, 500);
}

// ---- row filters

// The unfiltering used by the decoder (vector loops for 2- to 8-byte pixels, register loops for bytes) gives the bytes
// of the plain loops for every filter type and pixel size, on rows of a few pixels up to wide ones with odd tails, over
// noisy bytes (all the Paeth ties and wraparounds) and over flat ones (equal neighbours).
TEST(PNGUnfilterTest, VectorLoopsMatchThePlainOnes)
{
  std::uint32_t seed = 1;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return std::uint8_t(seed >> 24);
  };
  for (const std::size_t bpp : {1, 2, 3, 4, 6, 8})
    for (const std::size_t pixels : {1, 2, 5, 16, 17, 31, 1001})
      for (std::uint8_t type = 0; type <= 4; ++type)
        for (const bool flat : {false, true}) {
          const std::size_t n = bpp * pixels;
          TBytes prev(n), row(n);
          for (std::size_t i = 0; i < n; ++i) {
            prev[i] = flat ? std::uint8_t(i % bpp) : noise();
            row[i] = flat ? std::uint8_t(i % 2) : noise();
          }
          // A guard byte behind the row shows a write past its end.
          TBytes fast = Cat({row, {0xA5}}), plain = Cat({row, {0xA5}});
          PNGUnfilterRow(type, fast.data(), prev.data(), n, bpp);
          PNGUnfilterRowPlain(type, plain.data(), prev.data(), n, bpp);
          EXPECT_EQ(fast, plain) << "bpp " << bpp << ", " << pixels << " pixels, type " << int(type)
                                 << (flat ? ", flat" : ", noisy");
        }
  TBytes row(12), prev(12);
  for (const std::size_t bpp : {1, 3, 4})
    EXPECT_THROW(PNGUnfilterRow(5, row.data(), prev.data(), row.size(), bpp), EGLDPNG);
}

// ---- chunk rules: one row per rule, the file and the exact text

struct TFailCase {
  const char* Name;
  TBytes File;
  std::string Text;
};

TEST(PNGReadTest, ChunkRulesFailWithTheirTexts)
{
  const TBytes ihdrRGB = Chunk("IHDR", IHDR(2, 2, 8, 2));
  const TBytes zRGB = Zlib(kRGBRows);
  const TBytes idatRGB = Chunk("IDAT", Zlib(kRGBRows));
  const TBytes ihdrPal = Chunk("IHDR", IHDR(2, 1, 8, 3));
  const TBytes plte2 = Chunk("PLTE", {0, 0, 0, 255, 255, 255});
  const TBytes idatPal = Chunk("IDAT", Zlib({0, 0, 1}));
  const TBytes trns6 = Chunk("tRNS", {0, 1, 0, 2, 0, 3});
  const TBytes gama = Chunk("gAMA", BE32(45455));
  const std::vector<TFailCase> cases = {
      {"two IHDR", Png({ihdrRGB, ihdrRGB, idatRGB, kIEND}), PNGText::STwoIHDR},
      {"colour type 1", Png({Chunk("IHDR", IHDR(1, 1, 8, 1)), kIEND}), PNGText::SErrorColorType},
      {"grey depth 3", Png({Chunk("IHDR", IHDR(1, 1, 3, 0)), kIEND}), PNGText::SErrorGreyBitdepth},
      {"grey alpha depth 4", Png({Chunk("IHDR", IHDR(1, 1, 4, 4)), kIEND}), PNGText::SNotUseAlphaChannel},
      {"colour depth 4", Png({Chunk("IHDR", IHDR(1, 1, 4, 2)), kIEND}), PNGText::SErrorBitDepth},
      {"palette depth 16", Png({Chunk("IHDR", IHDR(1, 1, 16, 3)), kIEND}), PNGText::SErrorBitDepth},
      {"compression 2", Png({Chunk("IHDR", IHDR(1, 1, 8, 2, 0, 2)), kIEND}), PNGText::SNotSupportCompression},
      {"filter method 2", Png({Chunk("IHDR", IHDR(1, 1, 8, 2, 0, 0, 2)), kIEND}), PNGText::SNotSupportFilterMethod},
      {"interlace 2", Png({Chunk("IHDR", IHDR(1, 1, 8, 2, 2)), kIEND}), PNGText::SNotInterlaceType},
      {"PLTE before IHDR", Png({plte2, ihdrPal, idatPal, kIEND}), PNGText::SErrorPLTE},
      {"two PLTE", Png({ihdrPal, plte2, plte2, idatPal, kIEND}), PNGText::SErrorPLTE},
      {"PLTE of 4 bytes", Png({ihdrPal, Chunk("PLTE", {1, 2, 3, 4}), idatPal, kIEND}), PNGText::SPaletteSizeError},
      {"PLTE of 257 entries", Png({ihdrPal, Chunk("PLTE", TBytes(771, 7)), idatPal, kIEND}),
       PNGText::SPaletteLengthOver},
      {"palette without PLTE", Png({ihdrPal, idatPal, kIEND}), PNGText::SErrorPaletteLength},
      {"IDAT before IHDR", Png({idatRGB, ihdrRGB, kIEND}), PNGText::SErrorPaletteLength},
      {"two tRNS", Png({ihdrRGB, trns6, trns6, idatRGB, kIEND}), PNGText::SErrortRNS},
      {"tRNS after IDAT", Png({ihdrRGB, idatRGB, trns6, kIEND}), PNGText::SErrortRNS},
      {"colour tRNS of 2 bytes", Png({ihdrRGB, Chunk("tRNS", {0, 1}), idatRGB, kIEND}), PNGText::SErrorTransColor},
      {"palette tRNS longer than PLTE", Png({ihdrPal, plte2, Chunk("tRNS", {0, 0, 0}), idatPal, kIEND}),
       PNGText::SErrorTransColor},
      {"two bKGD", Png({ihdrRGB, Chunk("bKGD", TBytes(6)), Chunk("bKGD", TBytes(6)), idatRGB, kIEND}),
       PNGText::SErrorbKGD},
      {"colour bKGD of 2 bytes", Png({ihdrRGB, Chunk("bKGD", {0, 1}), idatRGB, kIEND}), PNGText::SErrorBGColor},
      {"bKGD index past PLTE", Png({ihdrPal, plte2, Chunk("bKGD", {2}), idatPal, kIEND}), PNGText::SErrorBGColorIndex},
      {"gAMA after IDAT", Png({ihdrRGB, idatRGB, gama, kIEND}), PNGText::SErrorgAMA},
      {"gAMA of 3 bytes", Png({ihdrRGB, Chunk("gAMA", {0, 0, 1}), idatRGB, kIEND}), PNGText::SErrorgAMA},
      {"two pHYs", Png({ihdrRGB, Chunk("pHYs", TBytes(9)), Chunk("pHYs", TBytes(9)), idatRGB, kIEND}),
       PNGText::SErrorpHYs},
      {"oFFs of 8 bytes", Png({ihdrRGB, Chunk("oFFs", TBytes(8)), idatRGB, kIEND}), PNGText::SErroroFFs},
      // Every rule of a chunk type fails with that type's text, whichever rule it breaks.
      {"bKGD before IHDR", Png({Chunk("bKGD", TBytes(6)), ihdrRGB, idatRGB, kIEND}), PNGText::SErrorbKGD},
      {"pHYs after IDAT", Png({ihdrRGB, idatRGB, Chunk("pHYs", TBytes(9)), kIEND}), PNGText::SErrorpHYs},
      {"oFFs before IHDR", Png({Chunk("oFFs", TBytes(9)), ihdrRGB, idatRGB, kIEND}), PNGText::SErroroFFs},
      {"two oFFs", Png({ihdrRGB, Chunk("oFFs", TBytes(9)), Chunk("oFFs", TBytes(9)), idatRGB, kIEND}),
       PNGText::SErroroFFs},
      {"second gAMA of 3 bytes", Png({ihdrRGB, gama, Chunk("gAMA", {0, 0, 1}), idatRGB, kIEND}), PNGText::SErrorgAMA},
      {"tRNS before IHDR", Png({trns6, ihdrRGB, idatRGB, kIEND}), PNGText::SErrortRNS},
      {"empty tEXt", Png({ihdrRGB, Chunk("tEXt", {}), idatRGB, kIEND}), PNGText::SErrortEXt},
      {"tEXt before IHDR", Png({Chunk("tEXt", Text("a", "b")), ihdrRGB, idatRGB, kIEND}), PNGText::SErrortEXt},
      {"tEXt without 0 byte", Png({ihdrRGB, Chunk("tEXt", Str("Title")), idatRGB, kIEND}), PNGText::SErrorTextKey},
      {"tEXt with empty keyword", Png({ihdrRGB, Chunk("tEXt", Cat({{0}, Str("x")})), idatRGB, kIEND}),
       PNGText::SErrorTextKey},
      {"tEXt keyword of 80 bytes", Png({ihdrRGB, Chunk("tEXt", Cat({TBytes(80, 'k'), {0}, Str("x")})), idatRGB, kIEND}),
       PNGText::SErrorTextKey},
      {"zTXt before IHDR", Png({Chunk("zTXt", Str("k")), ihdrRGB, idatRGB, kIEND}), PNGText::SErrorzTXt},
      {"zTXt without data", Png({ihdrRGB, Chunk("zTXt", Cat({Str("k"), {0, 0}})), idatRGB, kIEND}),
       PNGText::SErrorTextKey},
      {"zTXt method 1", Png({ihdrRGB, Chunk("zTXt", Cat({Str("k"), {0, 1}, Zlib(Str("b"))})), idatRGB, kIEND}),
       PNGText::SNotSupportCompression},
      {"zTXt with broken data", Png({ihdrRGB, Chunk("zTXt", Cat({Str("k"), {0, 0}, Str("garbage")})), idatRGB, kIEND}),
       PNGText::SErrorTextZLIB},
      {"IEND with data", Png({ihdrRGB, idatRGB, Chunk("IEND", {0})}), PNGText::SErrorIENDSize},
      {"IDAT again after another chunk", Png({ihdrRGB, idatRGB, Chunk("tEXt", Text("a", "b")), idatRGB, kIEND}),
       PNGText::STwoIDAT},
      {"image data interrupted",
       Png({ihdrRGB, Chunk("IDAT", TBytes(zRGB.begin(), zRGB.begin() + 4)), Chunk("tEXt", Text("a", "b")), kIEND}),
       PNGText::SNotNextIDAT},
      {"row filter 5", Png({ihdrRGB, Chunk("IDAT", Zlib({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), kIEND}),
       PNGText::SNotSupportFilter},
      {"zlib stream ends before the last row", Png({ihdrRGB, Chunk("IDAT", Zlib({0, 1, 2, 3, 4, 5, 6})), kIEND}),
       PNGText::SInflateError},
      {"image data not zlib", Png({ihdrRGB, Chunk("IDAT", Str("this is not zlib")), kIEND}), PNGText::SInflateError},
      {"no image data", Png({ihdrRGB, kIEND}), PNGText::SNoImageData},
      {"width 0", Png({Chunk("IHDR", IHDR(0, 2, 8, 2)), idatRGB, kIEND}), PNGText::SErrorImageSize},
      {"1-bit grey tRNS level 5",
       Png({Chunk("IHDR", IHDR(1, 1, 1, 0)), Chunk("tRNS", {0, 5}), Chunk("IDAT", Zlib({0, 0})), kIEND}),
       DIBText::SGetPaletteColorIndexOver},
      {"picture over the size limit", Png({Chunk("IHDR", IHDR(70000, 70000, 8, 2)), idatRGB, kIEND}),
       PlatformText::SImageTooLarge},
      {"row over 32 bits", Png({Chunk("IHDR", IHDR(0x80000000u, 1, 8, 2)), idatRGB, kIEND}),
       PlatformText::SImageTooLarge},
      {"file ends inside a chunk", Cat({kSignature, ihdrRGB, TBytes(idatRGB.begin(), idatRGB.end() - 8)}),
       PlatformText::SReadError},
  };
  for (const TFailCase& c : cases) {
    EXPECT_EQ(LoadError(c.File), c.Text) << c.Name;
    // The same failure when the image data streams through zlib instead of being inflated at once.
    const TPNGInflateAtOnceLimit streaming(0);
    EXPECT_EQ(LoadError(c.File), c.Text) << c.Name << ", streaming";
  }
}

// Image data that inflating at once refuses but the rows read from it are whole: the picture loads, as it
// does when streaming (which stops after the last row and never reads the checksum).
TEST(PNGReadTest, ImageDataWithWholeRowsLoadsWhateverFollowsThem)
{
  const TBytes z = Zlib(kRGBRows);
  TBytes badChecksum = z;
  badChecksum.back() ^= 0xFF;
  const TBytes stored = [] {
    // Level 0: the rows are stored, so cutting the checksum leaves every row byte in place.
    uLongf size = compressBound(uLong(kRGBRows.size()));
    TBytes out(size);
    compress2(out.data(), &size, kRGBRows.data(), uLong(kRGBRows.size()), 0);
    out.resize(size);
    return out;
  }();
  const struct {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"wrong checksum", badChecksum},
      {"checksum cut off", TBytes(stored.begin(), stored.end() - 4)},
      {"more data than rows", Zlib(Cat({kRGBRows, TBytes(100, 7)}))},
  };
  for (const auto& c : cases)
    for (const std::size_t limit : {std::size_t(0), std::size_t(1) << 20}) {
      const TPNGInflateAtOnceLimit scope(limit);
      TSyPNG png;
      Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("IDAT", c.Data), kIEND}));
      EXPECT_EQ(Rows(png), kRGBExpected) << c.Name << ", limit " << limit;
    }
}

TEST(PNGReadTest, ChunksThatMayComeLateOrRepeatLoad)
{
  TSyPNG png;
  // Colour type byte 10 is read by its low three bits, as 2; tEXt may follow the image data.
  Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 10)), Chunk("IDAT", Zlib(kRGBRows)), Chunk("tEXt", Text("Late", "text")),
                 kIEND}));
  EXPECT_EQ(Rows(png), kRGBExpected);
  EXPECT_EQ(png.GetLoadInfo().Text, "$#Late\r\ntext");
  // A zlib stream whose checksum sits in a further IDAT chunk right behind the rows.
  const TBytes z = Zlib(kRGBRows);
  TSyPNG split;
  Load(split, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("IDAT", TBytes(z.begin(), z.end() - 4)),
                   Chunk("IDAT", TBytes(z.end() - 4, z.end())), kIEND}));
  EXPECT_EQ(Rows(split), kRGBExpected);
}

// ---- pixel formats

TEST(PNGReadTest, SixteenBitSamplesKeepTheirHighByte)
{
  // One pixel R 0x1234, G 0xABCD, B 0xFF01.
  TSyPNG png;
  Load(png,
       Png({Chunk("IHDR", IHDR(1, 1, 16, 2)), Chunk("IDAT", Zlib({0, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01})), kIEND}));
  EXPECT_EQ(png.GetBitCount(), 24);
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{0xFF, 0xAB, 0x12}}));
}

TEST(PNGReadTest, ColourRowsBecomeBlueGreenRedAtEveryWidth)
{
  // Widths around the 16 pixels the vector loop takes at a time, so that its last step and the plain
  // loop that ends the row both show; every byte of a row differs.
  for (const int width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 50, 100}) {
    TBytes raw;
    std::vector<TBytes> expected;
    for (int y = 0; y < 2; ++y) {
      raw.push_back(0);
      TBytes row;
      for (int x = 0; x < width; ++x) {
        const auto r = std::uint8_t(y * 97 + x * 3), g = std::uint8_t(r + 1), b = std::uint8_t(r + 2);
        raw.insert(raw.end(), {r, g, b});
        row.insert(row.end(), {b, g, r});
      }
      expected.push_back(row);
    }
    const TBytes file = Png({Chunk("IHDR", IHDR(std::uint32_t(width), 2, 8, 2)), Chunk("IDAT", Zlib(raw)), kIEND});
    for (const bool plain : {false, true}) {
      std::optional<TPlainRowLoopsOverride> plainLoops;
      if (plain)
        plainLoops.emplace();
      TSyPNG png;
      Load(png, file);
      EXPECT_EQ(Rows(png), expected) << "width " << width << (plain ? ", plain loops" : "");
    }
  }
}

TEST(PNGReadTest, TwoBitGreyBecomesFourBitsWithARamp)
{
  // Samples 0, 1, 2, 3, 2 in one row: 00 01 10 11, 10 000000.
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(5, 1, 2, 0)), Chunk("IDAT", Zlib({0, 0x1B, 0x80})), kIEND}));
  EXPECT_EQ(png.GetBitCount(), 4);
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{0x01, 0x23, 0x20}}));
  const TPalette palette = png.GetPalette();
  ASSERT_EQ(palette.Count(), 16);
  const int levels[16] = {0, 85, 170, 255};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(palette.ColorOf(i), RGB(std::uint8_t(levels[i]), std::uint8_t(levels[i]), std::uint8_t(levels[i]))) << i;
}

TEST(PNGReadTest, GreyWithAlphaBecomesThirtyTwoBits)
{
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(2, 1, 8, 4)), Chunk("IDAT", Zlib({0, 10, 0, 200, 128})), kIEND}));
  EXPECT_EQ(png.GetBitCount(), 32);
  EXPECT_TRUE(png.GetAlphaFlag());
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{10, 10, 10, 0, 200, 200, 200, 128}}));
}

TEST(PNGReadTest, FiltersAreUndone)
{
  // 8-bit grey, 3 pixels, bytes per pixel 1. Row 0 None (10 20 30); then Sub, Up, Average, Paeth
  // rows whose raw bytes were worked out by hand.
  const TBytes rows = {
      0, 10, 20, 30,  // None
      1, 5,  5,  5,   // Sub: 5 10 15
      2, 1,  1,  1,   // Up: 6 11 16
      3, 4,  5,  6,   // Average: 4+3=7, 5+(7+11)/2=14, 6+(14+16)/2=21
      4, 1,  2,  3,   // Paeth: 1+7=8 (left 0, up 7, ul 0 -> up), 2+14=16 (a 8 b 14 c 7: p 15 -> b), 3+21=24
  };
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(3, 5, 8, 0)), Chunk("IDAT", Zlib(rows)), kIEND}));
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{10, 20, 30}, {5, 10, 15}, {6, 11, 16}, {7, 14, 21}, {8, 16, 24}}));
}

TEST(PNGReadTest, InterlacedOneByOneUsesPassZeroAlone)
{
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(1, 1, 8, 0, 1)), Chunk("IDAT", Zlib({0, 77})), kIEND}));
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{77}}));
  EXPECT_EQ(png.GetLoadInfo().Interlace, 1);
}

TEST(PNGReadTest, InterlacedThreeByThreeUsesPassesZeroThreeFourFiveSix)
{
  // Pixel (x, y) has the value 10 * (3y + x) + 1. Pass 0: (0,0); pass 3: (2,0); pass 4: (0,2) (2,2);
  // pass 5: (1,0), then (1,2); pass 6: (0,1) (1,1) (2,1).
  const TBytes stream = {0, 1, 0, 21, 0, 61, 81, 0, 11, 0, 71, 0, 31, 41, 51};
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(3, 3, 8, 0, 1)), Chunk("IDAT", Zlib(stream)), kIEND}));
  EXPECT_EQ(Rows(png), (std::vector<TBytes>{{1, 11, 21}, {31, 41, 51}, {61, 71, 81}}));
}

TEST(PNGReadTest, InterlacedOneBitPixelsLandOnTheirColumns)
{
  // 1-bit grey 3 x 3 interlaced, every pixel white except (1,1): same passes as above.
  const TBytes stream = {0, 0x80, 0, 0x80, 0, 0xC0, 0, 0x80, 0, 0x80, 0, 0xA0};
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(3, 3, 1, 0, 1)), Chunk("IDAT", Zlib(stream)), kIEND}));
  const std::vector<TBytes> rows = Rows(png);
  EXPECT_EQ(rows[0][0] & 0xE0, 0xE0);
  EXPECT_EQ(rows[1][0] & 0xE0, 0xA0);
  EXPECT_EQ(rows[2][0] & 0xE0, 0xE0);
}

// ---- side information

TEST(PNGReadTest, TextEntriesAreCollectedWithCrLf)
{
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("tEXt", Text("Title", "a")),
                 Chunk("zTXt", Cat({Str("Comment"), {0, 0}, Zlib(Str("b"))})), Chunk("IDAT", Zlib(kRGBRows)),
                 Chunk("tEXt", Str(std::string("Lines\0x\ny\rz\r\nw\n\rv\0ignored", 25))), kIEND}));
  EXPECT_EQ(png.GetLoadInfo().Text, "$#Title\r\na\r\n$#Comment\r\nb\r\n$#Lines\r\nx\r\ny\r\nz\r\nw\r\nv");
}

TEST(PNGReadTest, CompressedTextIsCappedAtEightMillionBytes)
{
  // 20 MB of text compress to about 20 KB; only 8,000,000 bytes of the collected text are kept.
  const TBytes big(20'000'000, 'a');
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("zTXt", Cat({Str("Bomb"), {0, 0}, Zlib(big)})),
                 Chunk("tEXt", Text("More", "text")), Chunk("IDAT", Zlib(kRGBRows)), kIEND}));
  const std::string& text = png.GetLoadInfo().Text;
  EXPECT_EQ(text.size(), 8'000'000u);
  EXPECT_EQ(text.substr(0, 8), "$#Bomb\r\n");
  EXPECT_EQ(text.back(), 'a');
  EXPECT_EQ(Rows(png), kRGBExpected);
}

TEST(PNGReadTest, AncillaryValuesReachTheImage)
{
  TSyPNG png;
  Load(png, Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("gAMA", BE32(45455)),
                 Chunk("pHYs", Cat({BE32(2835), BE32(5670), {1}})),
                 Chunk("oFFs", Cat({BE32(std::uint32_t(-7)), BE32(9), {0}})), Chunk("tRNS", {0, 255, 0, 0, 0, 0}),
                 Chunk("bKGD", {0, 1, 0, 2, 0, 3}), Chunk("IDAT", Zlib(kRGBRows)), kIEND}));
  EXPECT_NEAR(png.GetGamma(), 0.45455, 1e-9);
  EXPECT_EQ(png.GetUnitSpecifier(), 1);
  EXPECT_EQ(png.GetWidthSpecific(), 2835);
  EXPECT_EQ(png.GetHeightSpecific(), 5670);
  EXPECT_EQ(png.GetLoadInfo().OffsetX, -7);
  EXPECT_EQ(png.GetLoadInfo().OffsetY, 9);
  EXPECT_EQ(png.GetTransColor(), RGB(255, 0, 0));
  EXPECT_EQ(png.GetBGColor(), RGB(1, 2, 3));
  EXPECT_EQ(png.GetLoadInfo().FormatCode, 13);
  EXPECT_EQ(png.GetLoadInfo().SourceBitsPerPixel, 24);
  EXPECT_EQ(png.GetLoadInfo().HeaderWidth, 2);
}

TEST(PNGReadTest, PaletteAlphaWithOneClearEntryBecomesATransparentIndex)
{
  const TBytes ihdr = Chunk("IHDR", IHDR(2, 1, 8, 3));
  const TBytes plte = Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0});
  const TBytes idat = Chunk("IDAT", Zlib({0, 1, 2}));
  TSyPNG one;
  Load(one, Png({ihdr, plte, Chunk("tRNS", {255, 0}), idat, kIEND}));
  EXPECT_FALSE(one.GetAlphaFlag());
  EXPECT_EQ(one.GetTransColor(), RGB(255, 0, 0));
  EXPECT_EQ(one.GetInternalDIB()->GetTransIndex(), 1);
  TSyPNG half;
  Load(half, Png({ihdr, plte, Chunk("tRNS", {128, 0}), idat, kIEND}));
  EXPECT_TRUE(half.GetAlphaFlag());
  EXPECT_EQ(half.GetInternalDIB()->GetImageInfo().PaletteAlphaCount, 2);
  EXPECT_EQ(half.GetTransColor(), TColor(-1));
}

// ---- the graphic class

TEST(SyPNGTest, FailedLoadLeavesThePreviousImage)
{
  TSyPNG png;
  Load(png,
       Png({Chunk("IHDR", IHDR(2, 2, 8, 2)), Chunk("tEXt", Text("Title", "a")), Chunk("IDAT", Zlib(kRGBRows)), kIEND}));
  const TBytes brokenFile = Png({Chunk("IHDR", IHDR(5, 5, 8, 0)), Chunk("IDAT", Zlib({0, 1})), kIEND});
  TReadOnlyMemoryStream broken(brokenFile);
  EXPECT_THROW(png.LoadFromStream(broken), Exception);
  EXPECT_EQ(png.GetWidth(), 2);
  EXPECT_EQ(png.GetHeight(), 2);
  EXPECT_EQ(png.GetLoadInfo().Text, "$#Title\r\na");
  EXPECT_EQ(Rows(png), kRGBExpected);
}

TEST(SyPNGTest, SettingsRefuseValuesOutOfRange)
{
  TSyPNG png;
  for (int bad : {6, -1}) {
    try {
      png.SetFilter(bad);
      ADD_FAILURE();
    } catch (const ESyPNG& e) {
      EXPECT_STREQ(e.what(), PNGText::SErrorFilterType);
    }
  }
  png.SetFilter(5);
  EXPECT_THROW(png.SetFilter(7), ESyPNG);
  EXPECT_EQ(png.GetFilter(), 5);
  try {
    png.SetCompressionLevel(3);
    ADD_FAILURE();
  } catch (const ESyPNG& e) {
    EXPECT_STREQ(e.what(), PNGText::SErrorCompressionLevel);
  }
  png.SetInterlace(true);
  EXPECT_TRUE(png.GetInterlace());
}

TEST(SyPNGTest, RegisteredOnceForThePictureByExtension)
{
  InitializeSyPNGUnit();
  InitializeSyPNGUnit();
  int count = 0;
  for (const TFileFormat& f : TPicture::FileFormats())
    count += f.Extension == "PNG" ? 1 : 0;
  EXPECT_EQ(count, 1);
  const TFileFormat* format = TPicture::FindFileFormat(".png");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->ClassName, "TSyPNG");
  EXPECT_EQ(format->Description, "Portable Network Graphics");

  TPicture picture;
  picture.LoadFromFile(TestDataPath("pngsuite/png/basn3p08.png"));
  EXPECT_EQ(picture.GetGraphic()->ClassName(), "TSyPNG");
  EXPECT_EQ(picture.GetWidth(), 32);
  FinalizeSyPNGUnit();
  EXPECT_EQ(TPicture::FindFileFormat("PNG"), nullptr);
}

TEST(SyPNGTest, BitmapTakesPaletteImagesWithTheirPaletteAndDropsAlpha)
{
  TSyPNG pal;
  Load(pal, Png({Chunk("IHDR", IHDR(2, 1, 4, 3)), Chunk("PLTE", {10, 20, 30, 40, 50, 60}),
                 Chunk("IDAT", Zlib({0, 0x10})), kIEND}));
  TBitmap bitmap;
  bitmap.Assign(&pal);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf4bit);
  EXPECT_EQ(bitmap.GetPalette().Count(), 16);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), RGB(40, 50, 60));
  EXPECT_EQ(bitmap.Canvas().GetPixel(1, 0), RGB(10, 20, 30));

  // Fully transparent pixels keep their colour bytes.
  TSyPNG rgba;
  Load(rgba, Png({Chunk("IHDR", IHDR(1, 1, 8, 6)), Chunk("IDAT", Zlib({0, 200, 100, 50, 0})), kIEND}));
  bitmap.Assign(&rgba);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), RGB(200, 100, 50));
}

}  // namespace
