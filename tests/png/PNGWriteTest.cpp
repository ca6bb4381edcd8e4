// The PNG encoder and saving through TSyPNG: round trips read back by our decoder and by Qt's reader,
// the bytes that the format and our choices fix, and the container's import from a bitmap.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Oracle.h"
#include "png/dib/DIBTexts.h"
#include "platform/Bitmap.h"
#include "platform/PackedRows.h"
#include "png/PNGDeflate.h"
#include "png/PNGTexts.h"
#include "png/PNGWriteText.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// ---- reading the chunks of a written file

struct TChunk {
  std::string Type;
  TBytes Data;
};

std::uint32_t BE32(const std::uint8_t* p)
{
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The chunks of a PNG file; fails the test on a bad signature, framing or CRC.
std::vector<TChunk> Chunks(const TBytes& file)
{
  static const TBytes signature = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<TChunk> chunks;
  EXPECT_GE(file.size(), 8u);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::uint32_t length = BE32(&file[pos]);
    EXPECT_LE(pos + 12 + length, file.size());
    if (pos + 12 + length > file.size())
      break;
    TChunk chunk;
    chunk.Type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    chunk.Data.assign(file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + length));
    const std::uint32_t crc = std::uint32_t(crc32(0, &file[pos + 4], uInt(length + 4)));
    EXPECT_EQ(BE32(&file[pos + 8 + length]), crc) << chunk.Type;
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  EXPECT_EQ(pos, file.size());
  return chunks;
}

std::vector<std::string> Types(const std::vector<TChunk>& chunks)
{
  std::vector<std::string> types;
  for (const TChunk& c : chunks)
    types.push_back(c.Type);
  return types;
}

// The data of the first chunk of a type; nothing when there is none.
std::optional<TBytes> Find(const std::vector<TChunk>& chunks, const std::string& type)
{
  for (const TChunk& c : chunks)
    if (c.Type == type)
      return c.Data;
  return std::nullopt;
}

// The image data: all IDAT chunks joined and inflated.
TBytes Inflated(const std::vector<TChunk>& chunks)
{
  TBytes compressed;
  for (const TChunk& c : chunks)
    if (c.Type == "IDAT")
      compressed.insert(compressed.end(), c.Data.begin(), c.Data.end());
  TBytes out(1 << 16);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = compressed.data();
  z.avail_in = uInt(compressed.size());
  std::size_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (produced == out.size())
      out.resize(out.size() * 2);
    z.next_out = out.data() + produced;
    z.avail_out = uInt(out.size() - produced);
    result = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes behind the zlib stream";
  inflateEnd(&z);
  out.resize(produced);
  return out;
}

// The filter type byte of each row, for a picture of one pass with rows of rowBytes bytes.
std::vector<int> FilterTypes(const TBytes& data, std::size_t rowBytes)
{
  std::vector<int> types;
  for (std::size_t pos = 0; pos < data.size(); pos += rowBytes + 1)
    types.push_back(data[pos]);
  return types;
}

// ---- building files and images

void AppendChunk(TBytes& file, const char* type, const TBytes& data)
{
  TBytes chunk(8 + data.size());
  const std::uint32_t length = std::uint32_t(data.size());
  chunk[0] = std::uint8_t(length >> 24);
  chunk[1] = std::uint8_t(length >> 16);
  chunk[2] = std::uint8_t(length >> 8);
  chunk[3] = std::uint8_t(length);
  std::memcpy(&chunk[4], type, 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  const std::uint32_t crc = std::uint32_t(crc32(0, &chunk[4], uInt(4 + data.size())));
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(std::uint8_t(crc >> shift));
  file.insert(file.end(), chunk.begin(), chunk.end());
}

TBytes Bytes(const std::string& s)
{
  return TBytes(s.begin(), s.end());
}

TBytes Compressed(const TBytes& raw)
{
  uLongf length = compressBound(uLong(raw.size()));
  TBytes out(length);
  EXPECT_EQ(compress(out.data(), &length, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(length);
  return out;
}

// A palette PNG of width x height pixels of index 0, with the palette given as red, green, blue bytes
// and extra chunks behind the PLTE.
TBytes PaletteFile(int width, int height, const TBytes& plte,
                   const std::vector<std::pair<const char*, TBytes>>& extra = {})
{
  TBytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  AppendChunk(file, "IHDR", {0, 0, 0, std::uint8_t(width), 0, 0, 0, std::uint8_t(height), 8, 3, 0, 0, 0});
  AppendChunk(file, "PLTE", plte);
  for (const auto& [type, data] : extra)
    AppendChunk(file, type, data);
  AppendChunk(file, "IDAT", Compressed(TBytes(std::size_t(height) * std::size_t(width + 1), 0)));
  AppendChunk(file, "IEND", {});
  return file;
}

TBytes Save(TSyPNG& png)
{
  TMemoryStream stream;
  png.SaveToStream(stream);
  return stream.Data();
}

std::unique_ptr<TSyPNG> Load(const TBytes& file)
{
  auto png = std::make_unique<TSyPNG>();
  TMemoryStream stream;
  stream.SetData(file);
  stream.SetPosition(0);
  png->LoadFromStream(stream);
  return png;
}

TGLDImageInfo& InfoOf(TSyPNG& png)
{
  return png.GetInternalDIB()->GetImageInfo();
}

// Deterministic pseudo-random bytes.
class TNoise {
public:
  explicit TNoise(std::uint32_t seed) : FState(seed) {}
  std::uint8_t Next()
  {
    FState = FState * 1664525u + 1013904223u;
    return std::uint8_t(FState >> 24);
  }

private:
  std::uint32_t FState;
};

// A test picture in a container format: smooth runs, edges and noise so that every filter type gets
// chosen somewhere. Palette images use every index of their palette; 32-bit images every kind of alpha.
std::unique_ptr<TSyPNG> MakeImage(int bitCount, int width, int height)
{
  auto png = std::make_unique<TSyPNG>();
  std::vector<TRGBQuad> palette;
  if (bitCount <= 8) {
    const int entries = 1 << bitCount;
    for (int i = 0; i < entries; ++i)
      palette.push_back(TRGBQuad{std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 11 + 5), 0});
  }
  png->GetInternalDIB()->CreateImage(width, height, bitCount, int(palette.size()),
                                     palette.empty() ? nullptr : palette.data(), false);
  TGLDImageInfo& info = InfoOf(*png);
  TNoise noise(std::uint32_t(bitCount * 1000 + width));
  const int maxIndex = (1 << std::min(bitCount, 8)) - 1;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = info.Row(y);
    for (int x = 0; x < width; ++x) {
      const bool noisy = (y / 5) % 3 == 2;
      const int value = noisy ? noise.Next() : (x / 3 + y * 2);
      switch (bitCount) {
      case 1: row[x / 8] = std::uint8_t(row[x / 8] | ((value & 1) << (7 - x % 8))); break;
      case 4: row[x / 2] = std::uint8_t(row[x / 2] | ((value & maxIndex) << (x % 2 ? 0 : 4))); break;
      case 8: row[x] = std::uint8_t(value); break;
      default:
        for (int c = 0; c < bitCount / 8; ++c)
          row[x * (bitCount / 8) + c] = std::uint8_t(noisy ? noise.Next() : value * (c + 1) + c * 40);
      }
    }
  }
  return png;
}

// Bytes of row y that hold pixels (the padding of the container's rows excluded, unused low bits masked).
TBytes PixelBytes(const TGLDImageInfo& info, int y)
{
  const std::size_t bits = std::size_t(info.Width) * std::size_t(info.BitCount);
  TBytes bytes(info.Row(y), info.Row(y) + (bits + 7) / 8);
  if (bits % 8 != 0)
    bytes.back() = std::uint8_t(bytes.back() & (0xFF << (8 - bits % 8)));
  return bytes;
}

// Same size, format, pixels, palette and alpha.
void ExpectSamePicture(const TGLDImageInfo& expected, const TGLDImageInfo& actual, const std::string& what)
{
  ASSERT_EQ(actual.Width, expected.Width) << what;
  ASSERT_EQ(actual.Height, expected.Height) << what;
  ASSERT_EQ(actual.BitCount, expected.BitCount) << what;
  for (int y = 0; y < expected.Height; ++y)
    ASSERT_EQ(PixelBytes(actual, y), PixelBytes(expected, y)) << what << " row " << y;
  if (expected.BitCount <= 8) {
    ASSERT_EQ(actual.PaletteLength, expected.PaletteLength) << what;
    for (int i = 0; i < expected.PaletteLength; ++i) {
      EXPECT_EQ(actual.ColorTBL[i], expected.ColorTBL[i]) << what << " entry " << i;
      if (expected.AlphaKind() != GLDAlphaNone) {
        EXPECT_EQ(actual.PaletteAlpha()[i], expected.PaletteAlpha()[i]) << what << " alpha " << i;
      }
    }
  }
  // Every 32-bit picture is written with its fourth bytes as alpha, so it comes back with an alpha channel.
  EXPECT_EQ(actual.AlphaKind(), expected.BitCount == 32 ? GLDAlphaChannel : expected.AlphaKind()) << what;
}

// What an independent reader must see at (x, y): 0xAARRGGBB.
std::uint32_t ExpectedARGB(const TGLDImageInfo& info, int x, int y)
{
  const std::uint8_t* row = info.Row(y);
  int index = 0;
  switch (info.BitCount) {
  case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
  case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
  case 8: index = row[x]; break;
  case 24:
    return 0xFF000000u | (std::uint32_t(row[3 * x + 2]) << 16) | (std::uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
  default:
    return (std::uint32_t(row[4 * x + 3]) << 24) | (std::uint32_t(row[4 * x + 2]) << 16) |
           (std::uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
  }
  const TRGBQuad& q = info.ColorTBL[index];
  const std::uint32_t alpha = info.AlphaKind() == GLDAlphaPalette ? info.PaletteAlpha()[index] : 255;
  return (alpha << 24) | (std::uint32_t(q.rgbRed) << 16) | (std::uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
}

void ExpectOracleSees(const TBytes& file, const TGLDImageInfo& info, const std::string& what)
{
  const TOraclePicture picture = OracleDecodeBytes(file, "png");
  ASSERT_TRUE(picture.Ok) << what << ": " << picture.Error;
  ASSERT_EQ(picture.Width, info.Width) << what;
  ASSERT_EQ(picture.Height, info.Height) << what;
  for (int y = 0; y < info.Height; ++y)
    for (int x = 0; x < info.Width; ++x)
      ASSERT_EQ(picture.At(x, y), ExpectedARGB(info, x, y)) << what << " at " << x << "," << y;
}

// Sets pixel x of a row of 1-, 4- or 8-bit indices.
void SetPackedOrByte(std::uint8_t* row, int bits, int x, int index)
{
  if (bits == 8)
    row[x] = std::uint8_t(index);
  else
    SetPackedPixel(std::span<std::uint8_t>(row, std::size_t(x) + 1), bits, x, unsigned(index));
}

// ---- round trips

TEST(PNGWriteRoundTrip, EveryFormatFilterInterlaceAndLevelReadsBackExactly)
{
  for (int bitCount : {1, 4, 8, 24, 32}) {
    const std::unique_ptr<TSyPNG> source = MakeImage(bitCount, 37, 23);
    for (bool interlace : {false, true}) {
      for (int filter = 0; filter <= 5; ++filter) {
        for (int level = 0; level <= 2; ++level) {
          const std::string what = std::to_string(bitCount) + " bits, interlace " + std::to_string(interlace) +
                                   ", filter " + std::to_string(filter) + ", level " + std::to_string(level);
          source->SetInterlace(interlace);
          source->SetFilter(filter);
          source->SetCompressionLevel(level);
          const TBytes file = Save(*source);
          const std::vector<TChunk> chunks = Chunks(file);
          ASSERT_GE(chunks.size(), 3u) << what;
          EXPECT_EQ(chunks[0].Data[12], interlace ? 1 : 0) << what;
          ExpectSamePicture(InfoOf(*source), InfoOf(*Load(file)), what);
          ExpectOracleSees(file, InfoOf(*source), what);
        }
      }
    }
  }
}

// Rows longer than the filter's blocks of 1024 bytes (1537 pixels: one and a half blocks at 8 bits, four
// and a half at 24 and six at 32) under every filter setting, with and without interlace.
TEST(PNGWriteRoundTrip, WideRowsUnderEveryFilterReadBackExactly)
{
  for (int bitCount : {8, 24, 32}) {
    const std::unique_ptr<TSyPNG> source = MakeImage(bitCount, 1537, 16);
    for (bool interlace : {false, true}) {
      for (int filter = 0; filter <= 5; ++filter) {
        const std::string what = std::to_string(bitCount) + " bits, interlace " + std::to_string(interlace) +
                                 ", filter " + std::to_string(filter);
        source->SetInterlace(interlace);
        source->SetFilter(filter);
        const TBytes file = Save(*source);
        ExpectSamePicture(InfoOf(*source), InfoOf(*Load(file)), what);
        ExpectOracleSees(file, InfoOf(*source), what);
      }
    }
  }
}

TEST(PNGWriteRoundTrip, PaletteAlphaAndTinyInterlacedPictures)
{
  // Palette alpha with two transparent entries stays palette alpha.
  const std::unique_ptr<TSyPNG> png = MakeImage(4, 9, 6);
  TGLDImageInfo& info = InfoOf(*png);
  info.Flags |= std::uint32_t(GLDAlphaPalette) << GLDAlphaShift;
  info.PaletteAlphaCount = 16;
  for (int i = 0; i < 16; ++i)
    info.PaletteAlpha()[i] = std::uint8_t(i == 3 || i == 5 ? 0 : i * 16);
  const TBytes file = Save(*png);
  const std::optional<TBytes> tRNS = Find(Chunks(file), "tRNS");
  ASSERT_TRUE(tRNS);
  EXPECT_EQ(tRNS->size(), 16u);
  ExpectSamePicture(info, InfoOf(*Load(file)), "palette alpha");
  ExpectOracleSees(file, info, "palette alpha");

  // Interlaced pictures smaller than the 8 x 8 pattern leave passes empty.
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 3}, {5, 5}, {8, 1}, {1, 9}}) {
    const std::unique_ptr<TSyPNG> small = MakeImage(24, w, h);
    small->SetInterlace(true);
    const TBytes bytes = Save(*small);
    const std::string what = std::to_string(w) + " x " + std::to_string(h);
    ExpectSamePicture(InfoOf(*small), InfoOf(*Load(bytes)), what);
    ExpectOracleSees(bytes, InfoOf(*small), what);
  }
}

// ---- fixed bytes

TEST(PNGWriteBytes, OneByOne24BitFromBitmap)
{
  TBitmap bitmap(1, 1, pf24bit);
  bitmap.ScanLine(0)[0] = 0x30;  // blue
  bitmap.ScanLine(0)[1] = 0x20;  // green
  bitmap.ScanLine(0)[2] = 0x10;  // red
  TSyPNG png;
  png.Assign(&bitmap);
  const std::vector<TChunk> chunks = Chunks(Save(png));
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "syPg", "pHYs", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[0].Data, (TBytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(chunks[2].Data, (TBytes{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  // Sub, Average and Paeth of a lone first pixel equal the raw bytes: None keeps the tie.
  EXPECT_EQ(Inflated(chunks), (TBytes{0, 0x10, 0x20, 0x30}));
  EXPECT_TRUE(chunks[4].Data.empty());
}

TEST(PNGWriteBytes, syPgFollowsIHDRWithOurTextPaddedTo64Bytes)
{
  TSyPNG png;
  const std::vector<TChunk> chunks = Chunks(Save(png));
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].Type, "syPg");
  TBytes expected = Bytes("Duomira PNG encoder for picture blending");
  ASSERT_EQ(expected.size(), 40u);
  expected.resize(64, 0);
  EXPECT_EQ(chunks[1].Data, expected);
}

TEST(PNGWriteBytes, NewObjectWritesItsEightByEightBlackImage)
{
  TSyPNG png;
  const TBytes file = Save(png);
  const std::vector<TChunk> chunks = Chunks(file);
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "syPg", "PLTE", "pHYs", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[0].Data, (TBytes{0, 0, 0, 8, 0, 0, 0, 8, 1, 3, 0, 0, 0}));
  EXPECT_EQ(chunks[2].Data, TBytes(6, 0));
  EXPECT_EQ(Inflated(chunks), TBytes(16, 0));  // 8 rows: filter None, one byte of 8 pixels of index 0
  const TOraclePicture picture = OracleDecodeBytes(file, "png");
  ASSERT_TRUE(picture.Ok);
  EXPECT_EQ(picture.Pixels, std::vector<std::uint32_t>(64, 0xFF000000u));
}

TEST(PNGWriteBytes, ChunkOrderWithEveryOptionalChunk)
{
  // Entries: red, green, blue, green again, grey.
  const TBytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 200, 200, 200};
  const std::unique_ptr<TSyPNG> png = Load(PaletteFile(
      4, 4, plte, {{"tEXt", Bytes(std::string("Title\0a", 7))}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}}}));
  png->SetGamma(0.45455);
  png->SetBGColor(RGB(10, 250, 5));    // nearest: entry 1 (entry 3 is as near, but later)
  png->SetTransColor(RGB(0, 0, 250));  // nearest: entry 2
  TMemoryStream stream;
  png->RectSaveToStream(stream, 1, 2, 3, 2);
  const std::vector<TChunk> chunks = Chunks(stream.Data());
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "syPg", "tEXt", "gAMA", "oFFs", "PLTE", "bKGD", "tRNS",
                                                     "pHYs", "IDAT", "IEND"}));
  ASSERT_EQ(chunks.size(), 11u);
  EXPECT_EQ(chunks[0].Data, (TBytes{0, 0, 0, 3, 0, 0, 0, 2, 8, 3, 0, 0, 0}));
  EXPECT_EQ(chunks[2].Data, Bytes(std::string("Title\0a", 7)));
  EXPECT_EQ(chunks[3].Data, (TBytes{0, 0, 0xB1, 0x8F}));  // 45455
  EXPECT_EQ(chunks[4].Data, (TBytes{0, 0, 0, 1, 0, 0, 0, 2, 0}));
  EXPECT_EQ(chunks[5].Data, plte);
  EXPECT_EQ(chunks[6].Data, (TBytes{1}));
  EXPECT_EQ(chunks[7].Data, (TBytes{255, 255, 0}));
  EXPECT_EQ(chunks[8].Data, (TBytes{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}));  // 2835 per metre
}

TEST(PNGWriteBytes, IDATChunksHoldExactly32768BytesButTheLast)
{
  const std::unique_ptr<TSyPNG> noisy = MakeImage(24, 300, 200);
  TNoise noise(7);
  for (int y = 0; y < 200; ++y)
    for (int i = 0; i < 900; ++i)
      InfoOf(*noisy).Row(y)[i] = noise.Next();
  const std::vector<TChunk> chunks = Chunks(Save(*noisy));
  std::vector<std::size_t> sizes;
  for (const TChunk& c : chunks)
    if (c.Type == "IDAT")
      sizes.push_back(c.Data.size());
  ASSERT_GE(sizes.size(), 3u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
    EXPECT_EQ(sizes[i], 32768u);
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_LE(sizes.back(), 32768u);
}

// One row of incompressible bytes: the zlib stream grows by one byte per pixel, so some width gives a
// stream of exactly 32768 bytes, which must be one IDAT chunk, and one pixel more gives two.
TEST(PNGWriteBytes, CompressedDataOfExactly32768BytesIsOneChunk)
{
  bool found = false;
  for (int width = 32600; width < 32800 && !found; ++width) {
    auto png = std::make_unique<TSyPNG>();
    png->GetInternalDIB()->CreateImage(width + 1, 1, 8, 256, nullptr, false);
    TNoise noise(99);
    for (int x = 0; x <= width; ++x)
      InfoOf(*png).Row(0)[x] = noise.Next();
    png->SetFilter(1);
    TMemoryStream shorter;
    png->RectSaveToStream(shorter, 0, 0, width, 1);
    std::vector<std::size_t> sizes;
    for (const TChunk& c : Chunks(shorter.Data()))
      if (c.Type == "IDAT")
        sizes.push_back(c.Data.size());
    if (sizes != std::vector<std::size_t>{32768})
      continue;
    found = true;
    TMemoryStream longer;
    png->RectSaveToStream(longer, 0, 0, width + 1, 1);
    sizes.clear();
    for (const TChunk& c : Chunks(longer.Data()))
      if (c.Type == "IDAT")
        sizes.push_back(c.Data.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 1}));
  }
  EXPECT_TRUE(found);
}

// The adaptive choice, worked by hand on 8-bit rows of 4 pixels (one byte each, so "left" is the
// byte before) and on a 24-bit row.
TEST(PNGWriteBytes, AdaptiveFilterChoice)
{
  struct TCase {
    const char* Name;
    int BitCount;
    std::vector<TBytes> Rows;  // the bytes of each row as the file holds them
    std::vector<int> Types;
  };
  const std::vector<TCase> cases = {
      // Zero row: every type scores 0 and None keeps the tie. Flat row under a zero row: None 256,
      // Sub 64, Up 256, Average 160, Paeth 64 (tie, Sub kept). The same row again: Up scores 0.
      {"zero, flat, same", 8, {{0, 0, 0, 0}, {64, 64, 64, 64}, {64, 64, 64, 64}}, {0, 1, 2}},
      // Bytes count as signed values: 255 scores 1. Row 2 as None scores 4, Up (2, 2, 2, 2) 8, Sub 7,
      // Paeth 8; summed as unsigned bytes Up would win. Row 1: None 8 ties Up and beats Sub 9.
      {"signed scores", 8, {{253, 255, 253, 255}, {255, 1, 255, 1}, {255, 1, 255, 1}}, {0, 0, 2}},
      // 24 bits: left is 3 bytes back.
      {"24-bit flat", 24, {{0, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}}, {0, 1, 2}},
      // Row 1 under zeros: None 212 (16 + 120 + 16 + 60), Sub 332, Up 212, Average 152 (240 - 0,
      // 120 - 120, 240 - 60, 60 - 120), Paeth 332 (it predicts the left byte here, as Sub).
      // Row 2: None 180, Sub 180, Up 256, Average 210, Paeth 16: its predictor takes above (240), then
      // left (0), upper left (120) and above (60), so only the first byte is left over.
      {"average, then paeth", 8, {{240, 120, 240, 60}, {0, 0, 120, 60}}, {3, 4}},
  };
  for (const TCase& c : cases) {
    const int width = int(c.Rows[0].size()) * 8 / c.BitCount;
    auto png = std::make_unique<TSyPNG>();
    png->GetInternalDIB()->CreateImage(width, int(c.Rows.size()), c.BitCount, 0, nullptr, false);
    for (std::size_t y = 0; y < c.Rows.size(); ++y) {
      std::uint8_t* row = InfoOf(*png).Row(int(y));
      for (std::size_t i = 0; i < c.Rows[y].size(); ++i) {
        // The container holds blue, green, red; the file red, green, blue.
        const std::size_t at = c.BitCount == 24 ? (i / 3) * 3 + 2 - i % 3 : i;
        row[at] = c.Rows[y][i];
      }
    }
    const TBytes data = Inflated(Chunks(Save(*png)));
    EXPECT_EQ(FilterTypes(data, c.Rows[0].size()), c.Types) << c.Name;
  }
}

TEST(PNGWriteBytes, FixedFilterWritesItsTypeOnEveryRow)
{
  for (int filter = 1; filter <= 5; ++filter) {
    for (bool interlace : {false, true}) {
      const std::unique_ptr<TSyPNG> png = MakeImage(24, 16, 16);
      png->SetFilter(filter);
      png->SetInterlace(interlace);
      const TBytes data = Inflated(Chunks(Save(*png)));
      // Without interlace 16 rows of 48 bytes; with it, the seven passes' rows.
      std::vector<int> types;
      if (!interlace) {
        types = FilterTypes(data, 48);
      } else {
        const int passWidths[7] = {2, 2, 4, 4, 8, 8, 16};
        const int passRows[7] = {2, 2, 2, 4, 4, 8, 8};
        std::size_t pos = 0;
        for (int p = 0; p < 7; ++p)
          for (int r = 0; r < passRows[p]; ++r, pos += std::size_t(passWidths[p]) * 3 + 1)
            types.push_back(data[pos]);
        EXPECT_EQ(pos, data.size());
      }
      EXPECT_EQ(types, std::vector<int>(types.size(), filter - 1)) << "Filter " << filter;
      EXPECT_EQ(types.size(), interlace ? 30u : 16u);
    }
  }
}

// tRNS of palette images without palette alpha: the nearest entry to the transparent colour gets 0,
// every entry before it 255.
TEST(PNGWriteBytes, TransparentColourOfPaletteImage)
{
  struct TCase {
    TColor Colour;
    TBytes Expected;
  };
  // Entries: black, white, red, blue, white again.
  const TBytes plte = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  const std::vector<TCase> cases = {
      {RGB(0, 0, 250), {255, 255, 255, 0}},  // nearest to entry 3
      {RGB(255, 255, 255), {255, 0}},        // entry 4 has the colour too; the earlier entry 1 is marked
      {RGB(1, 1, 1), {0}},
  };
  for (const TCase& c : cases) {
    const std::unique_ptr<TSyPNG> png = Load(PaletteFile(2, 2, plte));
    png->SetTransColor(c.Colour);
    const std::optional<TBytes> tRNS = Find(Chunks(Save(*png)), "tRNS");
    ASSERT_TRUE(tRNS);
    EXPECT_EQ(*tRNS, c.Expected) << std::hex << c.Colour;
  }
}

// bKGD and tRNS of true-colour images: three 2-byte values; black for an alpha image without one.
TEST(PNGWriteBytes, BackgroundAndTransparencyOfTrueColourImages)
{
  struct TCase {
    const char* Name;
    int BitCount;
    bool Alpha;
    TColor Background;
    TColor Transparent;
    TBytes bKGD;  // empty: no chunk
    TBytes tRNS;
  };
  const TColor none = TColor(-1);
  const std::vector<TCase> cases = {
      {"24 plain", 24, false, none, none, {}, {}},
      {"24 both", 24, false, RGB(1, 2, 3), RGB(250, 251, 252), {0, 1, 0, 2, 0, 3}, {0, 250, 0, 251, 0, 252}},
      {"32 without alpha kind", 32, false, none, none, {}, {}},
      {"32 alpha, no background", 24, true, none, none, {0, 0, 0, 0, 0, 0}, {}},
      {"32 alpha, transparent", 24, true, RGB(7, 8, 9), RGB(1, 1, 1), {0, 7, 0, 8, 0, 9}, {}},
  };
  for (const TCase& c : cases) {
    TSyPNG png;
    png.GetInternalDIB()->CreateImage(3, 2, c.BitCount, 0, nullptr, c.Alpha);
    if (c.Background != none)
      png.SetBGColor(c.Background);
    if (c.Transparent != none)
      png.SetTransColor(c.Transparent);
    const std::vector<TChunk> chunks = Chunks(Save(png));
    EXPECT_EQ(Find(chunks, "bKGD").value_or(TBytes{}), c.bKGD) << c.Name;
    EXPECT_EQ(Find(chunks, "tRNS").value_or(TBytes{}), c.tRNS) << c.Name;
    EXPECT_EQ(chunks[0].Data[9], c.BitCount == 24 && !c.Alpha ? 2 : 6) << c.Name;
  }
}

TEST(PNGWriteBytes, PhysicalResolutionByUnit)
{
  struct TCase {
    const char* Name;
    TBytes FilePHYs;  // empty: none in the loaded file
    int NewUnit;      // -1: left as loaded
    TBytes Expected;  // empty: no chunk
  };
  const std::vector<TCase> cases = {
      {"none loaded: densities 0", {}, -1, {}},
      {"per metre", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1}, -1, {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1}},
      // 2835 per metre is 72 per inch, written as 72 x 10000 / 254 = 2834 per metre.
      {"per inch", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, 2, {0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}},
      {"aspect ratio", {0, 0, 0, 3, 0, 0, 0, 2, 0}, -1, {0, 0, 0, 3, 0, 0, 0, 2, 0}},
      // To unit 0 the densities become 1 and 1.
      {"back to aspect ratio", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}},
      // From unit 0 to metres the densities become 0: nothing is written.
      {"zero densities", {0, 0, 0, 3, 0, 0, 0, 2, 0}, 1, {}},
  };
  const TBytes plte = {0, 0, 0};
  for (const TCase& c : cases) {
    std::vector<std::pair<const char*, TBytes>> extra;
    if (!c.FilePHYs.empty())
      extra.push_back({"pHYs", c.FilePHYs});
    const std::unique_ptr<TSyPNG> png = Load(PaletteFile(1, 1, plte, extra));
    if (c.NewUnit >= 0)
      png->SetUnitSpecifier(c.NewUnit);
    EXPECT_EQ(Find(Chunks(Save(*png)), "pHYs").value_or(TBytes{}), c.Expected) << c.Name;
  }
}

// A 1-bit bitmap may carry a longer palette; a PNG may not have more entries than its depth indexes.
TEST(PNGWriteBytes, PaletteLongerThanTheDepthIsCut)
{
  TBitmap bitmap(8, 1, pf1bit);
  bitmap.SetPalette(TPalette(std::vector<TPaletteEntry>{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}}));
  bitmap.ScanLine(0)[0] = 0x0F;
  TSyPNG png;
  png.Assign(&bitmap);
  ASSERT_EQ(png.GetPaletteSize(), 4);
  const TBytes file = Save(png);
  EXPECT_EQ(Find(Chunks(file), "PLTE"), (TBytes{1, 2, 3, 4, 5, 6}));
  ExpectOracleSees(file, InfoOf(png), "1 bit, 4 entries");
}

// A palette PNG of one row of 8-bit indices, with extra chunks behind the PLTE.
TBytes IndexRowFile(const TBytes& plte, const TBytes& indices,
                    const std::vector<std::pair<const char*, TBytes>>& extra = {})
{
  TBytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  AppendChunk(file, "IHDR", {0, 0, 0, std::uint8_t(indices.size()), 0, 0, 0, 1, 8, 3, 0, 0, 0});
  AppendChunk(file, "PLTE", plte);
  for (const auto& [type, data] : extra)
    AppendChunk(file, type, data);
  TBytes row = {0};  // filter None
  row.insert(row.end(), indices.begin(), indices.end());
  AppendChunk(file, "IDAT", Compressed(row));
  AppendChunk(file, "IEND", {});
  return file;
}

// Pixels that use indices past the palette show black here. The PLTE written covers every index the
// saved pixels use, with black entries added, so that other readers show black too; a palette that
// covers the pixels (or the whole depth) is written as it is.
TEST(PNGWriteBytes, PLTECoversEveryIndexThePixelsUse)
{
  struct TCase {
    const char* Name;
    TPixelFormat Format;  // of the bitmap the PNG takes; pfDevice: the PNG file below is loaded
    TPalette Palette;
    std::vector<int> Indices;  // one row
    std::size_t PLTEEntries;
  };
  const TPalette twoColours(std::vector<TPaletteEntry>{{255, 0, 0, 0}, {0, 0, 255, 0}});
  const std::vector<TCase> cases = {
      {"loaded 8-bit file with a 2-entry PLTE", pfDevice, twoColours, {0, 1, 5, 1}, 6},
      {"8-bit bitmap with 2 colours", pf8bit, twoColours, {1, 0, 200, 0}, 201},
      {"4-bit bitmap with 2 colours", pf4bit, twoColours, {0, 9, 1, 1}, 10},
      {"8-bit bitmap, pixels inside the palette", pf8bit, twoColours, {1, 0, 1, 0}, 2},
      {"1-bit bitmap with 1 colour", pf1bit, TPalette(std::vector<TPaletteEntry>{{9, 9, 9, 0}}), {0, 1, 1, 0}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSyPNG png;
    if (c.Format == pfDevice) {
      TBytes plte;
      for (int i = 0; i < c.Palette.Count(); ++i) {
        const TPaletteEntry& e = c.Palette[i];
        plte.insert(plte.end(), {e.peRed, e.peGreen, e.peBlue});
      }
      TBytes indices(c.Indices.begin(), c.Indices.end());
      png.Assign(Load(IndexRowFile(plte, indices)).get());
    } else {
      TBitmap bitmap(int(c.Indices.size()), 1, c.Format);
      bitmap.SetPalette(c.Palette);
      const int bits = bitmap.GetBitsPerPixel();
      for (std::size_t x = 0; x < c.Indices.size(); ++x)
        SetPackedOrByte(bitmap.ScanLine(0), bits, int(x), c.Indices[x]);
      png.Assign(&bitmap);
    }
    const TBytes file = Save(png);
    const std::optional<TBytes> plte = Find(Chunks(file), "PLTE");
    ASSERT_TRUE(plte);
    ASSERT_EQ(plte->size(), 3 * c.PLTEEntries);
    for (std::size_t i = std::size_t(c.Palette.Count()); i < c.PLTEEntries; ++i)
      EXPECT_EQ(TBytes(plte->begin() + std::ptrdiff_t(3 * i), plte->begin() + std::ptrdiff_t(3 * i + 3)), TBytes(3, 0))
          << i;

    // What we show (through the bitmap the program makes) and what Qt's reader shows of the file written.
    TBitmap shown;
    shown.Assign(&png);
    const std::vector<std::uint32_t> ours = BitmapPixels(shown);
    const TOraclePicture oracle = OracleDecodeBytes(file, "png");
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    EXPECT_EQ(oracle.Pixels, ours);
    for (std::size_t x = 0; x < c.Indices.size(); ++x) {
      if (c.Indices[x] >= c.Palette.Count()) {
        EXPECT_EQ(ours[x], 0xFF000000u) << x;
      }
    }
  }
}

// A palette PNG whose tRNS makes one entry transparent keeps that entry transparent when it is written
// back, also where an earlier entry has the same colour: the same pixels are transparent as in the file.
TEST(PNGWriteRoundTrip, PaletteTransparencyStaysWithItsPixels)
{
  struct TCase {
    const char* Name;
    TBytes tRNS;
  };
  // Entries red, black, red; the pixels use each once.
  const TBytes plte = {255, 0, 0, 0, 0, 0, 255, 0, 0};
  const std::vector<TCase> cases = {
      {"the later of two equal entries", {255, 255, 0}},
      {"the earlier of two equal entries", {0}},
      {"an entry of its own colour", {255, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes source = IndexRowFile(plte, {0, 1, 2}, {{"tRNS", c.tRNS}});
    const std::unique_ptr<TSyPNG> png = Load(source);
    const TBytes file = Save(*png);
    EXPECT_EQ(Find(Chunks(file), "tRNS"), c.tRNS);
    const TOraclePicture before = OracleDecodeBytes(source, "png");
    const TOraclePicture after = OracleDecodeBytes(file, "png");
    ASSERT_TRUE(before.Ok && after.Ok) << before.Error << after.Error;
    EXPECT_EQ(after.Pixels, before.Pixels);
    EXPECT_EQ(Load(file)->GetInternalDIB()->GetTransIndex(), png->GetInternalDIB()->GetTransIndex());
  }
}

// ---- text

TEST(PNGWriteText, EntriesOfTheText)
{
  struct TCase {
    std::string Text;
    std::vector<TPNGTextEntry> Expected;
  };
  const std::string k79(79, 'k');
  const std::string k80(80, 'k');
  const std::vector<TCase> cases = {
      {"", {}},
      {"a", {}},
      {"abc", {{"Comment", "abc"}}},
      {"$a", {{"Comment", "$a"}}},
      {"$#Title\r\nx$$y", {{"Title", "x$y"}}},
      {"$#k1\r\nt1\r\n$#k2\r\nt2", {{"k1", "t1\r\n"}, {"k2", "t2"}}},
      {"$#k\r\na$b$", {{"k", "ab$"}}},       // "$b" is b; a final "$" is itself
      {"$#k1\r\n$#k2\r\nb", {{"k2", "b"}}},  // an empty text is not written
      {"$#a\rb\r\nt", {{"ab", "t"}}},        // a CR without LF leaves the keyword
      {"$#" + k79 + "\r\nt", {{k79, "t"}}},
      {"$#k\r\nt$#" + k80 + "\r\nu$#k2\r\nv", {{"k", "t"}}},  // a keyword too long ends the list
      {"$#k\r\nt$#\r\nu", {{"k", "t"}}},                      // so does an empty keyword
      {"$#k\r\nt$#open", {{"k", "t"}}},                       // and one cut off by the end
      {"$#", {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PNGTextEntriesOf(c.Text), c.Expected) << c.Text;
}

TEST(PNGWriteText, LoadedEntriesAreWrittenBackAstEXt)
{
  TBytes zTXt = Bytes(std::string("Comment\0\0", 9));
  const TBytes packed = Compressed(Bytes("b"));
  zTXt.insert(zTXt.end(), packed.begin(), packed.end());
  const std::unique_ptr<TSyPNG> png =
      Load(PaletteFile(1, 1, {0, 0, 0}, {{"tEXt", Bytes(std::string("Title\0x$$y", 10))}, {"zTXt", zTXt}}));
  std::vector<TBytes> written;
  for (const TChunk& c : Chunks(Save(*png)))
    if (c.Type == "tEXt")
      written.push_back(c.Data);
  // The entry before another gains the CR LF that separated them; "$$" in a text stands for "$".
  EXPECT_EQ(written,
            (std::vector<TBytes>{Bytes(std::string("Title\0x$y\r\n", 11)), Bytes(std::string("Comment\0b", 9))}));
}

// ---- settings and errors

TEST(PNGWriteErrors, SettersRefuseValuesOutOfRange)
{
  TSyPNG png;
  png.SetFilter(3);
  png.SetCompressionLevel(2);
  struct TCase {
    std::function<void()> Call;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {[&] { png.SetFilter(6); }, "SyPNG: error Filter type"},
      {[&] { png.SetFilter(-1); }, "SyPNG: error Filter type"},
      {[&] { png.SetCompressionLevel(3); }, "SyPNG: error CompressionLevel"},
      {[&] { png.SetCompressionLevel(-1); }, "SyPNG: error CompressionLevel"},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const ESyPNG& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
  }
  EXPECT_EQ(png.GetFilter(), 3);
  EXPECT_EQ(png.GetCompressionLevel(), 2);
  png.SetInterlace(true);
  EXPECT_TRUE(png.GetInterlace());
}

TEST(PNGWriteErrors, RectangleOutsideTheImageWritesNothing)
{
  const std::unique_ptr<TSyPNG> png = MakeImage(8, 10, 6);
  struct TCase {
    int X, Y, Width, Height;
  };
  for (const TCase& c : std::vector<TCase>{
           {-1, 0, 5, 5}, {0, -1, 5, 5}, {6, 0, 5, 5}, {0, 2, 5, 5}, {0, 0, 11, 1}, {2, 2, -1, 3}, {2, 2, 3, -1}}) {
    TMemoryStream stream;
    try {
      png->RectSaveToStream(stream, c.X, c.Y, c.Width, c.Height);
      ADD_FAILURE() << "no error for " << c.X << "," << c.Y << " " << c.Width << "x" << c.Height;
    } catch (const EGLDCustomDIB& e) {
      EXPECT_STREQ(e.what(), "RectSaveToStream: error param");
    }
    EXPECT_EQ(stream.GetSize(), 0);
  }
  // A zero width or height saves the whole image, whatever x and y say.
  TMemoryStream whole;
  png->RectSaveToStream(whole, 50, -3, 0, 4);
  const std::vector<TChunk> chunks = Chunks(whole.Data());
  EXPECT_FALSE(Find(chunks, "oFFs"));
  ExpectSamePicture(InfoOf(*png), InfoOf(*Load(whole.Data())), "whole");
}

TEST(PNGWriteRoundTrip, RectangleKeepsItsPixels)
{
  for (int bitCount : {1, 4, 8, 24, 32}) {
    const std::unique_ptr<TSyPNG> png = MakeImage(bitCount, 21, 13);
    for (bool interlace : {false, true}) {
      png->SetInterlace(interlace);
      TMemoryStream stream;
      png->RectSaveToStream(stream, 3, 5, 11, 7);
      const std::unique_ptr<TSyPNG> back = Load(stream.Data());
      const TGLDImageInfo& source = InfoOf(*png);
      const TGLDImageInfo& part = InfoOf(*back);
      ASSERT_EQ(part.Width, 11);
      ASSERT_EQ(part.Height, 7);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
          ASSERT_EQ(ExpectedARGB(part, x, y), ExpectedARGB(source, x + 3, y + 5))
              << bitCount << " bits at " << x << "," << y;
      EXPECT_EQ(back->GetLoadInfo().OffsetX, 3);
      EXPECT_EQ(back->GetLoadInfo().OffsetY, 5);
    }
  }
}

TEST(PNGWriteErrors, EmptyImageAndUnsupportedBitCount)
{
  TBitmap empty;
  TSyPNG png;
  png.Assign(&empty);
  TMemoryStream stream;
  try {
    png.SaveToStream(stream);
    ADD_FAILURE() << "an empty image was saved";
  } catch (const EGSVPNG& e) {
    EXPECT_STREQ(e.what(), "PNG SaveStream: empty image");
  }
  EXPECT_EQ(stream.GetSize(), 0);

  TSyPNG odd;
  InfoOf(odd).BitCount = 16;  // no container format: refused before anything is written
  try {
    odd.SaveToStream(stream);
    ADD_FAILURE() << "16 bits were saved";
  } catch (const EGSVPNG& e) {
    EXPECT_STREQ(e.what(), "PNG SaveStream: support BitCount");
  }
  EXPECT_EQ(stream.GetSize(), 0);
}

// ---- taking a bitmap

TEST(PNGWriteAssign, BitmapFormatsBecomeContainerFormats)
{
  struct TCase {
    TPixelFormat Format;
    bool DeviceHandle;
    int BitCount;
  };
  for (const TCase& c : std::vector<TCase>{{pf1bit, false, 1},
                                           {pf4bit, false, 4},
                                           {pf8bit, false, 8},
                                           {pf15bit, false, 24},
                                           {pf16bit, false, 24},
                                           {pf24bit, false, 24},
                                           {pf32bit, false, 32},
                                           {pfDevice, true, 24}}) {
    TBitmap bitmap(5, 3, c.Format);
    TSyPNG png;
    png.Assign(&bitmap);
    EXPECT_EQ(png.GetBitCount(), c.BitCount) << int(c.Format);
    EXPECT_EQ(png.GetWidth(), 5);
    EXPECT_EQ(png.GetHeight(), 3);
    const TGLDImageInfo& info = InfoOf(png);
    EXPECT_EQ(info.UnitSpecifier, 0);
    EXPECT_EQ(info.WidthSpecific, 1);
    EXPECT_EQ(info.HeightSpecific, 1);
    EXPECT_EQ(info.Gamma, 0);
    EXPECT_EQ(info.AlphaKind(), 0);
    EXPECT_EQ(png.GetTransColor(), TColor(-1));
    EXPECT_EQ(png.GetBGColor(), TColor(-1));
  }
}

TEST(PNGWriteAssign, PixelsAndPaletteAreCopied)
{
  // 24 bits: the rows keep their exact bytes.
  TBitmap rgb(3, 2, pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i)
      rgb.ScanLine(y)[i] = std::uint8_t(y * 100 + i * 7);
  TSyPNG png;
  png.Assign(&rgb);
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(PixelBytes(InfoOf(png), y), TBytes(rgb.ScanLine(y), rgb.ScanLine(y) + 9));

  // 32 bits keep their fourth bytes, which the file carries as alpha whatever they hold.
  TBitmap rgba(2, 1, pf32bit);
  const std::uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 128};
  std::memcpy(rgba.ScanLine(0), pixels, 8);
  png.Assign(&rgba);
  const TBytes file = Save(png);
  EXPECT_EQ(Chunks(file)[0].Data[9], 6);
  const TOraclePicture picture = OracleDecodeBytes(file, "png");
  ASSERT_TRUE(picture.Ok);
  EXPECT_EQ(picture.Pixels, (std::vector<std::uint32_t>{0x001E140Au, 0x803C3228u}));

  // A device bitmap is fetched as 24 bits: blue, green, red without the fourth byte.
  TBitmap device(2, 1);
  std::memcpy(device.ScanLine(0), pixels, 8);
  png.Assign(&device);
  EXPECT_EQ(PixelBytes(InfoOf(png), 0), (TBytes{10, 20, 30, 40, 50, 60}));

  // 16 bits (5-6-5) are widened: 5-bit v becomes v << 3 | v >> 2, 6-bit v becomes v << 2 | v >> 4.
  TBitmap words(1, 1, pf16bit);
  const std::uint16_t word = std::uint16_t((31 << 11) | (32 << 5) | 1);  // red 31, green 32, blue 1
  std::memcpy(words.ScanLine(0), &word, 2);
  png.Assign(&words);
  EXPECT_EQ(PixelBytes(InfoOf(png), 0), (TBytes{8, 130, 255}));

  // 1 bit with its black and white palette.
  TBitmap mono(9, 1, pf1bit);
  mono.SetPalette(MonochromePalette());
  mono.ScanLine(0)[0] = 0xA5;
  mono.ScanLine(0)[1] = 0x80;
  png.Assign(&mono);
  EXPECT_EQ(png.GetPaletteSize(), 2);
  EXPECT_EQ(InfoOf(png).ColorTBL[1], (TRGBQuad{255, 255, 255, 0}));
  EXPECT_EQ(PixelBytes(InfoOf(png), 0), (TBytes{0xA5, 0x80}));
  ExpectOracleSees(Save(png), InfoOf(png), "1 bit");
}

TEST(PNGWriteAssign, TakingABitmapClearsTheLoadInformation)
{
  const std::unique_ptr<TSyPNG> png = Load(PaletteFile(1, 1, {0, 0, 0}, {{"tEXt", Bytes(std::string("Title\0a", 7))}}));
  ASSERT_FALSE(png->GetLoadInfo().Text.empty());
  TBitmap bitmap(2, 2, pf24bit);
  png->Assign(&bitmap);
  EXPECT_TRUE(png->GetLoadInfo().Text.empty());
  EXPECT_EQ(png->GetLoadInfo().FormatCode, 0);
  EXPECT_FALSE(Find(Chunks(Save(*png)), "tEXt"));
}

// ---- libdeflate's stream in bands

// The zlib stream of data made band by band as the writer makes it for the effort.
TBytes FarBandStream(const TBytes& data, TPNGDeflateEffort effort)
{
  const std::array<std::uint8_t, 2> header = PNGFarBandHeader(effort);
  TBytes stream(header.begin(), header.end());
  TFarBandDeflater deflater(effort);
  const std::size_t room = deflater.Bound(std::min(data.size(), PNGFarBandBytes));
  TBytes out(room);
  std::uint32_t adler = 1;
  for (std::size_t band = 0; band * PNGFarBandBytes < data.size(); ++band) {
    const std::size_t from = band * PNGFarBandBytes;
    const TCompressedBand packed = CompressFarBand(deflater, data.size(), band, data.data() + from, out.data(), room);
    stream.insert(stream.end(), out.begin(), out.begin() + std::ptrdiff_t(packed.Length));
    adler = CombineAdler(adler, packed.Adler, std::min(data.size(), from + PNGFarBandBytes) - from);
  }
  for (int shift : {24, 16, 8, 0})
    stream.push_back(std::uint8_t(adler >> shift));
  return stream;
}

// What zlib inflates from stream, which must end exactly with its checksum; empty when it does not.
TBytes InflatedStream(const TBytes& stream, std::size_t expected)
{
  TBytes out(expected + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return {};
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return whole ? out : TBytes{};
}

// Kinds of data whose bands end in different kinds of blocks: stored blocks of noise end on a byte
// boundary, Huffman blocks of a drawing anywhere in a byte, and zeros in a block of a few bits.
TBytes BandTestData(const std::string& kind, std::size_t size)
{
  TBytes data(size);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (kind == "noise")
      data[i] = std::uint8_t(seed >> 24);
    else if (kind == "drawing")
      data[i] = std::uint8_t((i % 4099) / 97 * 11 + ((seed >> 28) == 0 ? 1 : 0));
    else if (kind == "noise then flat")
      data[i] = i % PNGFarBandBytes < PNGFarBandBytes / 2 ? std::uint8_t(seed >> 24) : std::uint8_t(7);
    else
      data[i] = 0;
  }
  return data;
}

// Bands compressed on their own join into one zlib stream that inflates to the data, its checksum
// included, whatever block ends a band and wherever the data ends.
TEST(PNGDeflateBands, BandsJoinIntoOneStreamThatInflatesToTheData)
{
  struct TCase {
    const char* Kind;
    std::size_t Size;
    TPNGDeflateEffort Effort;
  };
  constexpr std::size_t kBand = PNGFarBandBytes;
  const TCase cases[] = {
      {"drawing", kBand + 1, TPNGDeflateEffort::Default},
      {"drawing", 3 * kBand, TPNGDeflateEffort::Default},
      {"drawing", 2 * kBand + 12345, TPNGDeflateEffort::Fastest},
      {"drawing", kBand + 777, TPNGDeflateEffort::Smallest},
      {"noise", 2 * kBand + 5, TPNGDeflateEffort::Default},
      {"noise", kBand + 1, TPNGDeflateEffort::Fastest},
      {"zeros", 2 * kBand - 1, TPNGDeflateEffort::Default},
      {"zeros", 2 * kBand, TPNGDeflateEffort::Fastest},
      {"noise then flat", 2 * kBand + 100, TPNGDeflateEffort::Default},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + ", " + std::to_string(c.Size) + " bytes, effort " +
                 std::to_string(int(c.Effort)));
    const TBytes data = BandTestData(c.Kind, c.Size);
    const TBytes stream = FarBandStream(data, c.Effort);
    EXPECT_EQ(InflatedStream(stream, data.size()), data);
  }
}

// Data of one band is the stream libdeflate makes in one call, so small pictures keep their bytes.
TEST(PNGDeflateBands, OneBandIsTheStreamOfOneCall)
{
  for (TPNGDeflateEffort effort :
       {TPNGDeflateEffort::Fastest, TPNGDeflateEffort::Default, TPNGDeflateEffort::Smallest}) {
    for (std::size_t size : {std::size_t(1), std::size_t(70000), PNGFarBandBytes}) {
      if (size == PNGFarBandBytes && effort == TPNGDeflateEffort::Smallest)
        continue;  // slow, and no different from the other efforts here
      const TBytes data = BandTestData("drawing", size);
      const TDeflatedStream whole = DeflateWhole(data.data(), data.size(), effort);
      TBytes expected;
      for (const std::span<const std::uint8_t>& piece : whole.Pieces)
        expected.insert(expected.end(), piece.begin(), piece.end());
      EXPECT_EQ(FarBandStream(data, effort), expected) << int(effort) << ", " << size;
    }
  }
}

// ---- the PngSuite

TEST(PNGWriteSuite, EverySuiteFileOurDecoderOpensKeepsItsPixels)
{
  int saved = 0;
  for (const std::string& path : TestDataFiles("pngsuite/png", ".png")) {
    std::unique_ptr<TSyPNG> png;
    try {
      png = Load(ReadFileBytes(path));
    } catch (const Exception&) {
      continue;  // the damaged files of the suite
    }
    for (bool interlace : {false, true}) {
      png->SetInterlace(interlace);
      const TBytes file = Save(*png);
      const std::unique_ptr<TSyPNG> back = Load(file);
      ExpectSamePicture(InfoOf(*png), InfoOf(*back), path);
      EXPECT_EQ(back->GetTransColor(), png->GetTransColor()) << path;
      // A true-colour picture with alpha but no background gets a black one.
      const bool blackBackground =
          png->GetBGColor() == TColor(-1) && InfoOf(*png).BitCount > 8 && InfoOf(*png).AlphaKind() != 0;
      EXPECT_EQ(back->GetBGColor(), blackBackground ? clBlack : png->GetBGColor()) << path;
      EXPECT_EQ(InfoOf(*back).Gamma, InfoOf(*png).Gamma) << path;
    }
    ++saved;
  }
  EXPECT_GT(saved, 140);
}

}  // namespace
