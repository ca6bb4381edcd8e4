/*
 * Implements the in-memory bitmap and the canvas that draws on it. Bitmaps hold their picture
 * through a shared pointer: Assign shares it, and UniqueImage makes a private copy before pixels
 * or palette are changed in place. Conversions and stretched drawing go through rows of blue,
 * green, red, 255 pixels, so each format needs one reader and one writer; a few common conversions
 * take a shorter path. Storing into an indexed format picks the nearest palette entry. Setters and
 * drawing methods finish by reporting the change through Changed.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/BmpCodec.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

// Gives the storage size of a pixel, not its colour depth: 15-bit pixels take 16 bits, and
// pfDevice counts as the 32 bits it is stored in. pfCustom has no size, and TBitmapImage::Create
// refuses it before using the result.
int BitsPerPixelOf(TPixelFormat format)
{
  switch (format) {
  case pf1bit: return 1;
  case pf4bit: return 4;
  case pf8bit: return 8;
  case pf15bit:
  case pf16bit: return 16;
  case pf24bit: return 24;
  case pfDevice:
  case pf32bit: return 32;
  case pfCustom: return 0;
  }
  return 0;
}

namespace {

bool IsIndexed(TPixelFormat format)
{
  return format == pf1bit || format == pf4bit || format == pf8bit;
}

// The palette a picture gets when it becomes `format` (1, 4 or 8 bits): its own when it has one that
// fits, otherwise the standard one for the depth.
TPalette PaletteFor(TPixelFormat format, const TPalette& own)
{
  // For pf4bit the capacity is 16: a palette of 10 entries is kept, one of 20 gives way to the
  // standard 16 colours.
  const int capacity = 1 << BitsPerPixelOf(format);
  if (!own.IsEmpty() && own.Count() <= capacity)
    return own;
  switch (format) {
  case pf1bit: return MonochromePalette();
  case pf4bit: return StandardPalette16();
  default: return HalftonePalette();
  }
}

// Index i of a packed row of 1, 4 or 8 bits.
inline int IndexAt(const std::uint8_t* row, int x, int bits)
{
  // The leftmost pixel sits in the highest bits of a byte. At 1 bit, x = 10 is in byte 1 and is
  // shifted down by 5; at 4 bits, x = 3 is the low half of byte 1.
  switch (bits) {
  case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
  default: return row[x];
  }
}

// Counterpart of IndexAt. Below 8 bits the byte is read, changed and written back so that
// neighbouring pixels survive; threads may therefore share a picture by whole rows but not by
// parts of a row. Index bits that do not fit are dropped.
inline void SetIndexAt(std::uint8_t* row, int x, int bits, int index)
{
  switch (bits) {
  case 1: {
    const std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
    row[x >> 3] = (index & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
    break;
  }
  case 4:
    if (x & 1)
      row[x >> 1] = std::uint8_t((row[x >> 1] & 0xF0) | (index & 0x0F));
    else
      row[x >> 1] = std::uint8_t((row[x >> 1] & 0x0F) | ((index & 0x0F) << 4));
    break;
  default: row[x] = std::uint8_t(index); break;
  }
}

// Repeats the top bits in the freed low bits so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248. 16 becomes 128 | 4 = 132.
inline std::uint8_t Expand5(unsigned v)
{
  return std::uint8_t((v << 3) | (v >> 2));
}
// The same for six bits: 63 becomes 252 | 3 = 255.
inline std::uint8_t Expand6(unsigned v)
{
  return std::uint8_t((v << 2) | (v >> 4));
}

// Palette as B,G,R,255 quads for indices 0..255 (black past the palette's end).
std::array<std::uint32_t, 256> PaletteQuads(const TPalette& palette)
{
  std::array<std::uint32_t, 256> quads{};
  // Filling all 256 entries first means that any index a row can hold finds an opaque colour, so
  // the readers need no range check.
  quads.fill(0xFF000000u);
  for (int i = 0; i < std::min(palette.Count(), 256); ++i) {
    const TPaletteEntry& e = palette[i];
    // Blue is the lowest byte, so copying the number into memory on a little-endian machine yields
    // blue, green, red, 255.
    quads[std::size_t(i)] =
        std::uint32_t(e.peBlue) | (std::uint32_t(e.peGreen) << 8) | (std::uint32_t(e.peRed) << 16) | 0xFF000000u;
  }
  return quads;
}

// Expands row y to 4 bytes per pixel; dest must hold 4 * Width bytes. The caller passes the colour
// table in, so a loop over many rows builds it once. The fourth byte comes out as 255 whatever the
// image stores there.
void ReadRowWithQuads(const TBitmapImage& image, int y, std::uint8_t* dest, const std::array<std::uint32_t, 256>& quads)
{
  const std::uint8_t* row = image.Row(y);
  const int w = image.Width;
  switch (image.Format) {
  case pf1bit:
  case pf4bit:
  case pf8bit: {
    const int bits = BitsPerPixelOf(image.Format);
    for (int x = 0; x < w; ++x)
      std::memcpy(dest + 4 * x, &quads[std::size_t(IndexAt(row, x, bits))], 4);
    break;
  }
  case pf15bit:
    for (int x = 0; x < w; ++x) {
      // Pixels of 16 bits are stored low byte first, with blue in the lowest bits and red in the
      // highest.
      const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      dest[4 * x] = Expand5(v & 31);
      dest[4 * x + 1] = Expand5((v >> 5) & 31);
      dest[4 * x + 2] = Expand5((v >> 10) & 31);
      dest[4 * x + 3] = 255;
    }
    break;
  case pf16bit:
    for (int x = 0; x < w; ++x) {
      const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      dest[4 * x] = Expand5(v & 31);
      // Here green has six bits, which moves red up to bit 11.
      dest[4 * x + 1] = Expand6((v >> 5) & 63);
      dest[4 * x + 2] = Expand5((v >> 11) & 31);
      dest[4 * x + 3] = 255;
    }
    break;
  case pf24bit:
    for (int x = 0; x < w; ++x) {
      dest[4 * x] = row[3 * x];
      dest[4 * x + 1] = row[3 * x + 1];
      dest[4 * x + 2] = row[3 * x + 2];
      dest[4 * x + 3] = 255;
    }
    break;
  default:
    for (int x = 0; x < w; ++x) {
      dest[4 * x] = row[4 * x];
      dest[4 * x + 1] = row[4 * x + 1];
      dest[4 * x + 2] = row[4 * x + 2];
      dest[4 * x + 3] = 255;
    }
    break;
  }
}

// Writes w B,G,R,X pixels into row y of image; indexed formats take the nearest palette entry.
void WriteRowBGRA(TBitmapImage& image, int y, const std::uint8_t* src, int x0, int w, TNearestColorCache* cache)
{
  // x0 shifts the destination only: src begins with the first pixel to write. Nothing is clipped,
  // so x0 + w must not exceed the image width. cache must be built on this image's palette for
  // indexed formats and may be null for the others.
  std::uint8_t* row = image.Row(y);
  switch (image.Format) {
  case pf1bit:
  case pf4bit:
  case pf8bit: {
    const int bits = BitsPerPixelOf(image.Format);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = src + 4 * x;
      SetIndexAt(row, x0 + x, bits, cache->Lookup(p[2], p[1], p[0]));
    }
    break;
  }
  case pf15bit:
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = src + 4 * x;
      // The low three bits of each channel are cut off, not rounded. Read back through Expand5,
      // 200 is stored as 25 and returns as 206.
      const unsigned v = (p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10);
      row[2 * (x0 + x)] = std::uint8_t(v);
      row[2 * (x0 + x) + 1] = std::uint8_t(v >> 8);
    }
    break;
  case pf16bit:
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = src + 4 * x;
      // Green keeps one bit more than the other two; white packs to 31 | 63 << 5 | 31 << 11 =
      // 0xFFFF.
      const unsigned v = (p[0] >> 3) | ((p[1] >> 2) << 5) | ((p[2] >> 3) << 11);
      row[2 * (x0 + x)] = std::uint8_t(v);
      row[2 * (x0 + x) + 1] = std::uint8_t(v >> 8);
    }
    break;
  case pf24bit:
    for (int x = 0; x < w; ++x) {
      row[3 * (x0 + x)] = src[4 * x];
      row[3 * (x0 + x) + 1] = src[4 * x + 1];
      row[3 * (x0 + x) + 2] = src[4 * x + 2];
    }
    break;
  default:
    for (int x = 0; x < w; ++x) {
      row[4 * (x0 + x)] = src[4 * x];
      row[4 * (x0 + x) + 1] = src[4 * x + 1];
      row[4 * (x0 + x) + 2] = src[4 * x + 2];
      row[4 * (x0 + x) + 3] = 255;
    }
    break;
  }
}

// The indices of a row of sourceBits per pixel written at destBits per pixel (high bits dropped).
void RepackIndices(const std::uint8_t* source, int sourceBits, std::uint8_t* dest, int destBits, int width)
{
  // Moving from 8 to 4 bits, index 18 keeps its low four bits and becomes 2. ConvertImage comes
  // here when both pictures have equal palettes.
  for (int x = 0; x < width; ++x)
    SetIndexAt(dest, x, destBits, IndexAt(source, x, sourceBits) & ((1 << destBits) - 1));
}

std::shared_ptr<TBitmapImage> CopyImage(const TBitmapImage& source)
{
  // Every byte is copied, so the copy is made without the opaque fill.
  auto copy = TBitmapImage::Create(source.Width, source.Height, source.Format, source.Palette, /*opaque=*/false);
  // An image without pixel memory has no row to point at, so nothing is copied. Rows lie one
  // stride apart, which lets a band be copied in one piece. The per-row cost is twice the stride,
  // for reading and writing.
  if (source.Pixels.Size() > 0)
    ParallelRows(source.Height, 2 * source.Stride, [&](int first, int end) {
      std::memcpy(copy->Row(first), source.Row(first), std::size_t(end - first) * source.Stride);
    });
  return copy;
}

// The picture converted to format, a new image. Rows go in bands over the thread pool; every band has
// its own row buffer and colour lookup, whose answers do not depend on what it looked up before.
std::shared_ptr<TBitmapImage> ConvertImage(const TBitmapImage& source, TPixelFormat format)
{
  const int w = source.Width, h = source.Height;
  // Formats without indices still carry the old palette along. A palette picture turned into 24
  // bits and later back into 8 therefore gets its own colours again, as PaletteFor prefers them.
  const TPalette palette = IsIndexed(format) ? PaletteFor(format, source.Palette) : source.Palette;
  // Every path below writes each pixel whole (a 32-bit pixel with its fourth byte 255), so a 32-bit
  // result is made without the opaque fill.
  auto result = TBitmapImage::Create(w, h, format, palette, /*opaque=*/false);
  // An empty picture still takes on the new format and palette; there are just no rows to convert.
  if (w == 0 || h == 0)
    return result;
  TBitmapImage& dest = *result;
  const std::size_t bytesPerRow = source.Stride + dest.Stride;

  // Indexed to indexed with the same colour table: the indices are repacked unchanged.
  if (IsIndexed(source.Format) && IsIndexed(format) && palette == source.Palette) {
    const int sb = BitsPerPixelOf(source.Format), db = BitsPerPixelOf(format);
    ParallelRows(h, bytesPerRow, [&](int first, int end) {
      for (int y = first; y < end; ++y)
        RepackIndices(source.Row(y), sb, dest.Row(y), db, w);
    });
    return result;
  }
  // The two direct conversions between 24 and 32 bits skip the intermediate row, since the colour
  // bytes need no change.
  if (source.Format == pf24bit && format == pf32bit) {
    ParallelRows(h, bytesPerRow, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        WidenRow24To32(source.Row(y), dest.Row(y), w);
      }
    });
    return result;
  }
  if (source.Format == pf32bit && format == pf24bit) {
    ParallelRows(h, bytesPerRow, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        NarrowRow32To24(source.Row(y), dest.Row(y), w);
      }
    });
    return result;
  }
  // All remaining pairs of formats go through a 4-byte row. The colour table is built once and the
  // bands only read it.
  const auto quads = PaletteQuads(source.Palette);
  ParallelRows(h, bytesPerRow, [&](int first, int end) {
    // Both are created inside the band because rows of several bands are converted at the same
    // time, and a shared buffer or cache would be overwritten by another thread.
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    std::unique_ptr<TNearestColorCache> cache;
    if (IsIndexed(format))
      cache = std::make_unique<TNearestColorCache>(dest.Palette);
    for (int y = first; y < end; ++y) {
      ReadRowWithQuads(source, y, row.data(), quads);
      WriteRowBGRA(dest, y, row.data(), 0, w, cache.get());
    }
  });
  return result;
}

// Reads one pixel straight from its row without checking the position, so callers have to stay
// inside the picture. The row holds blue first, hence the reversed order in the RGB calls.
TColor ReadPixel(const TBitmapImage& image, int x, int y)
{
  const std::uint8_t* row = image.Row(y);
  switch (image.Format) {
  case pf1bit:
  case pf4bit:
  case pf8bit: return image.Palette.ColorOf(IndexAt(row, x, BitsPerPixelOf(image.Format)));
  case pf24bit: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  case pf32bit: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  default: {
    // Holds blue, green, red, expanded in the same way as in ReadRowWithQuads so that both readers
    // agree on a pixel's colour.
    std::uint8_t one[3];
    const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
    if (image.Format == pf15bit) {
      one[0] = Expand5(v & 31), one[1] = Expand5((v >> 5) & 31), one[2] = Expand5((v >> 10) & 31);
    } else {
      one[0] = Expand5(v & 31), one[1] = Expand6((v >> 5) & 63), one[2] = Expand5((v >> 11) & 31);
    }
    return RGB(one[2], one[1], one[0]);
  }
  }
}

// Rectangles that do not meet give a result whose edges are crossed: 0 to 10 with 20 to 30 has
// left 20 and right 10. Blit and FillRect test for that with IsEmpty before using it.
TRect Intersect(const TRect& a, const TRect& b)
{
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

// Combines whole 32-bit pixels, so the fourth byte is combined too: inverting 255 with 255 leaves
// 0 there. Blit sets that byte again afterwards.
inline std::uint32_t ApplyRop(TCopyMode mode, std::uint32_t s, std::uint32_t d)
{
  switch (mode) {
  case cmSrcCopy: return s;
  case cmSrcPaint: return s | d;
  case cmSrcAnd: return s & d;
  case cmSrcInvert: return s ^ d;
  case cmSrcErase: return s & ~d;
  case cmNotSrcCopy: return ~s;
  case cmNotSrcErase: return ~(s | d);
  case cmMergePaint: return ~s | d;
  case cmDstInvert: return ~d;
  case cmBlackness: return 0;
  case cmWhiteness: return 0xFFFFFFFFu;
  default: return s;
  }
}

// Copies srcRect of source stretched (nearest pixel) into dstRect of dest, within clip, combining
// by mode. With a transparent colour, source pixels of that colour leave the destination unchanged.
void Blit(TBitmap& dest, const TRect& dstRect, const TBitmap& source, const TRect& srcRect, const TRect& clip,
          TCopyMode mode, bool transparent, TColor transparentColour)
{
  // Leaving on empty rectangles also keeps the divisions by dw and dh below from dividing by zero.
  if (dstRect.IsEmpty() || srcRect.IsEmpty() || source.GetEmpty() || dest.GetEmpty())
    return;
  // Clipping limits which pixels are written, while the scaling below still counts from the full
  // dstRect. A clipped drawing thus shows the same pixels in the same places as an unclipped one.
  const TRect area = Intersect(Intersect(dstRect, clip), TRect{0, 0, dest.GetWidth(), dest.GetHeight()});
  if (area.IsEmpty())
    return;
  const TBitmapImage& src = *source.GetImage();
  const auto quads = PaletteQuads(src.Palette);
  const int dw = dstRect.Width(), dh = dstRect.Height(), sw = srcRect.Width(), sh = srcRect.Height();
  // Red goes to the third byte and blue to the lowest, matching the pixels as they are loaded
  // below; pure red becomes 0xFF0000.
  const std::uint32_t key = (std::uint32_t(GetRValue(transparentColour)) << 16) |
                            (std::uint32_t(GetGValue(transparentColour)) << 8) | GetBValue(transparentColour);

  // Asked for only after the early returns, so a drawing that touches nothing does not force a
  // shared picture to be copied.
  TBitmapImage& dst = dest.UniqueImage();
  const auto dstQuads = PaletteQuads(dst.Palette);
  std::unique_ptr<TNearestColorCache> cache;
  if (IsIndexed(dst.Format))
    cache = std::make_unique<TNearestColorCache>(dst.Palette);
  std::vector<std::uint8_t> srcRow(std::size_t(src.Width) * 4), dstRow(std::size_t(dst.Width) * 4);
  int loadedRow = -1;
  for (int y = area.Top; y < area.Bottom; ++y) {
    // Scales by integer division, rounding down: drawing 2 source rows onto 4, offsets 0 to 3 take
    // rows 0, 0, 1, 1. The product is formed in 64 bits so that large sizes do not overflow.
    const int sy = srcRect.Top + int(std::int64_t(y - dstRect.Top) * sh / dh);
    // srcRect may reach beyond the source. Destination pixels that would come from outside keep
    // their old value.
    if (sy < 0 || sy >= src.Height)
      continue;
    // When a picture is enlarged, several destination rows in turn use the same source row, which
    // is then expanded only once.
    if (sy != loadedRow) {
      ReadRowWithQuads(src, sy, srcRow.data(), quads);
      loadedRow = sy;
    }
    // The old destination row is needed as an operand of the copy modes, and as the value of
    // pixels that are skipped.
    ReadRowWithQuads(dst, y, dstRow.data(), dstQuads);
    for (int x = area.Left; x < area.Right; ++x) {
      const int sx = srcRect.Left + int(std::int64_t(x - dstRect.Left) * sw / dw);
      if (sx < 0 || sx >= src.Width)
        continue;
      std::uint32_t s, d;
      std::memcpy(&s, &srcRow[std::size_t(sx) * 4], 4);
      std::memcpy(&d, &dstRow[std::size_t(x) * 4], 4);
      // Only the three colour bytes are compared, because s has 255 in its fourth byte and key has
      // 0.
      if (transparent && (s & 0xFFFFFF) == key)
        continue;
      const std::uint32_t r = (ApplyRop(mode, s, d) & 0xFFFFFF) | 0xFF000000u;
      std::memcpy(&dstRow[std::size_t(x) * 4], &r, 4);
    }
    // The whole clipped span is written back, including skipped pixels, which return with the
    // colour just read.
    WriteRowBGRA(dst, y, dstRow.data() + std::size_t(area.Left) * 4, area.Left, area.Width(), cache.get());
  }
}

}  // namespace

// Tells how many palette entries are needed to cover both the palette and every index in the
// pixels. An 8-bit picture with 4 entries and a pixel of index 9 gives 10; formats without indices
// give 0.
int CoveredPaletteCount(const TBitmapImage& image)
{
  if (!IsIndexed(image.Format))
    return 0;
  const int bits = BitsPerPixelOf(image.Format);
  const int capacity = 1 << bits;
  const int own = std::min(image.Palette.Count(), capacity);
  int highest = own - 1;
  // Only a palette shorter than the format allows can miss an index; the pixels say which they use.
  for (int y = 0; y < image.Height && highest < capacity - 1; ++y) {
    const std::uint8_t* row = image.Row(y);
    if (bits == 8) {
      // An 8-bit row is one index per byte, so its maximum is found directly. Width 0 is left out
      // because there would be no element to read.
      if (image.Width > 0)
        highest = std::max(highest, int(*std::max_element(row, row + image.Width)));
    } else {
      for (int x = 0; x < image.Width; ++x)
        highest = std::max(highest, IndexAt(row, x, bits));
    }
  }
  return highest + 1;
}

// Builds the colour table anew on each call, which suits single rows; loops in this file build it
// once and use ReadRowWithQuads.
void ReadRowBGRA(const TBitmapImage& image, int y, std::uint8_t* dest)
{
  ReadRowWithQuads(image, y, dest, PaletteQuads(image.Palette));
}

std::shared_ptr<TBitmapImage> TBitmapImage::Create(int width, int height, TPixelFormat format, TPalette palette,
                                                   bool opaque, TPixelContent content)
{
  // Device pictures have no layout of their own here: they are stored with 32 bits, and TBitmap
  // remembers the difference in its handle type.
  if (format == pfDevice)
    format = pf32bit;
  if (format == pfCustom)
    throw EInvalidGraphic(PlatformText::SInvalidPixelFormat);
  const int bits = BitsPerPixelOf(format);
  // The size is checked before the stride and the buffer size are computed from it.
  CheckPictureSize(width, height, bits);
  auto image = std::make_shared<TBitmapImage>();
  image->Width = width;
  image->Height = height;
  image->Format = format;
  image->Palette = std::move(palette);
  image->Stride = std::size_t(RowBytes(width, bits));
  image->Pixels = TPixelBuffer(image->Stride * std::size_t(height), content);
  // Zeroed memory would leave the fourth byte of each pixel at 0, so it is set to 255. Callers
  // that write whole pixels themselves pass opaque as false and save this pass over the picture.
  if (format == pf32bit && opaque && content == pcZero) {
    TBitmapImage& fill = *image;
    ParallelRows(height, fill.Stride, [&](int first, int end) {
      for (int y = first; y < end; ++y)
        MakeRowOpaque(fill.Row(y), width);
    });
  }
  return image;
}

// ---- TCanvas

TColor TCanvas::GetPixel(int x, int y) const
{
  // Positions outside the picture are answered with clOutside, not an error. The clip rectangle
  // plays no part in reading.
  if (FOwner->GetEmpty() || x < 0 || y < 0 || x >= FOwner->GetWidth() || y >= FOwner->GetHeight())
    return clOutside;
  return ReadPixel(*FOwner->GetImage(), x, y);
}

void TCanvas::SetPixel(int x, int y, TColor colour)
{
  // GetClipRect is already cut to the bitmap, so this one test guards the memory access as well,
  // and a pixel outside does not cause a copy or a change report.
  const TRect clip = GetClipRect();
  if (x < clip.Left || y < clip.Top || x >= clip.Right || y >= clip.Bottom)
    return;
  TBitmapImage& image = FOwner->UniqueImage();
  std::uint8_t bgra[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 255};
  // The nearest-colour cache lasts for this call only. On an indexed bitmap, FillRect does the
  // same for a whole area with a single cache.
  std::unique_ptr<TNearestColorCache> cache;
  if (IsIndexed(image.Format))
    cache = std::make_unique<TNearestColorCache>(image.Palette);
  if (image.Format == pf15bit || image.Format == pf16bit || IsIndexed(image.Format) || image.Format == pf24bit ||
      image.Format == pf32bit)
    WriteRowBGRA(image, y, bgra, x, 1, cache.get());
  FOwner->Changed(FOwner);
  if (OnChange)
    OnChange(this);
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
  if (graphic == nullptr || graphic->GetEmpty())
    return;
  // The graphic draws itself at its natural size and is responsible for reporting the change to
  // the canvas's bitmap.
  graphic->Draw(*this, TRect{x, y, x + graphic->GetWidth(), y + graphic->GetHeight()});
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
  if (graphic == nullptr || graphic->GetEmpty())
    return;
  graphic->Draw(*this, rect);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& src)
{
  // Uses this canvas's clip and copy mode, and no colour is treated as transparent. The change is
  // reported even when clipping left nothing to draw.
  Blit(*FOwner, dest, source.Owner(), src, GetClipRect(), CopyMode, false, 0);
  FOwner->Changed(FOwner);
  if (OnChange)
    OnChange(this);
}

void TCanvas::FillRect(const TRect& rect)
{
  if (Brush.Style == bsClear || FOwner->GetEmpty())
    return;
  // Cut to the bitmap before the row buffer is sized from its width; a rectangle that misses the
  // bitmap ends here without a change report.
  const TRect area = Intersect(Intersect(rect, GetClipRect()), TRect{0, 0, FOwner->GetWidth(), FOwner->GetHeight()});
  if (area.IsEmpty())
    return;
  TBitmapImage& image = FOwner->UniqueImage();
  std::unique_ptr<TNearestColorCache> cache;
  if (IsIndexed(image.Format))
    cache = std::make_unique<TNearestColorCache>(image.Palette);
  // The brush colour is laid out once as a row, which is then stored into each line of the area.
  std::vector<std::uint8_t> row(std::size_t(area.Width()) * 4);
  for (int x = 0; x < area.Width(); ++x) {
    row[4 * std::size_t(x)] = GetBValue(Brush.Color);
    row[4 * std::size_t(x) + 1] = GetGValue(Brush.Color);
    row[4 * std::size_t(x) + 2] = GetRValue(Brush.Color);
    row[4 * std::size_t(x) + 3] = 255;
  }
  for (int y = area.Top; y < area.Bottom; ++y)
    WriteRowBGRA(image, y, row.data(), area.Left, area.Width(), cache.get());
  FOwner->Changed(FOwner);
  if (OnChange)
    OnChange(this);
}

TRect TCanvas::GetClipRect() const
{
  // Worked out from the current size on each call, so a clip set before the bitmap shrank cannot
  // reach outside it. Without a clip the whole bitmap counts.
  const TRect whole{0, 0, FOwner->GetWidth(), FOwner->GetHeight()};
  return FClipSet ? Intersect(FClip, whole) : whole;
}

void TCanvas::SetClipRect(const TRect& rect)
{
  // Stored as given; GetClipRect does the cutting when it is read.
  FClip = rect;
  FClipSet = true;
}

// ---- TBitmap

TBitmap::TBitmap() : FImage(TBitmapImage::Create(0, 0, pf32bit)) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : TBitmap()
{
  // The format is set while the bitmap is still 0 by 0, so no pixels are converted and SetSize
  // allocates them directly in the final format.
  if (format != pfDevice)
    SetPixelFormat(format);
  SetSize(width, height);
}

TBitmap::~TBitmap() = default;

int TBitmap::GetWidth() const
{
  return FImage->Width;
}
int TBitmap::GetHeight() const
{
  return FImage->Height;
}
void TBitmap::SetWidth(int value)
{
  SetSize(value, GetHeight());
}
void TBitmap::SetHeight(int value)
{
  SetSize(GetWidth(), value);
}
bool TBitmap::GetEmpty() const
{
  return FImage->Width == 0 || FImage->Height == 0;
}

void TBitmap::SetSize(int width, int height)
{
  // Negative sizes count as 0. An unchanged size returns without allocating and without a change
  // report.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == GetWidth() && height == GetHeight())
    return;
  // The old image stays alive through FImage until the new one replaces it at the end. As the copy
  // goes into a new image, bitmaps sharing the old one keep their size.
  const TBitmapImage& old = *FImage;
  auto image = TBitmapImage::Create(width, height, old.Format, old.Palette);
  const int rows = std::min(height, old.Height);
  // Copies whole bytes of the columns both pictures have, limited by the smaller stride so that
  // neither row is overrun.
  const std::size_t bytes =
      std::min<std::size_t>(std::size_t(RowBytes(std::min(width, old.Width), BitsPerPixelOf(old.Format))),
                            std::min(image->Stride, old.Stride));
  // A picture with no columns has no pixel memory at all: nothing to copy.
  for (int y = 0; bytes > 0 && y < rows; ++y)
    std::memcpy(image->Row(y), old.Row(y), bytes);
  if (old.Format == pf32bit) {
    // Bytes of the padded last pixel group may have been copied over new pixels: keep them opaque.
    for (int y = 0; y < rows; ++y)
      for (int x = old.Width; x < width; ++x)
        image->Row(y)[4 * x + 3] = 255;
  }
  FImage = std::move(image);
  Changed(this);
}

TPixelFormat TBitmap::GetPixelFormat() const
{
  // A device bitmap reports pfDevice although it is stored with 32 bits. For that reason setting
  // pf32bit on it is not a no-op in SetPixelFormat: the pixels stay and the handle type becomes
  // bmDIB.
  return FHandleType == bmDDB ? pfDevice : FImage->Format;
}

void TBitmap::Convert(TPixelFormat target)
{
  // ConvertImage returns a new image, so other bitmaps sharing the old one are unaffected.
  // Reporting the change is left to the callers.
  if (FImage->Format != target)
    FImage = ConvertImage(*FImage, target);
}

void TBitmap::SetPixelFormat(TPixelFormat value)
{
  if (value == pfCustom)
    throw EInvalidGraphic(PlatformText::SInvalidPixelFormat);
  if (value == GetPixelFormat())
    return;
  if (value == pfDevice) {
    Convert(pf32bit);
    FHandleType = bmDDB;
  } else {
    Convert(value);
    FHandleType = bmDIB;
  }
  Changed(this);
}

void TBitmap::SetHandleType(TBitmapHandleType value)
{
  if (value == FHandleType)
    return;
  // Device bitmaps are kept at 32 bits. Going back to bmDIB does not restore the earlier format.
  if (value == bmDDB)
    Convert(pf32bit);
  FHandleType = value;
  Changed(this);
}

int TBitmap::GetBitsPerPixel() const
{
  return BitsPerPixelOf(FImage->Format);
}

bool TBitmap::GetMonochrome() const
{
  if (FImage->Format != pf1bit)
    return false;
  // The order counts: entry 0 has to be black and entry 1 white, so an inverted palette gives
  // false.
  const TPalette& p = FImage->Palette;
  return p.Count() == 2 && p.ColorOf(0) == clBlack && p.ColorOf(1) == clWhite;
}

std::uint8_t* TBitmap::ScanLine(int row)
{
  if (row < 0 || row >= GetHeight())
    throw EInvalidGraphicOperation(PlatformText::SScanLine);
  // The caller may write through this pointer, so a shared picture is copied first. The pointer
  // holds only while this bitmap keeps the same image: resizing, converting or assigning replaces
  // it. Writes through it are not reported by Changed.
  return UniqueImage().Row(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const
{
  if (row < 0 || row >= GetHeight())
    throw EInvalidGraphicOperation(PlatformText::SScanLine);
  // Reading needs no private copy, so the row may belong to a picture shared with other bitmaps.
  return FImage->Row(row);
}

std::ptrdiff_t TBitmap::GetRowStride() const
{
  return std::ptrdiff_t(FImage->Stride);
}

TPalette TBitmap::GetPalette() const
{
  return FImage->Palette;
}

void TBitmap::SetPalette(const TPalette& palette)
{
  // The indices in the pixels stay as they are and merely show other colours. The private copy is
  // needed because the palette is part of the shared image.
  UniqueImage().Palette = palette;
  SetPaletteModified(true);
  Changed(this);
}

TColor TBitmap::GetTransparentColor() const
{
  // A fixed mode whose colour is still clDefault is treated as automatic.
  if (FTransparentMode == tmFixed && FTransparentColor != clDefault)
    return FTransparentColor;
  // Automatic: the colour of the bottom-left pixel.
  return GetEmpty() ? clBlack : ReadPixel(*FImage, 0, GetHeight() - 1);
}

void TBitmap::SetTransparentColor(TColor value)
{
  FTransparentColor = value;
  // Setting clDefault is the way back to automatic mode; any other colour fixes it.
  FTransparentMode = value == clDefault ? tmAuto : tmFixed;
  Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode value)
{
  // Automatic mode forgets the fixed colour, so switching back to tmFixed later does not revive
  // it.
  if (value == tmAuto)
    FTransparentColor = clDefault;
  FTransparentMode = value;
  Changed(this);
}

std::unique_ptr<TBitmap> TBitmap::MaskHandle()
{
  auto mask = std::make_unique<TBitmap>();
  // Setting the format before the size means an empty picture is converted, as in the sized
  // constructor.
  mask->SetPixelFormat(pf1bit);
  mask->SetSize(GetWidth(), GetHeight());
  // ReadPixel returns plain red, green and blue, so higher bits of the key are removed before
  // comparing. Pixels of that colour get index 1 in the mask and the others are not written.
  const TColor key = GetTransparentColor() & 0xFFFFFF;
  TBitmapImage& m = mask->UniqueImage();
  for (int y = 0; y < GetHeight(); ++y)
    for (int x = 0; x < GetWidth(); ++x)
      if (ReadPixel(*FImage, x, y) == key)
        SetIndexAt(m.Row(y), x, 1, 1);
  return mask;
}

void TBitmap::Assign(TPersistent* source)
{
  if (source == nullptr) {
    // Assigning null empties the picture and drops its palette, but keeps the pixel format and the
    // transparency settings.
    FImage = TBitmapImage::Create(0, 0, FImage->Format, {});
    Changed(this);
    return;
  }
  if (auto* other = dynamic_cast<TBitmap*>(source)) {
    if (other == this)
      return;
    // Only the pointer is copied, whatever the picture's size. The first of the two bitmaps to
    // write makes its own copy in UniqueImage.
    FImage = other->FImage;
    FHandleType = other->FHandleType;
    FTransparent = other->FTransparent;
    FTransparentColor = other->FTransparentColor;
    FTransparentMode = other->FTransparentMode;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TBitmap::AssignTo(TPersistent* dest)
{
  TGraphic::AssignTo(dest);
}

void TBitmap::LoadFromStream(TStream& stream)
{
  TProgressSteps steps(*this, 0);  // the height is known once the header is read
  steps.Start();
  // The picture is read into a local image first, so if reading throws, the bitmap still has its
  // old content.
  auto image = ReadBMP(stream, [&](int rows, int height) {
    steps.SetTotal(height);
    steps.Step(rows);
  });
  SetImage(std::move(image), bmDIB);
  steps.End();
}

void TBitmap::SaveToStream(TStream& stream)
{
  TProgressSteps steps(*this, FImage->Height);
  steps.Start();
  WriteBMP(stream, *FImage, [&](int rows) { steps.Step(rows); });
  steps.End();
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
  // The whole bitmap is stretched into rect under the canvas's clip and copy mode. The transparent
  // colour is passed in any case but takes effect only when GetTransparent is true.
  Blit(canvas.Owner(), rect, *this, TRect{0, 0, GetWidth(), GetHeight()}, canvas.GetClipRect(), canvas.CopyMode,
       GetTransparent(), GetTransparentColor());
  // The changed bitmap is the one that owns the canvas, not the one being drawn.
  canvas.Owner().Changed(&canvas.Owner());
}

void TBitmap::SetImage(std::shared_ptr<TBitmapImage> image, TBitmapHandleType handleType)
{
  // The image is adopted without copying, so the caller may go on sharing it; it must not be null.
  // For a device bitmap any other format is converted to 32 bits.
  FImage = std::move(image);
  FHandleType = handleType;
  if (handleType == bmDDB && FImage->Format != pf32bit)
    FImage = ConvertImage(*FImage, pf32bit);
  Changed(this);
}

TBitmapImage& TBitmap::UniqueImage()
{
  // Has to be called before each in-place change, since another bitmap may have started sharing
  // the image since the last one. The returned reference is good until FImage is replaced.
  if (FImage.use_count() > 1)
    FImage = CopyImage(*FImage);
  return *FImage;
}
