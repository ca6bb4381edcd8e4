#pragma once
// Loads and stores of 16- and 32-bit values in a stated byte order, one byte at a time, so that nothing
// depends on the machine's own order and no struct is ever laid over file bytes. BMP and GIF store
// little-endian values, PNG big-endian ones.

#include <cstdint>

constexpr std::uint16_t LoadLE16(const std::uint8_t* p)
{
  return std::uint16_t(p[0] | (p[1] << 8));
}
constexpr std::uint32_t LoadLE32(const std::uint8_t* p)
{
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
constexpr std::uint16_t LoadBE16(const std::uint8_t* p)
{
  return std::uint16_t((p[0] << 8) | p[1]);
}
constexpr std::uint32_t LoadBE32(const std::uint8_t* p)
{
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

constexpr void StoreLE16(std::uint8_t* p, std::uint16_t v)
{
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
constexpr void StoreLE32(std::uint8_t* p, std::uint32_t v)
{
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
constexpr void StoreBE16(std::uint8_t* p, std::uint16_t v)
{
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
constexpr void StoreBE32(std::uint8_t* p, std::uint32_t v)
{
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
