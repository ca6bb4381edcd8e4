#include "png/PNGUnfilter.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

void PNGUnfilterRowPlain(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp)
{
  switch (type) {
  case PNGFilterNone: break;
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
  default: throw EGLDPNG(PNGText::SNotSupportFilter);
  }
}

namespace {

// Sub, Average and Paeth for 3- and 4-byte pixels, a pixel at a time. Each pixel depends on the one
// to its left, so the work is spread over the bytes of a pixel, not over pixels: on SSE2 registers (part
// of every x86-64 processor), with the chain from one pixel to the next kept short. Elsewhere Sub and
// Average work on the four bytes of a 32-bit word, the carries kept out of the neighbouring byte. A pixel
// is read and written with exactly its bytes.

// A 3-byte pixel is read and written as a 2-byte and a 1-byte access: through a 4-byte variable in
// memory it would stall every load on the store before it.
template <std::size_t Bpp>
std::uint32_t LoadPixel(const std::uint8_t* p)
{
  if constexpr (Bpp == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    return std::uint32_t(low) | (std::uint32_t(p[2]) << 16);
  }
}
template <std::size_t Bpp>
void StorePixel(std::uint8_t* p, std::uint32_t v)
{
  if constexpr (Bpp == 4) {
    std::memcpy(p, &v, 4);
  } else {
    const auto low = std::uint16_t(v);
    std::memcpy(p, &low, 2);
    p[2] = std::uint8_t(v >> 16);
  }
}

#if defined(__x86_64__)
// Runs step(i, row pixel, pixel above) over the whole pixels of a row. While 4 bytes remain from a 3-byte
// pixel on, it is read with them (the fourth lane is never stored): one access instead of two.
template <std::size_t Bpp, typename TStep>
void ForEachPixel(std::uint8_t* row, const std::uint8_t* prev, std::size_t n, TStep step)
{
  std::size_t i = 0;
  for (; i + 4 <= n; i += Bpp)
    step(i, _mm_cvtsi32_si128(int(LoadPixel<4>(row + i))), _mm_cvtsi32_si128(int(LoadPixel<4>(prev + i))));
  for (; i + Bpp <= n; i += Bpp)
    step(i, _mm_cvtsi32_si128(int(LoadPixel<Bpp>(row + i))), _mm_cvtsi32_si128(int(LoadPixel<Bpp>(prev + i))));
}

template <std::size_t Bpp>
void StorePixelVector(std::uint8_t* p, __m128i v)
{
  StorePixel<Bpp>(p, std::uint32_t(_mm_cvtsi128_si32(v)));
}

template <std::size_t Bpp>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  __m128i left = _mm_setzero_si128();
  ForEachPixel<Bpp>(row, prev, n, [&](std::size_t i, __m128i x, __m128i) {
    left = _mm_add_epi8(x, left);
    StorePixelVector<Bpp>(row + i, left);
  });
}

template <std::size_t Bpp>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  ForEachPixel<Bpp>(row, prev, n, [&](std::size_t i, __m128i x, __m128i above) {
    // The mean rounded up, less the rounding where the sum is odd: (left + above) >> 1.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
    left = _mm_add_epi8(x, mean);
    StorePixelVector<Bpp>(row + i, left);
  });
}

template <std::size_t Bpp>
void UnfilterPaethPixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = zero;  // the unfiltered pixel to the left, one 16-bit lane per byte
  __m128i c = zero;  // the pixel above that one
  ForEachPixel<Bpp>(row, prev, n, [&](std::size_t i, __m128i filtered, __m128i above) {
    const __m128i b = _mm_unpacklo_epi8(above, zero);
    const __m128i x = _mm_unpacklo_epi8(filtered, zero);
    // The distances of p = a + b - c to a, b and c are |b - c|, |a - c| and |a + b - 2c|; the first
    // does not wait for the pixel to the left.
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    // b when pb <= pc, else c; then a when pa is no more than both: the standard's order of ties.
    const __m128i bOrC = _mm_xor_si128(b, _mm_and_si128(_mm_xor_si128(b, c), _mm_cmpgt_epi16(pb, pc)));
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i predicted = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, bOrC), notA));
    c = b;
    a = _mm_and_si128(_mm_add_epi16(predicted, x), low);
    StorePixelVector<Bpp>(row + i, _mm_packus_epi16(a, zero));
  });
}
#else
// Bytewise x + y of two words.
inline std::uint32_t AddBytes(std::uint32_t x, std::uint32_t y)
{
  return ((x & 0x7F7F7F7Fu) + (y & 0x7F7F7F7Fu)) ^ ((x ^ y) & 0x80808080u);
}
// Bytewise (x + y) >> 1 of two words, rounded down.
inline std::uint32_t MeanBytes(std::uint32_t x, std::uint32_t y)
{
  return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1);
}

template <std::size_t Bpp>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t*, std::size_t n)
{
  std::uint32_t left = 0;
  for (std::size_t i = 0; i + Bpp <= n; i += Bpp) {
    left = AddBytes(LoadPixel<Bpp>(row + i), left);
    StorePixel<Bpp>(row + i, left);
  }
}

template <std::size_t Bpp>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  std::uint32_t left = 0;
  for (std::size_t i = 0; i + Bpp <= n; i += Bpp) {
    left = AddBytes(LoadPixel<Bpp>(row + i), MeanBytes(left, LoadPixel<Bpp>(prev + i)));
    StorePixel<Bpp>(row + i, left);
  }
}
#endif

}  // namespace

void PNGUnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp)
{
  // A row of whole pixels of 3 or 4 bytes; anything else takes the plain loops, as does Up, which the
  // compiler already spreads over whole registers.
  if ((bpp == 3 || bpp == 4) && n % bpp == 0) {
    switch (type) {
    case PNGFilterSub:
      if (bpp == 3)
        UnfilterSubPixels<3>(row, prev, n);
      else
        UnfilterSubPixels<4>(row, prev, n);
      return;
    case PNGFilterAverage:
      if (bpp == 3)
        UnfilterAveragePixels<3>(row, prev, n);
      else
        UnfilterAveragePixels<4>(row, prev, n);
      return;
#if defined(__x86_64__)
    case PNGFilterPaeth:
      if (bpp == 3)
        UnfilterPaethPixels<3>(row, prev, n);
      else
        UnfilterPaethPixels<4>(row, prev, n);
      return;
#endif
    default: break;
    }
  }
  PNGUnfilterRowPlain(type, row, prev, n, bpp);
}
