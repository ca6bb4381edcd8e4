#pragma once
// Pixels of 1, 2 and 4 bits packed into bytes the way BMP, PNG and GIF rows hold them: the leftmost pixel
// in the highest bits of its byte. Row sizes of the DIB layout: padded to a whole number of 4-byte words.

#include <cstddef>
#include <cstdint>
#include <span>

// The value of pixel x of a packed row of `bits` bits per pixel (1, 2 or 4).
constexpr unsigned PackedPixel(std::span<const std::uint8_t> row, int bits, int x)
{
  const int perByte = 8 / bits;
  const int shift = (perByte - 1 - x % perByte) * bits;
  return (row[std::size_t(x / perByte)] >> shift) & ((1u << bits) - 1u);
}

// Sets pixel x of a packed row to value (only its low `bits` bits count), leaving the other pixels.
constexpr void SetPackedPixel(std::span<std::uint8_t> row, int bits, int x, unsigned value)
{
  const int perByte = 8 / bits;
  const int shift = (perByte - 1 - x % perByte) * bits;
  const unsigned mask = ((1u << bits) - 1u) << shift;
  std::uint8_t& b = row[std::size_t(x / perByte)];
  b = std::uint8_t((b & ~mask) | ((value << shift) & mask));
}

// Unpacks the first count pixels of a packed row into one byte each.
constexpr void UnpackRow(std::span<const std::uint8_t> packed, int bits, std::span<std::uint8_t> out, int count)
{
  for (int x = 0; x < count; ++x)
    out[std::size_t(x)] = std::uint8_t(PackedPixel(packed, bits, x));
}

// Bytes of a row of width pixels at bitCount bits each, padded to 4 bytes (the DIB row size), in 64 bits so
// the caller can check it against its limits before narrowing.
constexpr std::uint64_t DIBRowBytes(std::int64_t width, int bitCount)
{
  return ((std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32) * 4;
}
