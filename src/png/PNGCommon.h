#pragma once
// What the PNG decoder and encoder share: the signature, chunk types, the CRC, the Adam7 pass table,
// the Paeth predictor, big-endian helpers and the save settings.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::array<std::uint8_t, 8> PNGSignature = {137, 80, 78, 71, 13, 10, 26, 10};
// A reader also looks for the signature here, behind a 256-byte preamble (e.g. a MacBinary header).
inline constexpr int PNGSignatureAltOffset = 256;
// Compressed data moves in pieces of this size; the encoder cuts IDAT chunks to it.
inline constexpr std::size_t PNGChunkPiece = 32768;
// Length of the private syPg chunk written right after IHDR, and of its identification text.
inline constexpr std::size_t PNGsyPgLength = 64;
inline constexpr std::size_t PNGsyPgTextLength = 40;

// A chunk type as the 32-bit big-endian value of its four letters.
constexpr std::uint32_t PNGChunkType(const char (&name)[5])
{
  return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
         (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

inline constexpr std::uint32_t ChunkIHDR = PNGChunkType("IHDR");
inline constexpr std::uint32_t ChunkPLTE = PNGChunkType("PLTE");
inline constexpr std::uint32_t ChunkIDAT = PNGChunkType("IDAT");
inline constexpr std::uint32_t ChunkIEND = PNGChunkType("IEND");
inline constexpr std::uint32_t ChunktRNS = PNGChunkType("tRNS");
inline constexpr std::uint32_t ChunkbKGD = PNGChunkType("bKGD");
inline constexpr std::uint32_t ChunkgAMA = PNGChunkType("gAMA");
inline constexpr std::uint32_t ChunkpHYs = PNGChunkType("pHYs");
inline constexpr std::uint32_t ChunkoFFs = PNGChunkType("oFFs");
inline constexpr std::uint32_t ChunktEXt = PNGChunkType("tEXt");
inline constexpr std::uint32_t ChunkzTXt = PNGChunkType("zTXt");
inline constexpr std::uint32_t ChunksyPg = PNGChunkType("syPg");

// Colour types of IHDR.
inline constexpr int PNGColorGrey = 0;
inline constexpr int PNGColorRGB = 2;
inline constexpr int PNGColorPalette = 3;
inline constexpr int PNGColorGreyAlpha = 4;
inline constexpr int PNGColorRGBAlpha = 6;
inline constexpr int PNGColorAlphaBit = 4;

// Row filter types.
inline constexpr std::uint8_t PNGFilterNone = 0;
inline constexpr std::uint8_t PNGFilterSub = 1;
inline constexpr std::uint8_t PNGFilterUp = 2;
inline constexpr std::uint8_t PNGFilterAverage = 3;
inline constexpr std::uint8_t PNGFilterPaeth = 4;

// CRC-32 of the PNG standard (zlib's crc32), continued from crc; start with 0.
std::uint32_t PNGCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// Adam7 passes 0-6: first column, column step; first row, row step.
struct TAdam7Pass {
  int FirstColumn;
  int ColumnStep;
  int FirstRow;
  int RowStep;
};
inline constexpr std::array<TAdam7Pass, 7> Adam7Passes = {
    {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};

// Pixels in one row of a pass for a picture `width` wide (0 when the pass has no columns).
constexpr int Adam7PassWidth(int pass, int width)
{
  const TAdam7Pass& p = Adam7Passes[std::size_t(pass)];
  return width > p.FirstColumn ? (width - p.FirstColumn + p.ColumnStep - 1) / p.ColumnStep : 0;
}
// Rows of a pass for a picture `height` high (0 when the pass has no rows).
constexpr int Adam7PassHeight(int pass, int height)
{
  const TAdam7Pass& p = Adam7Passes[std::size_t(pass)];
  return height > p.FirstRow ? (height - p.FirstRow + p.RowStep - 1) / p.RowStep : 0;
}

// The Paeth predictor of the PNG standard (a left, b above, c upper left). With p = a + b - c the
// distances p - a, p - b and p - c are b - c, a - c and a + b - 2c: the same tests in the same order,
// without p itself.
constexpr std::uint8_t PaethPredictor(int a, int b, int c)
{
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int pc = a + b - 2 * c > 0 ? a + b - 2 * c : 2 * c - a - b;
  if (pa <= pb && pa <= pc)
    return std::uint8_t(a);
  if (pb <= pc)
    return std::uint8_t(b);
  return std::uint8_t(c);
}

// Save settings of TSyPNG.
struct TGLDSavePNGParam {
  int Reserved1 = 0;
  int Filter = 0;     // 0 best per row; 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth for every row
  int Interlace = 0;  // 1 Adam7
  int Reserved2 = 0;
  int CompressionLevel = 0;  // 0 the default, 1 fastest, 2 smallest
};
