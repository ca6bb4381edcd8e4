/*
 * Gives access to bitmap rows for reading and for building a new picture. The reader works
 * directly on its target's scan lines, while the writer fills a separate image that reaches the
 * target only in Flush. ScanRow makes that image on first use and marks the rows it hands out;
 * Flush relies on these marks to zero the others. The destructor flushes whatever is still
 * pending.
 */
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
  // A negative width is as meaningless as a zero one; a negative height (rows given top-down) is the same
  // picture as a positive one.
  if (width <= 0 || height == 0)
    RaiseGIFError(GIFText::sBadDimension);
}

TDIBWriter::~TDIBWriter()
{
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; callers that must see the failure call Flush themselves.
  }
}

void TDIBWriter::CreateDIB()
{
  // A height of -20 gives 20 rows; ScanRow counts from the top either way.
  const int rows = std::abs(FPixelHeight);
  TPalette palette;
  if (FFormat == pf8bit) {
    // A full colour table: the palette's entries, then black.
    std::vector<TPaletteEntry> entries(256);
    const int n = std::min(FSourcePalette.Count(), 256);
    for (int i = 0; i < n; ++i)
      entries[std::size_t(i)] =
          TPaletteEntry{FSourcePalette[i].peRed, FSourcePalette[i].peGreen, FSourcePalette[i].peBlue, 0};
    palette = TPalette(std::move(entries));
  }
  try {
    FRowGiven.assign(std::size_t(rows), false);
    FImage = TBitmapImage::Create(FPixelWidth, rows, FFormat, std::move(palette), false, pcAny);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(GIFText::sOutOfMemDIB);
  }
}

std::int64_t TDIBWriter::GetStride() const
{
  // Computed from width and format alone, so it can be asked before the first ScanRow has made the
  // picture.
  return RowBytes(FPixelWidth, FFormat == pf8bit ? 8 : 24);
}

std::uint8_t* TDIBWriter::ScanRow(int y)
{
  if (FImage == nullptr)
    CreateDIB();
  if (FImage == nullptr)
    RaiseGIFError(GIFText::sNoDIB);
  if (y < 0 || y >= FImage->Height)
    throw EInvalidGraphicOperation(PlatformText::SScanLine);
  std::uint8_t* row = FImage->Row(y);
  if (!FRowGiven[std::size_t(y)]) {
    FRowGiven[std::size_t(y)] = true;
    // Only the first request clears the padding. At 24 bits a width of 5 uses 15 bytes, so a
    // 16-byte row has 1 byte cleared.
    const std::size_t used = std::size_t(FPixelWidth) * (FFormat == pf8bit ? 1 : 3);
    std::memset(row + used, 0, FImage->Stride - used);
  }
  return row;
}

void TDIBWriter::Flush()
{
  if (FImage == nullptr)
    return;
  for (int y = 0; y < FImage->Height; ++y)
    if (!FRowGiven[std::size_t(y)])
      std::memset(FImage->Row(y), 0, FImage->Stride);
  FRowGiven.clear();
  FTarget->SetImage(std::move(FImage), bmDIB);
  // Marks the work as done: a second Flush returns at once, and a later ScanRow starts a new
  // picture.
  FImage = nullptr;
}
