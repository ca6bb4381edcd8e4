// Deflating filtered image data. Two compressors share the work, chosen per picture by trying both on
// samples of its data:
//  - libdeflate, which finds repeats far back (drawings, text, flat areas, rows like the row above). It
//    compresses in one call, so it runs on bands of the data, in parallel, each compressed on its own
//    and joined to the next at the bit level (see TFarBandDeflater::Compress); a band's own Adler-32 is
//    combined like the run-length bands'.
//  - zlib's run-length strategy, which only repeats the byte before and so spends its time on the
//    Huffman codes. On photos there is little else to find, and its blocks of 32768 symbols follow the
//    changing statistics of the filtered rows more closely: the stream comes out smaller and sooner.
//    It runs on bands of the data in parallel, each band primed with the 32 KiB before it and ended
//    with a sync flush, so the bands join into one stream; the checksums of the bands are combined.
//    A band needs only its own data and the 32 KiB before it, so the encoder can filter, deflate and
//    write the bands in order without ever holding all of the filtered data.

#include "png/PNGDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "png/PNGTexts.h"

namespace {

constexpr int kDefaultLevel = 6, kFastestLevel = 1, kSmallestLevel = 12;

// memLevel 9 gives the run-length stream its 32768-symbol blocks. Bands are PNGRunLengthBandBytes of
// data each, whatever the number of threads, so the stream's bytes never depend on it.
constexpr int kRunLengthMemLevel = 9;

// The choice: this many pieces of this size, spread evenly over the data (the whole data when it is
// no larger), each compressed on its own both ways.
constexpr int kSamplePieces = 16;
constexpr std::size_t kSamplePieceBytes = 64 * 1024;

using TCompressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

TCompressor Compressor(int level)
{
  TCompressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (compressor == nullptr)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
  return compressor;
}

int LevelOf(TPNGDeflateEffort effort)
{
  switch (effort) {
  case TPNGDeflateEffort::Fastest: return kFastestLevel;
  case TPNGDeflateEffort::Smallest: return kSmallestLevel;
  case TPNGDeflateEffort::Default: break;
  }
  return kDefaultLevel;
}

std::size_t BandCount(std::size_t size, std::size_t bandBytes)
{
  return std::max<std::size_t>(1, (size + bandBytes - 1) / bandBytes);
}

// Bytes after libdeflate's output that a joined band may take: the rest of the last byte, the three
// header bits of an empty stored block and its four length bytes.
constexpr std::size_t kJoinBytes = 6;

// The bit positions, counted from the first byte's lowest bit, of the header of a raw deflate stream's
// last block and of the end of that block.
struct TLastBlock {
  std::size_t Start = 0;
  std::size_t End = 0;
};

// Inflates the stream block by block (output to scratch, thrown away) and notes where each block
// starts; inflate tells, at every block boundary, how many bits of the last byte it took are unused and
// whether the block just ended was the last.
TLastBlock FindLastBlock(z_stream& inflater, std::vector<std::uint8_t>& scratch, const std::uint8_t* stream,
                         std::size_t size)
{
  if (inflateReset(&inflater) != Z_OK)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  inflater.next_in = const_cast<Bytef*>(stream);
  inflater.avail_in = uInt(size);
  std::size_t start = 0;
  for (;;) {
    inflater.next_out = scratch.data();
    inflater.avail_out = uInt(scratch.size());
    if (inflate(&inflater, Z_BLOCK) != Z_OK)
      throw EGSVPNG(PNGText::SSaveZLIBError);
    const int state = inflater.data_type;
    if ((state & 128) == 0)
      continue;
    const std::size_t at = 8 * (size - inflater.avail_in) - std::size_t(state & 7);
    if ((state & 64) != 0)
      return TLastBlock{start, at};
    start = at;
  }
}

}  // namespace

TByteBuffer UnclearedBuffer(std::size_t size)
{
  return TByteBuffer{std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1)), size};
}

TRunLengthDeflater::TRunLengthDeflater()
{
  const int result = deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, kRunLengthMemLevel, Z_RLE);
  if (result == Z_MEM_ERROR)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
  if (result != Z_OK)
    throw EGSVPNG(PNGText::SSaveZLIBError);
}

TRunLengthDeflater::~TRunLengthDeflater()
{
  deflateEnd(&FStream);
}

std::size_t TRunLengthDeflater::Bound(std::size_t size)
{
  return deflateBound(&FStream, uLong(size)) + 16;
}

std::size_t TRunLengthDeflater::Compress(const std::uint8_t* data, std::size_t window, std::size_t length, bool last,
                                         std::uint8_t* out, std::size_t room)
{
  if (deflateReset(&FStream) != Z_OK)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  if (window > 0 && deflateSetDictionary(&FStream, data - window, uInt(window)) != Z_OK)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  FStream.next_in = const_cast<Bytef*>(data);
  FStream.avail_in = uInt(length);
  FStream.next_out = out;
  FStream.avail_out = uInt(room);
  const int result = deflate(&FStream, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A sync flush that filled the room may not be complete.
  if ((last ? result != Z_STREAM_END : result != Z_OK) || FStream.avail_in != 0 || FStream.avail_out == 0)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  return room - FStream.avail_out;
}

TCompressedBand CompressRunLengthBand(TRunLengthDeflater& deflater, std::size_t size, std::size_t band,
                                      const std::uint8_t* bandData, std::uint8_t* out, std::size_t room)
{
  const std::size_t from = band * PNGRunLengthBandBytes, end = std::min(size, from + PNGRunLengthBandBytes);
  TCompressedBand result;
  result.Length = deflater.Compress(bandData, std::min(from, PNGRunLengthWindowBytes), end - from,
                                    band + 1 == BandCount(size, PNGRunLengthBandBytes), out, room);
  result.Adler = std::uint32_t(adler32(adler32(0, nullptr, 0), bandData, uInt(end - from)));
  return result;
}

std::array<std::uint8_t, 2> PNGFarBandHeader(TPNGDeflateEffort effort)
{
  // Compression method 8 with a 32 KiB window; the level field as libdeflate sets it; the check bits
  // make the pair a multiple of 31.
  const int level = LevelOf(effort);
  const unsigned levelField = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
  unsigned header = 0x7800 | (levelField << 6);
  header += 31 - header % 31;
  return {std::uint8_t(header >> 8), std::uint8_t(header)};
}

TFarBandDeflater::TFarBandDeflater(TPNGDeflateEffort effort)
    : FCompressor(libdeflate_alloc_compressor(LevelOf(effort)), libdeflate_free_compressor)
{
  if (FCompressor == nullptr)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
  const int result = inflateInit2(&FInflate, -15);
  if (result == Z_MEM_ERROR)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
  if (result != Z_OK)
    throw EGSVPNG(PNGText::SSaveZLIBError);
}

TFarBandDeflater::~TFarBandDeflater()
{
  inflateEnd(&FInflate);
}

std::size_t TFarBandDeflater::Bound(std::size_t size)
{
  return libdeflate_deflate_compress_bound(FCompressor.get(), size) + kJoinBytes;
}

std::size_t TFarBandDeflater::Compress(const std::uint8_t* data, std::size_t length, bool last, std::uint8_t* out,
                                       std::size_t room)
{
  if (room <= kJoinBytes)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  const std::size_t packed = libdeflate_deflate_compress(FCompressor.get(), data, length, out, room - kJoinBytes);
  if (packed == 0)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  if (last)
    return packed;
  if (FScratch.empty())
    FScratch.resize(std::size_t(1) << 18);
  const TLastBlock block = FindLastBlock(FInflate, FScratch, out, packed);
  const std::uint8_t finalMark = std::uint8_t(1u << (block.Start % 8));
  if ((out[block.Start / 8] & finalMark) == 0)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  out[block.Start / 8] &= std::uint8_t(~finalMark);
  // An empty stored block from the end of the last one: a 0 final mark and type 00 (three zero bits),
  // zero bits up to the byte boundary, then the length 0 and its complement.
  const std::size_t endByte = block.End / 8;
  out[endByte] &= std::uint8_t((1u << (block.End % 8)) - 1);
  const std::size_t lengthAt = (block.End + 3 + 7) / 8;
  for (std::size_t i = endByte + 1; i < lengthAt; ++i)
    out[i] = 0;
  const std::uint8_t storedLength[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(out + lengthAt, storedLength, sizeof storedLength);
  return lengthAt + sizeof storedLength;
}

TCompressedBand CompressFarBand(TFarBandDeflater& deflater, std::size_t size, std::size_t band,
                                const std::uint8_t* bandData, std::uint8_t* out, std::size_t room)
{
  const std::size_t from = band * PNGFarBandBytes, end = std::min(size, from + PNGFarBandBytes);
  TCompressedBand result;
  result.Length = deflater.Compress(bandData, end - from, band + 1 == BandCount(size, PNGFarBandBytes), out, room);
  result.Adler = libdeflate_adler32(1, bandData, end - from);
  return result;
}

std::uint32_t CombineAdler(std::uint32_t adler, std::uint32_t bandAdler, std::size_t bandLength)
{
  return std::uint32_t(adler32_combine(adler, bandAdler, z_off_t(bandLength)));
}

std::vector<TDataPiece> DeflateSamplePieces(std::size_t size)
{
  std::vector<TDataPiece> pieces;
  const std::size_t pieceBytes = std::min(size, kSamplePieceBytes);
  const bool whole = size <= kSamplePieces * kSamplePieceBytes;
  const int count = whole ? int((size + kSamplePieceBytes - 1) / kSamplePieceBytes) : kSamplePieces;
  for (int i = 0; i < count; ++i) {
    const std::size_t from =
        whole ? std::size_t(i) * kSamplePieceBytes : (size - pieceBytes) * std::size_t(i) / (kSamplePieces - 1);
    pieces.push_back(TDataPiece{from, std::min(pieceBytes, size - from)});
  }
  return pieces;
}

bool RunLengthIsSmaller(const std::vector<std::span<const std::uint8_t>>& samples)
{
  std::size_t longest = 0;
  for (const std::span<const std::uint8_t>& sample : samples)
    longest = std::max(longest, sample.size());
  const TCompressor compressor = Compressor(kDefaultLevel);
  TRunLengthDeflater runLength;
  std::vector<std::uint8_t> scratch(
      std::max(libdeflate_deflate_compress_bound(compressor.get(), longest), runLength.Bound(longest)));
  std::size_t libdeflateBytes = 0, runLengthBytes = 0;
  for (const std::span<const std::uint8_t>& sample : samples) {
    const std::size_t packed =
        libdeflate_deflate_compress(compressor.get(), sample.data(), sample.size(), scratch.data(), scratch.size());
    if (packed == 0)
      throw EGSVPNG(PNGText::SSaveZLIBError);
    libdeflateBytes += packed;
    // Each piece on its own, as libdeflate sees it.
    runLengthBytes += runLength.Compress(sample.data(), 0, sample.size(), true, scratch.data(), scratch.size());
  }
  return runLengthBytes < libdeflateBytes;
}

TDeflatedStream DeflateWhole(const std::uint8_t* data, std::size_t size, TPNGDeflateEffort effort)
{
  const TCompressor compressor = Compressor(LevelOf(effort));
  TDeflatedStream out{UnclearedBuffer(libdeflate_zlib_compress_bound(compressor.get(), size)), {}};
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), data, size, out.Buffer.Bytes.get(), out.Buffer.Size);
  if (length == 0)
    throw EGSVPNG(PNGText::SSaveZLIBError);
  out.Pieces.emplace_back(out.Buffer.Bytes.get(), length);
  return out;
}
