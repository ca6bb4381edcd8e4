// Minimal BMP codec: 40-byte headers, uncompressed 1/4/8/24/32 bits.
#include "BmpCodec.h"

#include <cstring>
#include <vector>

#include "Exceptions.h"

namespace {
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i))); }
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) { v.push_back(std::uint8_t(x)); v.push_back(std::uint8_t(x >> 8)); }
}  // namespace

std::shared_ptr<TBitmapImage> ReadBMP(TStream& stream)
{
  std::uint8_t file[14], info[40];
  stream.ReadBuffer(file, 14);
  if (file[0] != 'B' || file[1] != 'M')
    throw EInvalidGraphic(PlatformText::SInvalidBitmap);
  stream.ReadBuffer(info, 40);
  const std::int32_t width = std::int32_t(U32(info + 4));
  std::int32_t height = std::int32_t(U32(info + 8));
  const int bits = U16(info + 14);
  const bool topDown = height < 0;
  if (topDown)
    height = -height;
  TPixelFormat format = bits == 1 ? pf1bit : bits == 4 ? pf4bit : bits == 8 ? pf8bit : bits == 24 ? pf24bit : bits == 32 ? pf32bit : pfCustom;
  if (format == pfCustom || U32(info + 16) != 0)
    throw EInvalidGraphic(PlatformText::SInvalidBitmap);
  CheckPictureSize(width, height, bits);
  TPalette palette;
  if (bits <= 8) {
    std::uint32_t used = U32(info + 32);
    if (used == 0 || used > (1u << bits))
      used = 1u << bits;
    std::vector<std::uint8_t> quads(used * 4);
    stream.ReadBuffer(quads.data(), std::int64_t(quads.size()));
    for (std::uint32_t i = 0; i < used; ++i)
      palette.Entries().push_back({quads[4 * i + 2], quads[4 * i + 1], quads[4 * i], 0});
  }
  auto image = TBitmapImage::Create(width, height, format, palette);
  for (int i = 0; i < height; ++i) {
    const int y = topDown ? i : height - 1 - i;
    stream.ReadBuffer(image->Row(y), std::int64_t(image->Stride));
  }
  return image;
}

void WriteBMP(TStream& stream, const TBitmapImage& image)
{
  const int bits = BitsPerPixelOf(image.Format);
  const int colours = bits <= 8 ? (image.Palette.IsEmpty() ? (1 << bits) : std::min(image.Palette.Count(), 1 << bits)) : 0;
  const bool fields = bits == 16;
  const std::uint32_t infoSize = 40 + (fields ? 12 : 0) + std::uint32_t(colours) * 4;
  const std::uint32_t imageSize = std::uint32_t(image.Stride * std::size_t(image.Height));
  std::vector<std::uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  Put32(head, 14 + infoSize + imageSize);
  Put32(head, 0);
  Put32(head, 14 + infoSize);
  Put32(head, 40);
  Put32(head, std::uint32_t(image.Width));
  Put32(head, std::uint32_t(image.Height));
  Put16(head, 1);
  Put16(head, std::uint16_t(bits));
  Put32(head, fields ? 3 : 0);
  Put32(head, imageSize);
  Put32(head, 0);
  Put32(head, 0);
  Put32(head, std::uint32_t(colours));
  Put32(head, 0);
  if (fields) {
    const bool is565 = image.Format == pf16bit;
    Put32(head, is565 ? 0xF800 : 0x7C00);
    Put32(head, is565 ? 0x07E0 : 0x03E0);
    Put32(head, 0x001F);
  }
  for (int i = 0; i < colours; ++i) {
    const TPaletteEntry e = i < image.Palette.Count() ? image.Palette[i] : TPaletteEntry{};
    head.push_back(e.peBlue);
    head.push_back(e.peGreen);
    head.push_back(e.peRed);
    head.push_back(0);
  }
  stream.WriteBuffer(head.data(), std::int64_t(head.size()));
  for (int y = image.Height - 1; y >= 0; --y)
    stream.WriteBuffer(image.Row(y), std::int64_t(image.Stride));
}
