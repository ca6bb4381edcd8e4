#pragma once
// LZW decoding of one frame's image data, from memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Decodes one frame's image data. data begins at the LZW minimum code size byte and may run on to the end of
// the file's bytes. pixels is the frame's memory; zeroed says it holds zeros already, which spares the pass
// over pixels that decoding does not reach when fill is 0. Writes width * height indices to pixels in row order
// (de-interlacing when interlaced) and fills every pixel that decoding does not reach with fill (pixels may be
// nullptr for an empty frame: then only the data is walked). warn is called with the warning text for each warning (the
// texts and the moments are those of today's decoder). Throws the GIF error exactly where today's decoder does. Returns
// how many bytes of data were taken: the next block begins there (the same place today's decoder leaves the stream).
std::size_t DecodeImageData(std::span<const std::uint8_t> data, std::uint8_t* pixels, int width, int height,
                            bool interlaced, std::uint8_t fill, bool zeroed,
                            const std::function<void(const char*)>& warn);
