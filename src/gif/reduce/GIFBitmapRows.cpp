#include "gif/reduce/GIFBitmapRows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "gif/GIFTexts.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"

namespace {

constexpr int kInfoHeaderSize = 40;
constexpr int kFileHeaderSize = 14;

}  // namespace

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : TDIB(bitmap, format)
{
  if (bitmap.GetPixelFormat() != format)
    bitmap.SetPixelFormat(format);
}

std::uint8_t* TDIBReader::ScanRow(int y)
{
  return FTarget->ScanLine(y);
}

TDIBWriter::TDIBWriter(TBitmap& bitmap, TPixelFormat format, int width, int height, const TPalette& palette)
    : TDIB(bitmap, format), FPixelHeight(height), FPixelWidth(width), FSourcePalette(palette)
{
  if (format != pf8bit && format != pf24bit)
    RaiseGIFError(GIFText::sInvalidPixelFormat);
  // A negative width is as meaningless as a zero one; a negative height asks for top-down rows.
  if (width <= 0 || height == 0)
    RaiseGIFError(GIFText::sBadDimension);
  FInfoSize = format == pf8bit ? kInfoHeaderSize + 256 * 4 : kInfoHeaderSize;
}

TDIBWriter::~TDIBWriter()
{
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; callers that must see the failure call Flush themselves.
  }
  FreeDIB();
}

void TDIBWriter::CreateDIB()
{
  const int bits = FFormat == pf8bit ? 8 : 24;
  const std::int64_t rows = std::abs(std::int64_t(FPixelHeight));
  CheckPictureSize(FPixelWidth, rows, bits);
  FStride = RowBytes(FPixelWidth, bits);
  FPixelBitsSize = FStride * rows;
  const std::int64_t fileSize = kFileHeaderSize + FInfoSize + FPixelBitsSize;
  try {
    FFileImage.assign(std::size_t(fileSize), 0);
  } catch (const std::bad_alloc&) {
    FreeDIB();
    throw EOutOfMemory(GIFText::sOutOfMemDIB);
  }
  std::uint8_t* file = FFileImage.data();
  file[0] = 'B';
  file[1] = 'M';
  StoreLE32(file + 2, std::uint32_t(fileSize));
  StoreLE32(file + 10, std::uint32_t(kFileHeaderSize + FInfoSize));
  FInfoBlock = file + kFileHeaderSize;
  FPixelBits = FInfoBlock + FInfoSize;

  std::uint8_t* info = FInfoBlock;
  StoreLE32(info + 0, kInfoHeaderSize);
  StoreLE32(info + 4, std::uint32_t(FPixelWidth));
  StoreLE32(info + 8, std::uint32_t(FPixelHeight));
  StoreLE16(info + 12, 1);
  StoreLE16(info + 14, std::uint16_t(bits));
  if (FFormat == pf8bit) {
    const int n = std::min(FSourcePalette.Count(), 256);
    for (int i = 0; i < n; ++i) {
      std::uint8_t* entry = info + kInfoHeaderSize + 4 * i;
      entry[0] = FSourcePalette[i].peBlue;
      entry[1] = FSourcePalette[i].peGreen;
      entry[2] = FSourcePalette[i].peRed;
      entry[3] = 0;
    }
    StoreLE32(info + 32, 256);
    StoreLE32(info + 36, std::uint32_t(n));
  }
  FHasDIB = true;
}

void TDIBWriter::FreeDIB() noexcept
{
  FFileImage.clear();
  FFileImage.shrink_to_fit();
  FInfoBlock = nullptr;
  FPixelBits = nullptr;
  FHasDIB = false;
}

std::uint8_t* TDIBWriter::ScanRow(int y)
{
  if (!FHasDIB)
    CreateDIB();
  if (!FHasDIB)
    RaiseGIFError(GIFText::sNoDIB);
  const int rows = std::abs(FPixelHeight);
  if (y < 0 || y >= rows)
    throw EInvalidGraphicOperation(PlatformText::SScanLine);
  // Rows are stored bottom-up (a positive height); a negative height stores them top-down.
  const int stored = FPixelHeight > 0 ? FPixelHeight - 1 - y : y;
  return FPixelBits + std::size_t(stored) * std::size_t(FStride);
}

void TDIBWriter::Flush()
{
  if (!FHasDIB)
    return;
  // The file image is handed over and released even when the target refuses it.
  std::vector<std::uint8_t> file = std::move(FFileImage);
  FreeDIB();
  TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(file.data(), file.size()));
  FTarget->LoadFromStream(stream);
}
