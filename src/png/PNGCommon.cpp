/*
 * Runs zlib's crc32 over pieces of at most 1 GiB, since its uInt length can be narrower than
 * size_t.
 */
#include "png/PNGCommon.h"

#include <algorithm>

#include <zlib.h>

std::uint32_t PNGCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
  while (length > 0) {
    const auto piece = uInt(std::min<std::size_t>(length, 1u << 30));
    crc = std::uint32_t(crc32(uLong(crc), data, piece));
    data += piece;
    length -= piece;
  }
  return crc;
}
