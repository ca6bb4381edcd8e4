// Deflating filtered image data. Two compressors share the work, chosen per picture by trying both on
// samples of its data:
//  - libdeflate in one call over the whole data, which finds repeats far back (drawings, text, flat
//    areas, rows like the row above);
//  - zlib's run-length strategy, which only repeats the byte before and so spends its time on the
//    Huffman codes. On photos there is little else to find, and its blocks of 32768 symbols follow the
//    changing statistics of the filtered rows more closely: the stream comes out smaller and sooner.
//    It runs on bands of the data in parallel, each band primed with the 32 KiB before it and ended
//    with a sync flush, so the bands join into one stream; the checksums of the bands are combined.

#include "png/PNGDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"
#include "png/PNGTexts.h"

namespace {

constexpr int kDefaultLevel = 6, kFastestLevel = 1, kSmallestLevel = 12;

// Run-length bands: 1 MiB of data each, whatever the number of threads, so the stream's bytes never
// depend on it. memLevel 9 gives the 32768-symbol blocks.
constexpr std::size_t kBandBytes = std::size_t(1) << 20;
constexpr std::size_t kWindowBytes = 32768;
constexpr int kRunLengthMemLevel = 9;

// The choice: this many pieces of this size, spread evenly over the data (the whole data when it is
// no larger), each compressed on its own both ways.
constexpr int kSamplePieces = 16;
constexpr std::size_t kSamplePieceBytes = 64 * 1024;

using TCompressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

TCompressor Compressor(int level)
{
  TCompressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (compressor == nullptr) throw EOutOfMemory(PlatformText::SOutOfMemory);
  return compressor;
}

// The whole data in one libdeflate call.
TDeflatedStream WholeStream(const std::uint8_t* data, std::size_t size, int level)
{
  const TCompressor compressor = Compressor(level);
  TDeflatedStream out{UnclearedBuffer(libdeflate_zlib_compress_bound(compressor.get(), size)), {}};
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), data, size, out.Buffer.Bytes.get(), out.Buffer.Size);
  if (length == 0) throw EGSVPNG(PNGText::SSaveZLIBError);
  out.Pieces.emplace_back(out.Buffer.Bytes.get(), length);
  return out;
}

// A raw deflate stream with zlib's run-length strategy, reset for every piece it compresses.
class TRunLengthDeflater {
public:
  TRunLengthDeflater()
  {
    const int result = deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, kRunLengthMemLevel, Z_RLE);
    if (result == Z_MEM_ERROR) throw EOutOfMemory(PlatformText::SOutOfMemory);
    if (result != Z_OK) throw EGSVPNG(PNGText::SSaveZLIBError);
  }
  TRunLengthDeflater(const TRunLengthDeflater&) = delete;
  TRunLengthDeflater& operator=(const TRunLengthDeflater&) = delete;
  ~TRunLengthDeflater() { deflateEnd(&FStream); }

  // Room enough for the compressed form of size bytes, a sync flush included.
  std::size_t Bound(std::size_t size) { return deflateBound(&FStream, uLong(size)) + 16; }

  // Compresses data[from, end) into out, as the continuation of data[0, from): the last piece ends the
  // stream, any other ends on a byte boundary. Returns the bytes written.
  std::size_t Compress(const std::uint8_t* data, std::size_t from, std::size_t end, bool last, std::uint8_t* out,
                       std::size_t room)
  {
    if (deflateReset(&FStream) != Z_OK) throw EGSVPNG(PNGText::SSaveZLIBError);
    const std::size_t window = std::min(from, kWindowBytes);
    if (window > 0 && deflateSetDictionary(&FStream, data + from - window, uInt(window)) != Z_OK)
      throw EGSVPNG(PNGText::SSaveZLIBError);
    FStream.next_in = const_cast<Bytef*>(data + from);
    FStream.avail_in = uInt(end - from);
    FStream.next_out = out;
    FStream.avail_out = uInt(room);
    const int result = deflate(&FStream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush that filled the room may not be complete.
    if ((last ? result != Z_STREAM_END : result != Z_OK) || FStream.avail_in != 0 || FStream.avail_out == 0)
      throw EGSVPNG(PNGText::SSaveZLIBError);
    return room - FStream.avail_out;
  }

private:
  z_stream FStream{};
};

// Whether run-length coding makes the evenly spread samples smaller than libdeflate at the default level.
bool RunLengthIsSmaller(const std::uint8_t* data, std::size_t size)
{
  const std::size_t pieceBytes = std::min(size, kSamplePieceBytes);
  const bool whole = size <= kSamplePieces * kSamplePieceBytes;
  const int pieces = whole ? int((size + kSamplePieceBytes - 1) / kSamplePieceBytes) : kSamplePieces;
  const TCompressor compressor = Compressor(kDefaultLevel);
  TRunLengthDeflater runLength;
  std::vector<std::uint8_t> scratch(
      std::max(libdeflate_deflate_compress_bound(compressor.get(), pieceBytes), runLength.Bound(pieceBytes)));
  std::size_t libdeflateBytes = 0, runLengthBytes = 0;
  for (int i = 0; i < pieces; ++i) {
    const std::size_t from =
        whole ? std::size_t(i) * kSamplePieceBytes : (size - pieceBytes) * std::size_t(i) / (kSamplePieces - 1);
    const std::size_t length = std::min(pieceBytes, size - from);
    const std::size_t packed =
        libdeflate_deflate_compress(compressor.get(), data + from, length, scratch.data(), scratch.size());
    if (packed == 0) throw EGSVPNG(PNGText::SSaveZLIBError);
    libdeflateBytes += packed;
    // Each piece on its own, as libdeflate sees it.
    runLengthBytes += runLength.Compress(data + from, 0, length, true, scratch.data(), scratch.size());
  }
  return runLengthBytes < libdeflateBytes;
}

// The zlib stream from run-length bands compressed in parallel, each into its own stretch of the buffer.
TDeflatedStream RunLengthStream(const std::uint8_t* data, std::size_t size)
{
  const std::size_t bands = std::max<std::size_t>(1, (size + kBandBytes - 1) / kBandBytes);
  const std::size_t room = TRunLengthDeflater().Bound(std::min(size, kBandBytes));
  constexpr std::size_t kHeaderBytes = 2, kChecksumBytes = 4;
  TDeflatedStream out{UnclearedBuffer(kHeaderBytes + bands * room + kChecksumBytes), {}};
  std::uint8_t* const header = out.Buffer.Bytes.get();
  std::uint8_t* const checksum = header + kHeaderBytes + bands * room;
  std::vector<std::size_t> lengths(bands);
  std::vector<uLong> checksums(bands);
  ParallelRows(int(bands), kBandBytes, [&](int first, int end) {
    TRunLengthDeflater deflater;
    for (int band = first; band < end; ++band) {
      const std::size_t b = std::size_t(band), from = b * kBandBytes, to = std::min(size, from + kBandBytes);
      lengths[b] = deflater.Compress(data, from, to, b + 1 == bands, header + kHeaderBytes + b * room, room);
      checksums[b] = adler32(adler32(0, nullptr, 0), data + from, uInt(to - from));
    }
  });
  // The header names the fastest kind of compressor, as zlib's own header for this strategy does.
  header[0] = 0x78;
  header[1] = 0x01;
  out.Pieces.emplace_back(header, kHeaderBytes);
  uLong combined = adler32(0, nullptr, 0);
  for (std::size_t b = 0; b < bands; ++b) {
    out.Pieces.emplace_back(header + kHeaderBytes + b * room, lengths[b]);
    const std::size_t from = b * kBandBytes;
    combined = adler32_combine(combined, checksums[b], z_off_t(std::min(size, from + kBandBytes) - from));
  }
  StoreBE32(checksum, std::uint32_t(combined));
  out.Pieces.emplace_back(checksum, kChecksumBytes);
  return out;
}

}  // namespace

TByteBuffer UnclearedBuffer(std::size_t size)
{
  return TByteBuffer{std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1)), size};
}

std::size_t TDeflatedStream::Size() const
{
  std::size_t size = 0;
  for (const std::span<const std::uint8_t>& piece : Pieces) size += piece.size();
  return size;
}

TDeflatedStream DeflateImageData(const std::uint8_t* data, std::size_t size, TPNGDeflateEffort effort)
{
  switch (effort) {
  case TPNGDeflateEffort::Fastest: return WholeStream(data, size, kFastestLevel);
  case TPNGDeflateEffort::Smallest: return WholeStream(data, size, kSmallestLevel);
  case TPNGDeflateEffort::Default: break;
  }
  if (size > 0 && RunLengthIsSmaller(data, size)) return RunLengthStream(data, size);
  return WholeStream(data, size, kDefaultLevel);
}
