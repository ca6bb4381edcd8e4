// The BMP file codec. The reader takes the OS/2 1.x header (12 bytes), the OS/2 2.x header (16 to 64
// bytes) and the Windows headers of 40, 52, 56, 108 and 124 bytes; 1, 4, 8, 16, 24 and 32 bits;
// RLE8, RLE4, BI_BITFIELDS and BI_ALPHABITFIELDS; bottom-up and top-down rows. Nothing the file says
// about sizes, offsets, counts or masks is trusted: every value is checked against the bytes that are
// really there before it is used.
#include "platform/BmpCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/PackedRows.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

namespace {

// Compression values of the info header.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

constexpr int kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;      // OS/2 1.x BITMAPCOREHEADER
constexpr std::uint32_t kInfoHeaderSize = 40;      // BITMAPINFOHEADER
constexpr std::uint32_t kLargestHeaderSize = 124;  // BITMAPV5HEADER

// Rows that are converted on their way in are read in rounds of about this many file bytes per thread.
constexpr std::int64_t kBmpBandBytes = std::int64_t(1) << 20;

[[noreturn]] void InvalidBitmap()
{
  throw EInvalidGraphic(PlatformText::SInvalidBitmap);
}

void Put16(std::uint8_t*& p, std::uint16_t x)
{
  StoreLE16(p, x);
  p += 2;
}
void Put32(std::uint8_t*& p, std::uint32_t x)
{
  StoreLE32(p, x);
  p += 4;
}

// One colour channel of a bit-field pixel: its mask, where it starts and how wide it is.
struct TChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;

  // The channel scaled to 8 bits: narrower channels repeat their bits downwards (a 5-bit v becomes
  // v << 3 | v >> 2), wider ones keep their top 8 bits.
  std::uint8_t Extract(std::uint32_t pixel) const
  {
    std::uint32_t v = (pixel & Mask) >> Shift;
    if (Bits >= 8)
      return std::uint8_t(v >> (Bits - 8));
    std::uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += Bits)
      out = (out << Bits) | v;
    // out now holds at least 8 bits of repeated pattern; keep the top 8.
    const int total = ((8 + Bits - 1) / Bits) * Bits;
    return std::uint8_t(out >> (total - 8));
  }
};

// A mask must be one run of set bits inside the pixel; a zero mask is allowed only where optional.
bool MakeChannel(std::uint32_t mask, int bitsPerPixel, bool optional, TChannel& channel)
{
  channel = {};
  if (mask == 0)
    return optional;
  if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0)
    return false;
  const int shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0)  // not contiguous
    return false;
  channel = {mask, shift, std::popcount(run)};
  return true;
}

// What the headers say, after checking.
struct TBmpHeader {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // always positive; TopDown tells the row order
  bool TopDown = false;
  int Bits = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint32_t ColorsUsed = 0;
  int PaletteEntrySize = 4;              // 3 in OS/2 1.x files
  std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
  bool HasMasks = false;
};

// Reads the info header and the bit-field masks that follow a 40-byte header. Leaves the stream just
// before the colour table.
TBmpHeader ReadInfoHeader(TStream& stream)
{
  std::array<std::uint8_t, kLargestHeaderSize> info{};
  stream.ReadBuffer(info.data(), 4);
  const std::uint32_t size = LoadLE32(info.data());
  const bool os2v1 = size == kCoreHeaderSize;
  // 16 to 64 bytes: the OS/2 2.x header, which may be cut short after any field (the missing ones are
  // zero). It shares its first 40 bytes with the Windows header.
  if (!os2v1 && !(size >= 16 && size <= 64) && size != 108 && size != kLargestHeaderSize)
    InvalidBitmap();
  stream.ReadBuffer(info.data() + 4, size - 4);

  TBmpHeader h;
  std::uint16_t planes = 0;
  if (os2v1) {
    h.Width = LoadLE16(info.data() + 4);
    h.Height = LoadLE16(info.data() + 6);
    planes = LoadLE16(info.data() + 8);
    h.Bits = LoadLE16(info.data() + 10);
    h.PaletteEntrySize = 3;
  } else {
    h.Width = std::int32_t(LoadLE32(info.data() + 4));
    h.Height = std::int32_t(LoadLE32(info.data() + 8));
    planes = LoadLE16(info.data() + 12);
    h.Bits = LoadLE16(info.data() + 14);
    h.Compression = LoadLE32(info.data() + 16);
    h.ColorsUsed = LoadLE32(info.data() + 32);
  }
  if (planes != 1 || h.Width <= 0 || h.Height == 0)
    InvalidBitmap();
  if (h.Height < 0) {
    h.TopDown = true;
    h.Height = -h.Height;  // 64 bits: even INT32_MIN negates safely
  }
  // OS/2 2.x gives the values 3 and 4 other meanings (Huffman 1D, RLE24), which are not read here.
  const bool os2v2 = size >= 16 && size <= 64 && size != kInfoHeaderSize && size != 52 && size != 56;
  if (os2v2 && h.Compression != BI_RGB && h.Compression != BI_RLE8 && h.Compression != BI_RLE4)
    InvalidBitmap();

  switch (h.Compression) {
  case BI_RGB:
    if (h.Bits != 1 && h.Bits != 4 && h.Bits != 8 && h.Bits != 16 && h.Bits != 24 && h.Bits != 32)
      InvalidBitmap();
    break;
  case BI_RLE8:
  case BI_RLE4:
    // Compressed rows run bottom-up by definition: a top-down RLE file is malformed.
    if (h.Bits != (h.Compression == BI_RLE8 ? 8 : 4) || h.TopDown)
      InvalidBitmap();
    break;
  case BI_BITFIELDS:
  case BI_ALPHABITFIELDS: {
    if (h.Bits != 16 && h.Bits != 32)
      InvalidBitmap();
    const int count = h.Compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (size == kInfoHeaderSize) {
      // The masks follow the 40-byte header.
      std::uint8_t masks[16];
      stream.ReadBuffer(masks, count * 4);
      for (int i = 0; i < count; ++i)
        h.Masks[std::size_t(i)] = LoadLE32(masks + 4 * i);
    } else {
      for (int i = 0; i < 4; ++i)
        if (40 + 4 * std::uint32_t(i) + 4 <= size)
          h.Masks[std::size_t(i)] = LoadLE32(info.data() + 40 + 4 * i);
      if (count == 3 && size < 56)
        h.Masks[3] = 0;
    }
    h.HasMasks = true;
    break;
  }
  default: InvalidBitmap();  // JPEG or PNG inside a BMP, or unknown
  }
  // A V4/V5 header holds masks whatever the compression, but they describe the pixels of bit-field
  // files only: a plain (BI_RGB) file has no alpha, whatever its header's alpha mask says.
  return h;
}

// The colour table: at most min(256, 2^bits, ColorsUsed) entries, and no more than are actually
// present before the pixel data (when the offset says where that is) or before the end of the file.
TPalette ReadColourTable(TStream& stream, const TBmpHeader& h, std::int64_t dataStart)
{
  if (h.Bits > 8)
    return {};
  std::int64_t count = std::int64_t(1) << h.Bits;
  if (h.ColorsUsed != 0 && h.ColorsUsed < count)
    count = h.ColorsUsed;
  const std::int64_t here = stream.GetPosition();
  const std::int64_t limit = dataStart > here ? dataStart : stream.GetSize();
  count = std::min(count, std::max<std::int64_t>(0, (limit - here) / h.PaletteEntrySize));
  if (count == 0)
    InvalidBitmap();
  std::vector<std::uint8_t> raw(std::size_t(count) * std::size_t(h.PaletteEntrySize));
  stream.ReadBuffer(raw.data(), std::int64_t(raw.size()));
  TPalette palette;
  palette.Resize(int(count));
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* q = raw.data() + std::size_t(i) * std::size_t(h.PaletteEntrySize);
    palette[i] = {q[2], q[1], q[0], 0};
  }
  return palette;
}

// Decodes RLE8 or RLE4 data into an image of indices. Runs, literals and deltas are clipped to the
// picture; data that ends early (no end-of-bitmap marker) leaves the rest at index 0. onRows hears each row
// that is done, as the end of its line (or a delta past it) is reached.
void DecodeRLE(std::span<const std::uint8_t> data, TBitmapImage& image, bool rle4,
               const std::function<void(int rows, int height)>& onRows)
{
  const int width = image.Width;
  const int height = image.Height;
  std::size_t pos = 0;
  int x = 0;
  int line = 0;  // counted from the bottom
  auto put = [&](int value) {
    if (x < width) {
      const std::span<std::uint8_t> row(image.Row(height - 1 - line), image.Stride);
      if (rle4)
        SetPackedPixel(row, 4, x, unsigned(value));
      else
        row[std::size_t(x)] = std::uint8_t(value);
    }
    ++x;
  };
  while (line < height && pos + 2 <= data.size()) {
    const int count = data[pos];
    const int value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // A run: count pixels; in RLE4 the two nibbles of value alternate.
      const int n = std::min(count, std::max(0, width - x));
      const std::span<const std::uint8_t> pair(&data[pos - 1], 1);  // the value byte
      for (int i = 0; i < n; ++i)
        put(rle4 ? int(PackedPixel(pair, 4, i & 1)) : value);
      x = std::min(x + count - n, width);
      continue;
    }
    switch (value) {
    case 0:  // end of line
      x = 0;
      ++line;
      if (onRows)
        onRows(std::min(line, height), height);
      break;
    case 1:  // end of bitmap
      return;
    case 2:  // delta: move right and up
      if (pos + 2 > data.size())
        return;
      x = std::min(x + data[pos], width);
      line += data[pos + 1];
      pos += 2;
      if (onRows && data[pos - 1] > 0)
        onRows(std::min(line, height), height);
      break;
    default: {  // a literal of `value` pixels, padded to a 16-bit boundary
      const std::size_t bytes = rle4 ? (std::size_t(value) + 1) / 2 : std::size_t(value);
      if (pos + bytes > data.size())
        return;
      const std::uint8_t* literal = data.data() + pos;
      const int n = std::min(value, std::max(0, width - x));
      for (int i = 0; i < n; ++i)
        put(rle4 ? int(PackedPixel(std::span<const std::uint8_t>(literal, bytes), 4, i)) : literal[i]);
      x = std::min(x + value - n, width);
      pos += (bytes + 1) & ~std::size_t(1);
      break;
    }
    }
  }
}

// The pixel format a bit-field file loads as. Returns pfCustom when the channels must be expanded.
TPixelFormat DirectFormat(const TBmpHeader& h)
{
  const auto& m = h.Masks;
  if (h.Bits == 16 && m[3] == 0) {
    if (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F)
      return pf15bit;
    if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F)
      return pf16bit;
  }
  if (h.Bits == 32 && m[0] == 0x00FF0000 && m[1] == 0x0000FF00 && m[2] == 0x000000FF &&
      (m[3] == 0 || m[3] == 0xFF000000))
    return pf32bit;
  return pfCustom;
}

std::int64_t RemainingBytes(TStream& stream)
{
  return std::max<std::int64_t>(0, stream.GetSize() - stream.GetPosition());
}

}  // namespace

namespace {

// Everything a load settles before it allocates: the checked headers, the format the picture loads as,
// its colour table, and whether the pixel data can fill it. The stream is left at the pixel data.
struct TBmpLayout {
  TBmpHeader Header;
  TPixelFormat Format = pfCustom;
  std::array<TChannel, 4> Channels{};
  bool Expand = false;        // bit fields that must be widened channel by channel
  bool AlphaChannel = false;  // the fourth byte of 32-bit pixels is alpha (bit fields with an alpha mask)
  TPalette Palette;
  std::int64_t FileStride = 0;
  std::int64_t LastRow = 0;  // bytes of the last row in the file, which may lack its padding
  std::int64_t Remaining = 0;
};

TBmpLayout ReadLayout(TStream& stream)
{
  const std::int64_t start = stream.GetPosition();
  std::uint8_t file[kFileHeaderSize];
  stream.ReadBuffer(file, kFileHeaderSize);
  if (file[0] != 'B' || file[1] != 'M')
    InvalidBitmap();
  const std::uint32_t offBits = LoadLE32(file + 10);

  TBmpLayout l;
  l.Header = ReadInfoHeader(stream);
  const TBmpHeader& h = l.Header;

  // The format the picture loads as, and for bit fields the channels to expand.
  switch (h.Bits) {
  case 1: l.Format = pf1bit; break;
  case 4: l.Format = pf4bit; break;
  case 8: l.Format = pf8bit; break;
  case 16: l.Format = pf15bit; break;  // plain 16-bit files are 5-5-5
  case 24: l.Format = pf24bit; break;
  default: l.Format = pf32bit; break;
  }
  if (h.HasMasks) {
    for (std::size_t i = 0; i < 4; ++i)
      if (!MakeChannel(h.Masks[i], h.Bits, i == 3, l.Channels[i]))
        InvalidBitmap();
    l.Format = DirectFormat(h);
    l.Expand = l.Format == pfCustom;
    l.AlphaChannel = l.Channels[3].Mask != 0;
    if (l.Expand)
      l.Format = l.AlphaChannel ? pf32bit : pf24bit;
  }
  CheckPictureSize(h.Width, h.Height, BitsPerPixelOf(l.Format));

  // The offset of the pixel data is used when it points past the headers and inside the file; a bogus
  // offset is ignored and the data taken to follow the colour table.
  const std::int64_t fileSize = stream.GetSize();
  const std::int64_t afterHeaders = stream.GetPosition();
  const std::int64_t dataStart = start + std::int64_t(offBits);
  const bool offsetUsable = offBits != 0 && dataStart >= afterHeaders && dataStart < fileSize;
  l.Palette = ReadColourTable(stream, h, offsetUsable ? dataStart : -1);
  if (offsetUsable && dataStart >= stream.GetPosition())
    stream.SetPosition(dataStart);

  l.FileStride = RowBytes(h.Width, h.Bits);
  l.LastRow = (h.Width * h.Bits + 7) / 8;
  l.Remaining = RemainingBytes(stream);
  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    // A 2-byte run fills at most 255 pixels: a picture far larger than the data could fill is refused
    // before its memory is taken.
    if (h.Width * h.Height > (l.Remaining + 2) * 128)
      InvalidBitmap();
  } else if (l.Remaining < l.FileStride * (h.Height - 1) + l.LastRow) {
    // Uncompressed rows: all must be there.
    InvalidBitmap();
  }
  return l;
}

// The rows of a bit-field file whose channels are widened or narrowed to 8 bits each.
void ExpandRow(const TBmpLayout& l, const std::uint8_t* source, std::uint8_t* row, int width)
{
  const int inBytes = l.Header.Bits / 8;
  const int outBytes = l.Format == pf32bit ? 4 : 3;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = source + std::size_t(x) * std::size_t(inBytes);
    const std::uint32_t pixel = inBytes == 2 ? LoadLE16(p) : LoadLE32(p);
    std::uint8_t* q = row + std::size_t(x) * std::size_t(outBytes);
    q[0] = l.Channels[2].Extract(pixel);
    q[1] = l.Channels[1].Extract(pixel);
    q[2] = l.Channels[0].Extract(pixel);
    if (outBytes == 4)
      q[3] = l.Channels[3].Extract(pixel);
  }
}

}  // namespace

std::shared_ptr<TBitmapImage> ReadBMP(TStream& stream, const std::function<void(int rows, int height)>& onRows)
{
  const TBmpLayout l = ReadLayout(stream);
  const TBmpHeader& h = l.Header;
  const int width = int(h.Width);
  const int height = int(h.Height);

  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(l.Remaining));
    stream.ReadBuffer(data.data(), l.Remaining);
    auto image = TBitmapImage::Create(width, height, l.Format, l.Palette);
    DecodeRLE(data, *image, h.Compression == BI_RLE4, onRows);
    return image;
  }

  // A 32-bit pixel without an alpha mask is opaque: its fourth byte is unused, and files leave 0 or
  // anything else there. Only bit fields with an alpha mask carry alpha.
  const bool opaque = l.Format == pf32bit && !l.AlphaChannel;
  auto image = TBitmapImage::Create(width, height, l.Format, l.Palette, false);
  // Rows whose file layout is the picture's go straight into their places, a row at a time.
  if (!l.Expand && !opaque) {
    for (int i = 0; i < height; ++i) {
      stream.ReadBuffer(image->Row(h.TopDown ? i : height - 1 - i), i == height - 1 ? l.LastRow : l.FileStride);
      if (onRows)
        onRows(i + 1, height);
    }
    return image;
  }
  // Rows that need converting are read in rounds of a band per thread (bit fields into a buffer of
  // that size, other rows straight into the picture), and each round is converted on the thread pool
  // while its rows are still in the cache. Reading stays sequential: the stream has one position.
  const std::size_t stride = std::size_t(l.FileStride);
  const std::int64_t roundBytes = std::int64_t(ThreadCount()) * kBmpBandBytes;
  const int roundRows = int(std::clamp<std::int64_t>(roundBytes / l.FileStride, 1, height));
  std::vector<std::uint8_t> buffer(l.Expand ? std::size_t(roundRows) * stride : 0);
  for (int first = 0; first < height; first += roundRows) {
    const int rows = std::min(roundRows, height - first);
    const bool last = first + rows == height;
    auto rowOf = [&](int i) { return h.TopDown ? first + i : height - 1 - (first + i); };
    if (l.Expand)
      stream.ReadBuffer(buffer.data(), l.FileStride * (rows - 1) + (last ? l.LastRow : l.FileStride));
    else
      for (int i = 0; i < rows; ++i)
        stream.ReadBuffer(image->Row(rowOf(i)), last && i == rows - 1 ? l.LastRow : l.FileStride);
    ParallelRows(rows, stride + image->Stride, [&](int firstRow, int endRow) {
      for (int i = firstRow; i < endRow; ++i) {
        std::uint8_t* row = image->Row(rowOf(i));
        if (l.Expand) {
          ExpandRow(l, buffer.data() + std::size_t(i) * stride, row, width);
        } else {
          MakeRowOpaque(row, width);
        }
      }
    });
    // Row by row, as the straight path reports: what a listener hears does not depend on the round size,
    // which follows the thread count.
    if (onRows)
      for (int done = first + 1; done <= first + rows; ++done)
        onRows(done, height);
  }
  return image;
}

TBmpPictureInfo ReadBMPHeader(TStream& stream)
{
  const TBmpLayout l = ReadLayout(stream);
  return {int(l.Header.Width), int(l.Header.Height), l.Format, l.Palette.Count()};
}

namespace {

constexpr std::uint32_t kV4HeaderSize = 108;    // BITMAPV4HEADER
constexpr std::uint32_t LCS_sRGB = 0x73524742;  // 'sRGB'

// Whether any pixel of a 32-bit picture has a fourth byte other than 255. Bands stop early once any
// band has found one; the answer does not depend on which did.
bool HasAlpha(const TBitmapImage& image)
{
  if (image.Format != pf32bit)
    return false;
  std::atomic<bool> found{false};
  ParallelRows(image.Height, image.Stride, [&](int first, int end) {
    for (int y = first; y < end && !found.load(std::memory_order_relaxed); ++y) {
      const std::uint8_t* row = image.Row(y);
      for (int x = 0; x < image.Width; ++x)
        if (row[4 * std::size_t(x) + 3] != 255) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
    }
  });
  return found.load();
}

}  // namespace

void WriteBMP(TStream& stream, const TBitmapImage& image, const std::function<void(int rows)>& onRows)
{
  const int bits = BitsPerPixelOf(image.Format);
  // The colour table covers every index a pixel uses: entries past the palette are black, as the bitmap
  // shows them, and no reader meets an index past the table.
  const int colours = bits <= 8 ? (image.Palette.IsEmpty() ? (1 << bits) : CoveredPaletteCount(image)) : 0;
  // 5-6-5 pixels need their masks; 5-5-5 is what a plain 16-bit file means.
  const bool fields = image.Format == pf16bit;
  // A plain 32-bit file is opaque to every reader (ours included): alpha needs bit fields with an alpha
  // mask, which the V4 header carries.
  const bool alpha = HasAlpha(image);
  const std::uint32_t infoSize = alpha ? kV4HeaderSize : kInfoHeaderSize;
  const std::uint32_t headersSize = kFileHeaderSize + infoSize + (fields ? 12 : 0) + std::uint32_t(colours) * 4;
  const std::uint64_t imageSize = std::uint64_t(image.Stride) * std::uint64_t(image.Height);
  const std::uint64_t fileSize = std::min<std::uint64_t>(headersSize + imageSize, 0xFFFFFFFFu);

  std::vector<std::uint8_t> head(headersSize);
  std::uint8_t* p = head.data();
  *p++ = 'B';
  *p++ = 'M';
  Put32(p, std::uint32_t(fileSize));
  Put32(p, 0);
  Put32(p, headersSize);
  Put32(p, infoSize);
  Put32(p, std::uint32_t(image.Width));
  Put32(p, std::uint32_t(image.Height));  // positive: bottom-up
  Put16(p, 1);
  Put16(p, std::uint16_t(bits));
  Put32(p, fields || alpha ? BI_BITFIELDS : BI_RGB);
  Put32(p, std::uint32_t(imageSize));
  Put32(p, 3780);  // 96 dots per inch
  Put32(p, 3780);
  Put32(p, std::uint32_t(colours));
  Put32(p, 0);
  if (fields) {
    Put32(p, 0xF800);
    Put32(p, 0x07E0);
    Put32(p, 0x001F);
  }
  if (alpha) {
    Put32(p, 0x00FF0000);
    Put32(p, 0x0000FF00);
    Put32(p, 0x000000FF);
    Put32(p, 0xFF000000);
    Put32(p, LCS_sRGB);  // the end points and gammas that follow are unused with sRGB: zero
    p += kV4HeaderSize - 60;
  }
  for (int i = 0; i < colours; ++i) {
    const TPaletteEntry e = i < image.Palette.Count() ? image.Palette[i] : TPaletteEntry{};
    *p++ = e.peBlue;
    *p++ = e.peGreen;
    *p++ = e.peRed;
    *p++ = 0;
  }
  stream.Reserve(std::int64_t(headersSize + imageSize));
  stream.WriteBuffer(head.data(), std::int64_t(head.size()));
  for (int y = image.Height - 1; y >= 0; --y) {
    stream.WriteBuffer(image.Row(y), std::int64_t(image.Stride));
    if (onRows)
      onRows(image.Height - y);
  }
}
