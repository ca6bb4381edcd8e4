// Deflating the filtered image data of a PNG into one zlib stream.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <zlib.h>

struct libdeflate_compressor;

// A buffer that is written in full before it is read, so it is not cleared first (nor are its pages
// touched before then).
struct TByteBuffer {
  std::unique_ptr<std::uint8_t[]> Bytes;
  std::size_t Size = 0;
};

TByteBuffer UnclearedBuffer(std::size_t size);

// A zlib stream: its pieces, in order, lie in Buffer.
struct TDeflatedStream {
  TByteBuffer Buffer;
  std::vector<std::span<const std::uint8_t>> Pieces;
};

// How hard deflate works: the default weighs speed against size; Fastest and Smallest are the settings'
// other two choices.
enum class TPNGDeflateEffort { Default, Fastest, Smallest };

// The zlib stream of filtered image data, made in parts so that the filtered data need not exist all at
// once. Compressors that fail throw EGSVPNG "zlib error", or EOutOfMemory when one cannot be made; the
// bytes do not depend on the number of threads. For the default effort the compressor is chosen from
// samples of the data:
//  1. RunLengthIsSmaller over the bytes of DeflateSamplePieces(size);
//  2. when it is, the stream is the run-length header, the bands of PNGRunLengthBandBytes each
//     (CompressRunLengthBand, in order) and the big-endian Adler-32 of the whole data (CombineAdler over
//     the bands);
//  3. otherwise, and for the other efforts, the stream is PNGFarBandHeader(effort), the bands of
//     PNGFarBandBytes each (CompressFarBand, in order) and the Adler-32 of the whole data. Data of one
//     band gives the stream of DeflateWhole over it.

// A stretch of the filtered data.
struct TDataPiece {
  std::size_t From = 0;
  std::size_t Length = 0;
};

std::vector<TDataPiece> DeflateSamplePieces(std::size_t size);
// samples: the bytes of the pieces, in order.
bool RunLengthIsSmaller(const std::vector<std::span<const std::uint8_t>>& samples);

TDeflatedStream DeflateWhole(const std::uint8_t* data, std::size_t size, TPNGDeflateEffort effort);

inline constexpr std::size_t PNGRunLengthBandBytes = std::size_t(1) << 20;
// Each band is primed with this much of the data before it.
inline constexpr std::size_t PNGRunLengthWindowBytes = 32768;
// The zlib header names the fastest kind of compressor, as zlib's own header for this strategy does.
inline constexpr std::array<std::uint8_t, 2> PNGRunLengthHeader = {0x78, 0x01};

// A raw deflate stream with zlib's run-length strategy, reset for every piece it compresses. One per
// thread.
class TRunLengthDeflater {
public:
  TRunLengthDeflater();
  TRunLengthDeflater(const TRunLengthDeflater&) = delete;
  TRunLengthDeflater& operator=(const TRunLengthDeflater&) = delete;
  ~TRunLengthDeflater();

  // Room enough for the compressed form of size bytes, a sync flush included.
  std::size_t Bound(std::size_t size);
  // Compresses length bytes at data into out as the continuation of the window bytes before data: the
  // last piece ends the stream, any other ends on a byte boundary. Returns the bytes written.
  std::size_t Compress(const std::uint8_t* data, std::size_t window, std::size_t length, bool last, std::uint8_t* out,
                       std::size_t room);

private:
  z_stream FStream{};
};

// libdeflate, which finds repeats far back, on bands of the data: each band is compressed on its own
// (its repeats reach no further back than its first byte), and every band but the last is joined to the
// next by clearing the final-block mark of its last block and following that block with an empty stored
// block, which ends the band on a byte boundary. Bands are large enough that what is lost at their
// starts (repeats of the band before, a fresh block) costs under half a percent of the stream even for
// drawings that compress a hundredfold, and small enough that a 12-megapixel picture has nine of them.
inline constexpr std::size_t PNGFarBandBytes = std::size_t(4) << 20;

// The zlib header libdeflate writes for the effort's level.
std::array<std::uint8_t, 2> PNGFarBandHeader(TPNGDeflateEffort effort);

// One thread's libdeflate compressor, with the inflate state that finds the bit positions of a band's
// last block.
class TFarBandDeflater {
public:
  explicit TFarBandDeflater(TPNGDeflateEffort effort);
  TFarBandDeflater(const TFarBandDeflater&) = delete;
  TFarBandDeflater& operator=(const TFarBandDeflater&) = delete;
  ~TFarBandDeflater();

  // Room enough for the compressed form of size bytes, the joining stored block included.
  std::size_t Bound(std::size_t size);
  // Compresses length bytes at data into out: the last band ends the stream, any other ends on a byte
  // boundary with its blocks open for the next band's. Returns the bytes written.
  std::size_t Compress(const std::uint8_t* data, std::size_t length, bool last, std::uint8_t* out, std::size_t room);

private:
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> FCompressor;
  z_stream FInflate{};
  std::vector<std::uint8_t> FScratch;
};

// A compressed band: its length in the output and the Adler-32 of its data.
struct TCompressedBand {
  std::size_t Length = 0;
  std::uint32_t Adler = 1;
};

// Band `band` of the run-length stream over size bytes of data. bandData points at the band's first byte
// (band x PNGRunLengthBandBytes); the PNGRunLengthWindowBytes before it (fewer at the start) are
// readable too.
TCompressedBand CompressRunLengthBand(TRunLengthDeflater& deflater, std::size_t size, std::size_t band,
                                      const std::uint8_t* bandData, std::uint8_t* out, std::size_t room);
// Band `band` of the stream over size bytes of data that libdeflate compresses in bands; bandData points
// at the band's first byte (band x PNGFarBandBytes).
TCompressedBand CompressFarBand(TFarBandDeflater& deflater, std::size_t size, std::size_t band,
                                const std::uint8_t* bandData, std::uint8_t* out, std::size_t room);
// The Adler-32 of data followed by a band of bandLength bytes whose own checksum is bandAdler; start
// with 1.
std::uint32_t CombineAdler(std::uint32_t adler, std::uint32_t bandAdler, std::size_t bandLength);
