// Deflating the filtered image data of a PNG into one zlib stream.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

  std::size_t Size() const;
};

// How hard deflate works: the default weighs speed against size; Fastest and Smallest are the settings'
// other two choices.
enum class TPNGDeflateEffort { Default, Fastest, Smallest };

// The zlib stream of size bytes of filtered image data. Throws EGSVPNG "zlib error" when a compressor
// fails, EOutOfMemory when one cannot be made. The bytes do not depend on the number of threads.
TDeflatedStream DeflateImageData(const std::uint8_t* data, std::size_t size, TPNGDeflateEffort effort);
