#include "png/PNGUnfilter.h"

#include "png/PNGCommon.h"
#include "png/PNGTexts.h"

namespace {

// Paeth with the pixel size known at compile time; the first pixel has no left neighbours, which count as 0.
template <std::size_t Bpp>
void UnfilterPaethFixed(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  for (std::size_t i = 0; i < Bpp && i < n; ++i)
    row[i] = std::uint8_t(row[i] + prev[i]);
  for (std::size_t i = Bpp; i < n; ++i)
    row[i] = std::uint8_t(row[i] + PaethPredictor(row[i - Bpp], prev[i], prev[i - Bpp]));
}

}  // namespace

void PNGUnfilterRowPlain(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                         std::size_t bpp)
{
  switch (type) {
  case PNGFilterNone:
    break;
  case PNGFilterSub:
    for (std::size_t i = bpp; i < n; ++i)
      row[i] = std::uint8_t(row[i] + row[i - bpp]);
    break;
  case PNGFilterUp:
    for (std::size_t i = 0; i < n; ++i)
      row[i] = std::uint8_t(row[i] + prev[i]);
    break;
  case PNGFilterAverage:
    for (std::size_t i = 0; i < bpp && i < n; ++i)
      row[i] = std::uint8_t(row[i] + (prev[i] >> 1));
    for (std::size_t i = bpp; i < n; ++i)
      row[i] = std::uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
    break;
  case PNGFilterPaeth:
    // Whole pixels of 1, 2, 4 or 8 bits are one byte; 16-bit samples make 2, 4, 6 or 8.
    switch (bpp) {
    case 1: UnfilterPaethFixed<1>(row, prev, n); break;
    case 2: UnfilterPaethFixed<2>(row, prev, n); break;
    case 3: UnfilterPaethFixed<3>(row, prev, n); break;
    case 4: UnfilterPaethFixed<4>(row, prev, n); break;
    case 6: UnfilterPaethFixed<6>(row, prev, n); break;
    default: UnfilterPaethFixed<8>(row, prev, n); break;
    }
    break;
  default:
    throw EGLDPNG(PNGText::SNotSupportFilter);
  }
}

void PNGUnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp)
{
  PNGUnfilterRowPlain(type, row, prev, n, bpp);
}
