#include "png/PNGUnfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "png/PNGCommon.h"
#include "png/PNGTexts.h"

namespace {

// The Paeth predictor as selections rather than branches: on photographs which of a, b and c wins is
// close to random, and a mispredicted branch costs more than the two selections.
inline int PaethSelect(int a, int b, int c)
{
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return pa <= std::min(pb, pc) ? a : bOrC;
}

// Paeth with the pixel size known at compile time; the first pixel has no left neighbours, which count as 0.
template <std::size_t Bpp>
void UnfilterPaethFixed(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  for (std::size_t i = 0; i < Bpp && i < n; ++i)
    row[i] = std::uint8_t(row[i] + prev[i]);
  for (std::size_t i = Bpp; i < n; ++i)
    row[i] = std::uint8_t(row[i] + PaethPredictor(row[i - Bpp], prev[i], prev[i - Bpp]));
}

// Sub and Average on 1-byte pixels (grey, palette) with the left byte carried in a register: read back from
// the row it would wait for its own store every byte.
void UnfilterSubBytes(std::uint8_t* row, std::size_t n)
{
  std::uint8_t a = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = std::uint8_t(row[i] + a);
    row[i] = a;
  }
}
void UnfilterAverageBytes(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  unsigned a = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = std::uint8_t(row[i] + ((a + prev[i]) >> 1));
    row[i] = std::uint8_t(a);
  }
}

// Paeth on 1-byte pixels with the predictor as selections, the left byte and the one above it carried in
// registers.
void UnfilterPaethBytes(std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  if (n == 0)
    return;
  int a = row[0] = std::uint8_t(row[0] + prev[0]);
  int c = prev[0];
  for (std::size_t i = 1; i < n; ++i) {
    const int b = prev[i];
    a = std::uint8_t(row[i] + PaethSelect(a, b, c));
    row[i] = std::uint8_t(a);
    c = b;
  }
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
  } else if constexpr (Bpp == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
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
  } else if constexpr (Bpp == 2) {
    const auto low = std::uint16_t(v);
    std::memcpy(p, &low, 2);
  } else {
    const auto low = std::uint16_t(v);
    std::memcpy(p, &low, 2);
    p[2] = std::uint8_t(v >> 16);
  }
}

#if defined(__x86_64__)
// A pixel of 6 bytes (16-bit colour) as two accesses of 4 and 2 bytes, in the low lanes.
inline __m128i LoadPixel6(const std::uint8_t* p)
{
  std::uint32_t low;
  std::uint16_t high;
  std::memcpy(&low, p, 4);
  std::memcpy(&high, p + 4, 2);
  return _mm_cvtsi64_si128(std::int64_t(std::uint64_t(low) | (std::uint64_t(high) << 32)));
}

// Runs step(i, row pixel, pixel above) over the whole pixels of a row. While 4 (8) bytes remain from a
// pixel of fewer bytes on, it is read with them (the lanes beyond it are never stored): one access
// instead of two.
template <std::size_t Bpp, typename TStep>
void ForEachPixel(std::uint8_t* row, const std::uint8_t* prev, std::size_t n, TStep step)
{
  std::size_t i = 0;
  if constexpr (Bpp <= 4) {
    for (; i + 4 <= n; i += Bpp)
      step(i, _mm_cvtsi32_si128(int(LoadPixel<4>(row + i))), _mm_cvtsi32_si128(int(LoadPixel<4>(prev + i))));
    for (; i + Bpp <= n; i += Bpp)
      step(i, _mm_cvtsi32_si128(int(LoadPixel<Bpp>(row + i))), _mm_cvtsi32_si128(int(LoadPixel<Bpp>(prev + i))));
  } else {
    for (; i + 8 <= n; i += Bpp)
      step(i, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)),
           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev + i)));
    if constexpr (Bpp == 6)
      for (; i + Bpp <= n; i += Bpp)
        step(i, LoadPixel6(row + i), LoadPixel6(prev + i));
  }
}

template <std::size_t Bpp>
void StorePixelVector(std::uint8_t* p, __m128i v)
{
  if constexpr (Bpp == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (Bpp == 6) {
    const auto bytes = std::uint64_t(_mm_cvtsi128_si64(v));
    const auto low = std::uint32_t(bytes);
    const auto high = std::uint16_t(bytes >> 32);
    std::memcpy(p, &low, 4);
    std::memcpy(p + 4, &high, 2);
  } else {
    StorePixel<Bpp>(p, std::uint32_t(_mm_cvtsi128_si32(v)));
  }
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

namespace {

#if defined(__x86_64__)
template <std::size_t Bpp>
bool UnfilterVector(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  switch (type) {
  case PNGFilterSub: UnfilterSubPixels<Bpp>(row, prev, n); return true;
  case PNGFilterAverage: UnfilterAveragePixels<Bpp>(row, prev, n); return true;
  case PNGFilterPaeth: UnfilterPaethPixels<Bpp>(row, prev, n); return true;
  default: return false;
  }
}
#else
template <std::size_t Bpp>
bool UnfilterVector(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n)
{
  switch (type) {
  case PNGFilterSub: UnfilterSubPixels<Bpp>(row, prev, n); return true;
  case PNGFilterAverage: UnfilterAveragePixels<Bpp>(row, prev, n); return true;
  default: return false;
  }
}
#endif

}  // namespace

void PNGUnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp)
{
  // A row of whole pixels of 2 to 8 bytes a pixel at a time (x86-64: all of 2, 3, 4, 6 and 8; elsewhere 3
  // and 4 on 32-bit words), 1-byte pixels with the left byte in a register; anything else takes the plain
  // loops, as does Up, which the compiler already spreads over whole registers.
  if (bpp == 1) {
    switch (type) {
    case PNGFilterSub: UnfilterSubBytes(row, n); return;
    case PNGFilterAverage: UnfilterAverageBytes(row, prev, n); return;
    case PNGFilterPaeth: UnfilterPaethBytes(row, prev, n); return;
    default: break;
    }
  }
  if (n % bpp == 0) {
    switch (bpp) {
#if defined(__x86_64__)
    case 2:
      if (UnfilterVector<2>(type, row, prev, n))
        return;
      break;
    case 6:
      if (UnfilterVector<6>(type, row, prev, n))
        return;
      break;
    case 8:
      if (UnfilterVector<8>(type, row, prev, n))
        return;
      break;
#endif
    case 3:
      if (UnfilterVector<3>(type, row, prev, n))
        return;
      break;
    case 4:
      if (UnfilterVector<4>(type, row, prev, n))
        return;
      break;
    default: break;
    }
  }
  PNGUnfilterRowPlain(type, row, prev, n, bpp);
}
