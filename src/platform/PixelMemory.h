#pragma once
// Pixel memory of bitmaps and the one picture-size limit that every reader checks before it allocates.

#include <cstddef>
#include <cstdint>

#include "platform/PackedRows.h"

// The largest picture, in pixels.
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// Bytes per row for width pixels of bitsPerPixel, padded to 4 bytes, computed in 64 bits.
constexpr std::int64_t RowBytes(std::int64_t width, int bitsPerPixel)
{
  return width < 0 ? 0 : std::int64_t(DIBRowBytes(width, bitsPerPixel));
}

// Raises EInvalidGraphic ("画像が大きすぎます") when width x height exceeds kMaxPixels, a side is
// negative, or the row or image size would not fit in 32 bits.
void CheckPictureSize(std::int64_t width, std::int64_t height, int bitsPerPixel);

// What a new block of pixel memory holds: zeros, or whatever it held before, for a caller that writes every
// byte itself.
enum class TPixelContent : std::uint8_t { pcZero, pcAny };
using enum TPixelContent;

// A block of pixel memory, zero-filled unless pcAny is asked for. Large blocks come from mmap with transparent
// huge pages, so the first touch of a fresh picture does not pay a page fault per 4 KiB. A large block that is
// freed is kept for the next one of about its size (a few, up to 64 MiB together), as the C library keeps
// its heap: a program that opens picture after picture then does not pay the first touch again and again. A
// request that no kept block fits gives the kept ones back to the system before it maps its own.
class TPixelBuffer {
public:
  TPixelBuffer() = default;
  explicit TPixelBuffer(std::size_t size, TPixelContent content = pcZero);
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;
  TPixelBuffer(TPixelBuffer&& other) noexcept;
  TPixelBuffer& operator=(TPixelBuffer&& other) noexcept;
  ~TPixelBuffer();

  std::uint8_t* Data() { return FData; }
  const std::uint8_t* Data() const { return FData; }
  std::size_t Size() const { return FSize; }
  // True when every byte is known to be zero (a block asked for with pcZero, or a fresh mapping).
  bool IsZeroed() const { return FZeroed; }
  // Keeps the first size bytes (size <= Size()), where they are, and gives the whole pages past them of a
  // mapped block back to the system; a small block keeps its tail until it is freed.
  void Shrink(std::size_t size) noexcept;

  // Gives every kept block back to the system (for tests and for a program about to need much memory).
  static void ReleaseKeptBlocks() noexcept;
  // The bytes of the blocks kept for reuse.
  static std::size_t KeptBytes() noexcept;

private:
  void Release() noexcept;
  std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  std::size_t FMappedSize = 0;  // the mapping's length, whole pages; 0 for a block of the C library
  bool FZeroed = false;
};

// Row conversions between 24-bit (B,G,R) and 32-bit (B,G,R,X) pixels, for width pixels. Widening
// stores 255 in every fourth byte. Narrowing may write into its own source (dest == src): every byte is
// read before the bytes before it are overwritten. Where the processor has SSSE3 they move 16 pixels per
// step with byte shuffles; the bytes written are the same either way.
void WidenRow24To32(const std::uint8_t* src, std::uint8_t* dest, int width);
void NarrowRow32To24(const std::uint8_t* src, std::uint8_t* dest, int width);
// The fourth byte of every pixel of a 32-bit row set to 255.
void MakeRowOpaque(std::uint8_t* row, int width);
// Two 24-bit rows into one 32-bit row of their byte means rounded down, (a + b) >> 1, with 255 in every
// fourth byte.
void MeanRows24To32(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dest, int width);

// True where the processor has SSSE3 (byte shuffles), which the fast row loops use, unless a
// TPlainRowLoopsOverride lives. The processor is asked once.
bool HasByteShuffles();

// While it lives, HasByteShuffles() answers false on every thread of the process, so tests and benchmarks
// can compare the plain row loops with the shuffles in one process. Scopes nest.
class TPlainRowLoopsOverride {
public:
  TPlainRowLoopsOverride();
  TPlainRowLoopsOverride(const TPlainRowLoopsOverride&) = delete;
  TPlainRowLoopsOverride& operator=(const TPlainRowLoopsOverride&) = delete;
  ~TPlainRowLoopsOverride();
};
