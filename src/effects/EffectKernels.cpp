#include "effects/EffectKernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "platform/ByteOrder.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace EffectKernels {

namespace {

using TTable = std::array<std::uint8_t, 256>;

// Calls body with std::integral_constant<int, 3> or <int, 4>, so the kernels are compiled once for each
// pixel size.
template <typename TBody>
void WithPixelBytes(int pixelBytes, TBody&& body)
{
  if (pixelBytes == 4)
    body(std::integral_constant<int, 4>{});
  else
    body(std::integral_constant<int, 3>{});
}

// Byte i of a row of P-byte pixels as written: value, or 255 for the fourth byte of a 4-byte pixel, as a
// 24-bit result has it once widened to 32 bits.
template <int P>
inline std::uint8_t ColourOrOpaque(std::size_t i, unsigned value)
{
  if constexpr (P == 4)
    if (i % 4 == 3)
      return 255;
  return std::uint8_t(value);
}

// table[v] = v * weight >> 10. Each weight keeps its own rounding, so the three grey terms are rounded
// down one by one before they are added (white gives 29 + 149 + 76 = 254).
TTable WeightTable(unsigned weight)
{
  TTable table{};
  for (unsigned v = 0; v < 256; ++v)
    table[v] = std::uint8_t((v * weight) >> 10);
  return table;
}

struct TGreyTables {
  TTable Blue = WeightTable(117);
  TTable Green = WeightTable(601);
  TTable Red = WeightTable(306);

  std::uint8_t Grey(const std::uint8_t* pixel) const
  {
    return std::uint8_t(Blue[pixel[0]] + Green[pixel[1]] + Red[pixel[2]]);
  }
};

// ---- Grey with byte shuffles: 16 pixels a step

#if defined(__x86_64__)

// Shuffle masks over 16 pixels of P bytes (B,G,R, and X for P = 4) seen as P registers. Gather: lane i
// of the mask for register k picks byte P * i + channel when that byte lies in register k (-1 gives
// zero).
template <int P>
constexpr std::array<std::int8_t, 16 * P> GatherMask(int channel)
{
  std::array<std::int8_t, 16 * P> mask{};
  for (int k = 0; k < P; ++k)
    for (int i = 0; i < 16; ++i) {
      const int p = P * i + channel;
      mask[std::size_t(16 * k + i)] = p / 16 == k ? std::int8_t(p % 16) : std::int8_t(-1);
    }
  return mask;
}

// Scatter: output byte p takes lane p / P when p is of the channel (every colour byte when channel < 0).
// The fourth bytes of 4-byte pixels take zero here; Opaque sets them.
template <int P>
constexpr std::array<std::int8_t, 16 * P> ScatterMask(int channel)
{
  std::array<std::int8_t, 16 * P> mask{};
  for (int p = 0; p < 16 * P; ++p) {
    const int c = p % P;
    mask[std::size_t(p)] = c < 3 && (channel < 0 || c == channel) ? std::int8_t(p / P) : std::int8_t(-1);
  }
  return mask;
}

template <int P>
alignas(16) constexpr std::array<std::int8_t, 16 * P> kGather[3] = {GatherMask<P>(0), GatherMask<P>(1),
                                                                    GatherMask<P>(2)};
template <int P>
alignas(16) constexpr std::array<std::int8_t, 16 * P> kScatter[4] = {ScatterMask<P>(0), ScatterMask<P>(1),
                                                                     ScatterMask<P>(2), ScatterMask<P>(-1)};

template <std::size_t N>
__attribute__((target("ssse3"))) inline __m128i Mask(const std::array<std::int8_t, N>& mask, int k)
{
  return _mm_load_si128(reinterpret_cast<const __m128i*>(mask.data() + 16 * k));
}

template <int P>
__attribute__((target("ssse3"))) inline __m128i Gather(const __m128i (&r)[P], int channel)
{
  const auto& m = kGather<P>[channel];
  __m128i lanes = _mm_shuffle_epi8(r[0], Mask(m, 0));
  for (int k = 1; k < P; ++k)
    lanes = _mm_or_si128(lanes, _mm_shuffle_epi8(r[k], Mask(m, k)));
  return lanes;
}

// 16 bytes of P-byte pixels with the fourth byte of every 4-byte pixel set to 255.
template <int P>
__attribute__((target("ssse3"))) inline __m128i Opaque(__m128i v)
{
  if constexpr (P == 4)
    return _mm_or_si128(v, _mm_set1_epi32(int(0xFF000000u)));
  else
    return v;
}

// v * weight >> 10 for 16-bit lanes of 0 to 255: the high half of (v << 6) * weight, exactly the table's
// value.
__attribute__((target("ssse3"))) inline __m128i Weighted(__m128i v, short weight)
{
  return _mm_mulhi_epu16(_mm_slli_epi16(v, 6), _mm_set1_epi16(weight));
}

// The grey of 16 pixels in 16-bit lanes, low and high eight.
__attribute__((target("ssse3"))) inline __m128i Grey16(__m128i blue, __m128i green, __m128i red)
{
  return _mm_add_epi16(_mm_add_epi16(Weighted(blue, 117), Weighted(green, 601)), Weighted(red, 306));
}

// GrayScale (Sepia false) or Sepia over whole steps of 16 pixels of P bytes; returns the pixels done.
template <bool Sepia, int P>
__attribute__((target("ssse3"))) int GreyRowShuffle(std::uint8_t* p, int width)
{
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16, p += 16 * P) {
    __m128i* at = reinterpret_cast<__m128i*>(p);
    __m128i r[P];
    for (int k = 0; k < P; ++k)
      r[k] = _mm_loadu_si128(at + k);
    const __m128i blue = Gather<P>(r, 0), green = Gather<P>(r, 1), red = Gather<P>(r, 2);
    const __m128i greyLow =
        Grey16(_mm_unpacklo_epi8(blue, zero), _mm_unpacklo_epi8(green, zero), _mm_unpacklo_epi8(red, zero));
    const __m128i greyHigh =
        Grey16(_mm_unpackhi_epi8(blue, zero), _mm_unpackhi_epi8(green, zero), _mm_unpackhi_epi8(red, zero));
    const __m128i grey = _mm_packus_epi16(greyLow, greyHigh);
    if constexpr (Sepia) {
      const __m128i sepiaBlue = _mm_packus_epi16(Weighted(greyLow, 619), Weighted(greyHigh, 619));
      const __m128i sepiaGreen = _mm_packus_epi16(Weighted(greyLow, 853), Weighted(greyHigh, 853));
      const auto& scatter = kScatter<P>;
      for (int k = 0; k < P; ++k)
        _mm_storeu_si128(at + k, Opaque<P>(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(sepiaBlue, Mask(scatter[0], k)),
                                                                     _mm_shuffle_epi8(sepiaGreen, Mask(scatter[1], k))),
                                                        _mm_shuffle_epi8(grey, Mask(scatter[2], k)))));
    } else {
      for (int k = 0; k < P; ++k)
        _mm_storeu_si128(at + k, Opaque<P>(_mm_shuffle_epi8(grey, Mask(kScatter<P>[3], k))));
    }
  }
  return x;
}

#endif

// GrayScale or Sepia of one row of P-byte pixels: whole steps of 16 pixels with shuffles where the
// processor has them, the rest through the tables.
template <bool Sepia, int P>
void GreyRow(std::uint8_t* p, int width, const TGreyTables& tables, const TTable& sepiaBlue, const TTable& sepiaGreen)
{
  int x = 0;
#if defined(__x86_64__)
  if (HasByteShuffles())
    x = GreyRowShuffle<Sepia, P>(p, width);
#endif
  for (p += P * std::size_t(x); x < width; ++x, p += P) {
    const std::uint8_t grey = tables.Grey(p);
    p[0] = Sepia ? sepiaBlue[grey] : grey;
    p[1] = Sepia ? sepiaGreen[grey] : grey;
    p[2] = grey;
    if constexpr (P == 4)
      p[3] = 255;
  }
}

// ---- Negative

// The table of inverses, 255 - v, computed where it is read: the loop then goes 16 bytes at a time.
// 4-byte pixels are inverted as whole words with the fourth byte set. The count is a parameter, not a
// captured value, so the byte stores cannot make it be read again.
template <int P>
void InvertRow(std::uint8_t* row, int width)
{
  if constexpr (P == 4) {
    for (std::size_t i = 0; i < 4 * std::size_t(width); i += 4) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + i, 4);
      pixel = ~pixel | 0xFF000000u;
      std::memcpy(row + i, &pixel, 4);
    }
  } else {
    for (std::size_t i = 0; i < 3 * std::size_t(width); ++i)
      row[i] = std::uint8_t(255 - row[i]);
  }
}

// ---- Blur

// Sum of each byte over the nr source rows (1 to 3) that exist around an output row.
void ColumnSums(const std::uint8_t* const* rows, int nr, std::size_t bytes, std::uint16_t* sums)
{
  const std::uint8_t* a = rows[0];
  if (nr == 3) {
    const std::uint8_t *b = rows[1], *c = rows[2];
    for (std::size_t i = 0; i < bytes; ++i)
      sums[i] = std::uint16_t(a[i] + b[i] + c[i]);
  } else if (nr == 2) {
    const std::uint8_t* b = rows[1];
    for (std::size_t i = 0; i < bytes; ++i)
      sums[i] = std::uint16_t(a[i] + b[i]);
  } else {
    for (std::size_t i = 0; i < bytes; ++i)
      sums[i] = a[i];
  }
}

// The columns 1 to width - 2, which have both neighbours: the sum of three column sums divided by the
// fixed count, rounded down. Divisor is 3 times the number of rows taken (3, 6 or 9).
template <unsigned Divisor, int P>
void InteriorMeans(const std::uint16_t* sums, std::uint8_t* out, std::size_t bytes)
{
  for (std::size_t i = P; i + P < bytes; ++i)
    out[i] = ColourOrOpaque<P>(i, std::uint16_t(sums[i - P] + sums[i] + sums[i + P]) / Divisor);
}

// One edge pixel, whose columns first to last exist.
template <int P>
void EdgeMean(const std::uint8_t* const* rows, int nr, std::uint8_t* out, int x, int first, int last)
{
  const unsigned count = unsigned(nr * (last - first + 1));
  for (std::size_t c = 0; c < 3; ++c) {
    unsigned sum = 0;
    for (int r = 0; r < nr; ++r)
      for (int xx = first; xx <= last; ++xx)
        sum += rows[r][P * std::size_t(xx) + c];
    out[P * std::size_t(x) + c] = std::uint8_t(sum / count);
  }
  if constexpr (P == 4)
    out[4 * std::size_t(x) + 3] = 255;
}

#if defined(__x86_64__)

// The interior bytes P .. bytes - P - 1 of a row of P-byte pixels with rows above and below, 16 at a
// time, for rows of at least 32 bytes. The column sums of 16 bytes are made in two registers of 16-bit
// lanes; the sums P bytes (one pixel) to the left and right come from the registers of the chunks beside
// by byte alignment (by 16 - 2P and 2P bytes), so no sum goes through memory. Dividing by 9 is a
// multiply by 7282 keeping the high 16 bits, exact for every sum up to 9 * 255. Bytes 0 to P - 1 are
// written from a zero left neighbour and left for the caller to overwrite; the last chunk's bytes go
// the plain way. c is the row below.
template <int P>
__attribute__((target("ssse3"))) void InteriorMeans9Shuffle(const std::uint8_t* a, const std::uint8_t* b,
                                                            const std::uint8_t* c, std::uint8_t* out, std::size_t bytes)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i ninth = _mm_set1_epi16(7282);
  const auto columnSums = [&](std::size_t j, __m128i& low, __m128i& high) {
    const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
    const __m128i rc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + j));
    low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero)),
                        _mm_unpacklo_epi8(rc, zero));
    high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero)),
                         _mm_unpackhi_epi8(rc, zero));
  };
  __m128i previousHigh = zero, low, high;
  columnSums(0, low, high);
  std::size_t j = 0;
  for (; j + 32 <= bytes; j += 16) {
    // The row below comes from memory (the rows above are copies at hand): asked for a page ahead, past
    // the end of the row into the next one, which is the next row's row below. A hint never faults.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(c) + j + 4096), _MM_HINT_T0);
    __m128i nextLow, nextHigh;
    columnSums(j + 16, nextLow, nextHigh);
    const __m128i sumLow = _mm_add_epi16(_mm_add_epi16(_mm_alignr_epi8(low, previousHigh, 16 - 2 * P), low),
                                         _mm_alignr_epi8(high, low, 2 * P));
    const __m128i sumHigh = _mm_add_epi16(_mm_add_epi16(_mm_alignr_epi8(high, low, 16 - 2 * P), high),
                                          _mm_alignr_epi8(nextLow, high, 2 * P));
    const __m128i means = _mm_packus_epi16(_mm_mulhi_epu16(sumLow, ninth), _mm_mulhi_epu16(sumHigh, ninth));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), Opaque<P>(means));
    previousHigh = high;
    low = nextLow;
    high = nextHigh;
  }
  for (std::size_t i = std::max<std::size_t>(j, P); i + P < bytes; ++i)
    out[i] = ColourOrOpaque<P>(
        i, unsigned(a[i - P] + a[i] + a[i + P] + b[i - P] + b[i] + b[i + P] + c[i - P] + c[i] + c[i + P]) / 9);
}

#endif

// ---- Mosaic

// Pixels first to end - 1 of a row of P-byte pixels take the colour at sample (read before any is
// written).
template <int P>
inline void FillCell(std::uint8_t* row, int first, int end, const std::uint8_t* sample)
{
  std::uint8_t* d = row + P * std::size_t(first);
  if constexpr (P == 4) {
    // One word a pixel: byte stores of the colour would not be merged.
    const std::uint32_t pixel = LoadLE32(sample) | 0xFF000000u;
    for (int x = first; x < end; ++x, d += 4)
      StoreLE32(d, pixel);
  } else {
    const std::uint8_t blue = sample[0], green = sample[1], red = sample[2];
    for (int x = first; x < end; ++x, d += 3) {
      d[0] = blue;
      d[1] = green;
      d[2] = red;
    }
  }
}

// Whole cells of Size pixels from x0 on while x0 < stop, each taking the pixel `half` to the right of
// its left edge in sampleRow (a row other than row). Returns the first cell left. The size is fixed at
// compile time, so for the two sizes the program uses a cell costs a few stores.
template <int Size, int P>
int FillWholeCells(std::uint8_t* row, const std::uint8_t* sampleRow, int x0, int stop, int half)
{
  for (; x0 < stop; x0 += Size)
    FillCell<P>(row, x0, x0 + Size, sampleRow + P * std::size_t(x0 + half));
  return x0;
}

// ---- Mirror

void MirrorRow1(const std::uint8_t* src, std::uint8_t* dst, int width)
{
  for (int x = 0; x < width; ++x) {
    const int p = width - 1 - x;
    const unsigned bit = (src[p >> 3] >> (7 - (p & 7))) & 1u;
    const unsigned shift = unsigned(7 - (x & 7));
    std::uint8_t& d = dst[x >> 3];
    d = std::uint8_t((d & ~(1u << shift)) | (bit << shift));
  }
}

void MirrorRow4(const std::uint8_t* src, std::uint8_t* dst, int width)
{
  for (int x = 0; x < width; ++x) {
    const int p = width - 1 - x;
    const unsigned value = (p & 1) ? (src[p >> 1] & 0x0Fu) : (src[p >> 1] >> 4);
    std::uint8_t& d = dst[x >> 1];
    d = (x & 1) ? std::uint8_t((d & 0xF0u) | value) : std::uint8_t((d & 0x0Fu) | (value << 4));
  }
}

#if defined(__x86_64__)

// Five 24-bit pixels a step from column 1 on: 16 bytes holding pixels p - 4 .. p and the first byte of
// p + 1 are reversed pixel by pixel with one shuffle and stored at column x; the 16th byte stored lands
// on the next pixel, which the next step writes. Loads and stores stay inside the row's pixels (column 0
// and the last few columns are left to the caller). Returns the first column not done.
__attribute__((target("ssse3"))) int MirrorRow24Shuffle(const std::uint8_t* src, std::uint8_t* dst, int width)
{
  const __m128i reverse = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 15);
  int x = 1;
  for (; x + 6 <= width; x += 5) {
    const int p = width - 1 - x;  // the source of column x; the step reads pixels p - 4 .. p
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * std::size_t(p - 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * std::size_t(x)), _mm_shuffle_epi8(pixels, reverse));
  }
  return x;
}

#endif

// 24-bit pixels moved with 4-byte loads and stores: each store also writes the first byte of the next
// pixel, which the next step overwrites. The first and last pixels take 3-byte copies, so nothing is
// read or written outside the row's pixels.
void MirrorRow24(const std::uint8_t* src, std::uint8_t* dst, int width)
{
  const std::size_t last = std::size_t(width) - 1;
  std::memcpy(dst, src + 3 * last, 3);
  if (width == 1)
    return;
  std::size_t first = 1;
#if defined(__x86_64__)
  if (HasByteShuffles())
    first = std::size_t(MirrorRow24Shuffle(src, dst, width));
#endif
  const std::uint8_t* s = src + 3 * (last - first);
  std::uint8_t* d = dst + 3 * first;
  for (std::size_t x = first; x < last; ++x, s -= 3, d += 3) {
    std::uint32_t pixel;
    std::memcpy(&pixel, s, 4);
    std::memcpy(d, &pixel, 4);
  }
  std::memcpy(dst + 3 * last, src, 3);
}

// Pixels of Size bytes moved as whole units.
template <std::size_t Size>
void MirrorRowBytes(const std::uint8_t* src, std::uint8_t* dst, int width)
{
  const std::uint8_t* s = src + (std::size_t(width) - 1) * Size;
  for (int x = 0; x < width; ++x, s -= Size, dst += Size)
    std::memcpy(dst, s, Size);
}

// Blur goes in place, in blocks of this many rows: each block needs the unblurred rows just above and
// below it, which are saved before any block starts.
constexpr int kBlurBlockRows = 64;

// One output row of P-byte pixels from the unblurred rows above, at and below it (above or below
// nullptr at the picture's edge); out may be the memory `at` came from only when `at` is a copy.
template <int P>
void BlurRow(const std::uint8_t* above, const std::uint8_t* at, const std::uint8_t* below, std::uint8_t* out, int width,
             std::uint16_t* sums)
{
  const std::size_t bytes = P * std::size_t(width);
  const std::uint8_t* rows[3];
  int nr = 0;
  if (above != nullptr)
    rows[nr++] = above;
  rows[nr++] = at;
  if (below != nullptr)
    rows[nr++] = below;
  bool interiorDone = false;
#if defined(__x86_64__)
  if (nr == 3 && bytes >= 32 && HasByteShuffles()) {
    InteriorMeans9Shuffle<P>(rows[0], rows[1], rows[2], out, bytes);
    interiorDone = true;
  }
#endif
  if (!interiorDone) {
    // The column sums hold the rows' share of every mean.
    ColumnSums(rows, nr, bytes, sums);
    switch (nr) {
    case 3: InteriorMeans<9, P>(sums, out, bytes); break;
    case 2: InteriorMeans<6, P>(sums, out, bytes); break;
    default: InteriorMeans<3, P>(sums, out, bytes); break;
    }
  }
  // Left and right columns lack a neighbour (a picture one pixel wide lacks both).
  EdgeMean<P>(rows, nr, out, 0, 0, std::min(1, width - 1));
  if (width > 1)
    EdgeMean<P>(rows, nr, out, width - 1, width - 2, width - 1);
}

// Rows first to end - 1 of Blur, in place. Every row is read before it is written: the row being
// written was copied first, and the row below it is still unblurred, or saved when it belongs to the
// next block. savedAbove / savedBelow: the unblurred rows first - 1 and end, or nullptr at the edges.
template <int P>
void BlurBlock(const TRows& rows, int width, int first, int end, const std::uint8_t* savedAbove,
               const std::uint8_t* savedBelow, TRowProgress* progress)
{
  const std::size_t bytes = P * std::size_t(width);
  std::vector<std::uint16_t> sums(bytes);
  std::vector<std::uint8_t> previous(bytes), current(bytes);
  const std::uint8_t* above = savedAbove;
  for (int y = first; y < end; ++y) {
    std::memcpy(current.data(), rows[std::size_t(y)], bytes);
    const std::uint8_t* below = y + 1 < end ? rows[std::size_t(y + 1)] : savedBelow;
    BlurRow<P>(above, current.data(), below, rows[std::size_t(y)], width, sums.data());
    std::swap(previous, current);
    above = previous.data();
    AddRowsDone(progress, 1);
  }
}

// The cells whose top row is y0. The cells of one row of cells share their rows: the top row is
// written from the samples, then copied into the other rows. The samples lie in row y0 + half or, for
// cells whose sample point falls outside, in the top row at the cell's own left edge; each is read
// before its cell is written and no later cell reads a byte an earlier cell wrote, so cells never see
// each other.
template <int P>
void MosaicCellRow(const TRows& rows, int width, int size, int y0, TRowProgress* progress)
{
  const int height = int(rows.size());
  const int half = size / 2;
  const int yEnd = std::min(height, y0 + size);
  std::uint8_t* top = rows[std::size_t(y0)];
  int x0 = 0;
  if (y0 + half < height) {
    // Cells whose sample point (x0 + half, y0 + half) lies inside the picture.
    const std::uint8_t* sampleRow = rows[std::size_t(y0 + half)];
    const int wholeEnd = width - size + 1;
    if (size == 2)
      x0 = FillWholeCells<2, P>(top, sampleRow, x0, wholeEnd, half);
    else if (size == 4)
      x0 = FillWholeCells<4, P>(top, sampleRow, x0, wholeEnd, half);
    for (; x0 + half < width; x0 += size)
      FillCell<P>(top, x0, std::min(width, x0 + size), sampleRow + P * std::size_t(x0 + half));
  }
  // The rest take their top-left pixel.
  for (; x0 < width; x0 += size)
    FillCell<P>(top, x0, std::min(width, x0 + size), top + P * std::size_t(x0));
  for (int y = y0 + 1; y < yEnd; ++y)
    std::memcpy(rows[std::size_t(y)], top, P * std::size_t(width));
  AddRowsDone(progress, yEnd - y0);
}

// Row is mirrored from a scratch copy into itself: the bytes come out as they would in a new zeroed
// bitmap (bits and bytes past the last pixel zero), while the picture's memory is read and written
// once, as a plain row reversal would. Rows of whole-byte pixels have only their padding cleared;
// 1- and 4-bit rows are cleared whole, since their pixels are merged into bytes.
void MirrorRow(std::uint8_t* row, std::uint8_t* scratch, std::size_t rowBytes, int width, int bits)
{
  std::memcpy(scratch, row, rowBytes);
  const std::size_t pixelBytes = bits >= 8 ? std::size_t(width) * std::size_t(bits / 8) : 0;
  std::memset(row + pixelBytes, 0, rowBytes - pixelBytes);
  switch (bits) {
  case 1: MirrorRow1(scratch, row, width); break;
  case 4: MirrorRow4(scratch, row, width); break;
  case 8: MirrorRowBytes<1>(scratch, row, width); break;
  case 16: MirrorRowBytes<2>(scratch, row, width); break;
  case 24: MirrorRow24(scratch, row, width); break;
  case 32: MirrorRowBytes<4>(scratch, row, width); break;
  default: break;
  }
}

}  // namespace

void GrayScaleRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress)
{
  const TGreyTables tables;
  WithPixelBytes(pixelBytes, [&](auto p) {
    constexpr int P = decltype(p)::value;
    ParallelRows(int(rows.size()), P * std::size_t(width), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        GreyRow<false, P>(rows[std::size_t(y)], width, tables, tables.Blue, tables.Blue);  // no sepia tables read
        AddRowsDone(progress, 1);
      }
    });
  });
}

void SepiaRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress)
{
  const TGreyTables tables;
  const TTable sepiaBlue = WeightTable(619);
  const TTable sepiaGreen = WeightTable(853);
  WithPixelBytes(pixelBytes, [&](auto p) {
    constexpr int P = decltype(p)::value;
    ParallelRows(int(rows.size()), P * std::size_t(width), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        GreyRow<true, P>(rows[std::size_t(y)], width, tables, sepiaBlue, sepiaGreen);
        AddRowsDone(progress, 1);
      }
    });
  });
}

void NegativeRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress)
{
  WithPixelBytes(pixelBytes, [&](auto p) {
    constexpr int P = decltype(p)::value;
    ParallelRows(int(rows.size()), P * std::size_t(width), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        InvertRow<P>(rows[std::size_t(y)], width);
        AddRowsDone(progress, 1);
      }
    });
  });
}

void BlurRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress)
{
  const int height = int(rows.size());
  if (width <= 0 || height <= 0)
    return;
  WithPixelBytes(pixelBytes, [&](auto p) {
    constexpr int P = decltype(p)::value;
    const std::size_t bytes = P * std::size_t(width);
    const int blocks = (height + kBlurBlockRows - 1) / kBlurBlockRows;
    // Block b needs row b * kBlurBlockRows - 1 above it and row (b + 1) * kBlurBlockRows below it as they
    // were: the rows on both sides of every border between blocks, saved before any block starts.
    std::vector<std::uint8_t> borders(std::size_t(std::max(blocks - 1, 0)) * 2 * bytes);
    for (int b = 1; b < blocks; ++b) {
      const int y = b * kBlurBlockRows;
      std::memcpy(&borders[std::size_t(b - 1) * 2 * bytes], rows[std::size_t(y - 1)], bytes);
      std::memcpy(&borders[(std::size_t(b - 1) * 2 + 1) * bytes], rows[std::size_t(y)], bytes);
    }
    ParallelFor(blocks, 2 * bytes * kBlurBlockRows, [&](int firstBlock, int endBlock) {
      for (int b = firstBlock; b < endBlock; ++b) {
        const int first = b * kBlurBlockRows, end = std::min(height, first + kBlurBlockRows);
        const std::uint8_t* above = b > 0 ? &borders[std::size_t(b - 1) * 2 * bytes] : nullptr;
        const std::uint8_t* below = b + 1 < blocks ? &borders[(std::size_t(b) * 2 + 1) * bytes] : nullptr;
        BlurBlock<P>(rows, width, first, end, above, below, progress);
      }
    });
  });
}

void MosaicRows(const TRows& rows, int width, int size, int pixelBytes, TRowProgress* progress)
{
  const int height = int(rows.size());
  if (width <= 0 || height <= 0 || size < 1)
    return;
  // Bands are whole rows of cells, so no cell spans two bands.
  const int cellRows = (height + size - 1) / size;
  WithPixelBytes(pixelBytes, [&](auto p) {
    constexpr int P = decltype(p)::value;
    ParallelFor(cellRows, P * std::size_t(width) * std::size_t(size), [&](int first, int end) {
      for (int cellRow = first; cellRow < end; ++cellRow)
        MosaicCellRow<P>(rows, width, size, cellRow * size, progress);
    });
  });
}

void MirrorRows(const TRows& rows, std::size_t rowBytes, int width, int bits, TRowProgress* progress)
{
  if (width <= 0)
    return;
  ParallelRows(int(rows.size()), rowBytes, [&](int first, int end) {
    std::vector<std::uint8_t> scratch(rowBytes);
    for (int y = first; y < end; ++y) {
      MirrorRow(rows[std::size_t(y)], scratch.data(), rowBytes, width, bits);
      AddRowsDone(progress, 1);
    }
  });
}

}  // namespace EffectKernels
