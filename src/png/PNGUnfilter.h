#pragma once
// Undoing the row filters of PNG image data (the PNG standard, section 9).

#include <cstddef>
#include <cstdint>

// Undoes filter `type` on the n bytes of row against prev, the unfiltered row above (zeros for the first
// row of a pass). bpp is the number of bytes of a complete pixel: 1, 2, 3, 4, 6 or 8. A type above 4
// raises EGLDPNG "not support Filter". Runs the vector loops where the processor has them.
void PNGUnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp);
// The same with the plain loops only.
void PNGUnfilterRowPlain(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                         std::size_t bpp);
