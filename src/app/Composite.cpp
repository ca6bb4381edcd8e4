#include "app/Composite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

namespace {

// Rows handed out between two rounds of row events when the caller wants them: each round is a few
// milliseconds of work, so the progress window moves smoothly while every thread has a share.
constexpr std::size_t kRoundBytes = std::size_t(8) << 20;

// One source's rows as 32-bit B,G,R,X pixels over the full result width, white where the source has
// no pixel. A 32-bit source row that spans the result is used where it lies; other rows are decoded
// into the caller's buffer, whose tail past the source's width stays white. Read-only, so row bands
// on several threads share it, each with its own buffer.
class TSourceRows {
public:
  TSourceRows(const TBitmap& source, int width)
      : FImage(source.GetEmpty() ? nullptr : source.GetImage().get()), FWhite(std::size_t(width) * 4, 0xFF)
  {
    FDirect = FImage != nullptr && FImage->Format == pf32bit && FImage->Width == width;
    FDirect24 = FImage != nullptr && FImage->Format == pf24bit && FImage->Width == width;
  }

  // Row y of a 24-bit source that spans the result, or nullptr.
  const std::uint8_t* Row24(int y) const { return FDirect24 && y < FImage->Height ? FImage->Row(y) : nullptr; }

  // buffer: a white row of the result width, the caller's own.
  const std::uint8_t* Row(int y, std::vector<std::uint8_t>& buffer) const
  {
    if (FImage == nullptr || y >= FImage->Height)
      return FWhite.data();
    if (FDirect)
      return FImage->Row(y);
    ReadRowBGRA(*FImage, y, buffer.data());
    return buffer.data();
  }

  // Bytes of a source row that compositing reads.
  std::size_t RowBytes() const { return FImage == nullptr ? 0 : FImage->Stride; }

private:
  const TBitmapImage* FImage;  // not owned
  std::vector<std::uint8_t> FWhite;
  bool FDirect = false;
  bool FDirect24 = false;
};

// dest = floor((a + b) / 2) for each of the three colour bytes of every 32-bit pixel; the fourth byte 255,
// as a canvas write stores it. Per byte, (a & b) + ((a ^ b) >> 1) is that mean without overflow; the
// mask keeps each byte's shifted-out bit from reaching its neighbour, so four bytes go at once.
void AverageRow(std::uint8_t* __restrict dest, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                int width)
{
  for (int x = 0; x < width; ++x) {
    std::uint32_t pa, pb;
    std::memcpy(&pa, a + 4 * std::size_t(x), 4);
    std::memcpy(&pb, b + 4 * std::size_t(x), 4);
    const std::uint32_t mean = ((pa & pb) + (((pa ^ pb) >> 1) & 0x7F7F7F7Fu)) | 0xFF000000u;
    std::memcpy(dest + 4 * std::size_t(x), &mean, 4);
  }
}

}  // namespace

int CompositeWidth(const TBitmap& first, const TBitmap& second)
{
  return std::max(first.GetWidth(), second.GetWidth());
}

int CompositeHeight(const TBitmap& first, const TBitmap& second)
{
  return std::max(first.GetHeight(), second.GetHeight());
}

void CompositeInto(TBitmap& result, const TBitmap& first, const TBitmap& second, const TRowDoneEvent& onRowDone)
{
  const int width = result.GetWidth(), height = result.GetHeight();
  const TSourceRows a(first, width), b(second, width);
  TBitmapImage& out = result.UniqueImage();
  // Each band has its own row buffers; the result's rows are the band's alone.
  const auto band = [&](int firstRow, int endRow) {
    std::vector<std::uint8_t> rowA(std::size_t(width) * 4, 0xFF), rowB(std::size_t(width) * 4, 0xFF);
    for (int y = firstRow; y < endRow; ++y) {
      const std::uint8_t* a24 = a.Row24(y);
      const std::uint8_t* b24 = b.Row24(y);
      if (a24 != nullptr && b24 != nullptr)
        MeanRows24To32(a24, b24, out.Row(y), width);  // the bytes as stored, three per pixel
      else
        AverageRow(out.Row(y), a.Row(y, rowA), b.Row(y, rowB), width);
    }
  };
  const std::size_t bytesPerRow = out.Stride + a.RowBytes() + b.RowBytes();
  if (!onRowDone) {
    ParallelRows(height, bytesPerRow, band);
  } else {
    // Rounds of rows on every thread, then the rounds' row events in order on this thread: the caller
    // sees one event per row, counting up, as when rows are done one by one.
    const int roundRows = int(std::clamp<std::size_t>(kRoundBytes / std::max<std::size_t>(bytesPerRow, 1), 1,
                                                      std::size_t(std::max(height, 1))));
    for (int y0 = 0; y0 < height; y0 += roundRows) {
      const int y1 = std::min(height, y0 + roundRows);
      ParallelRows(y1 - y0, bytesPerRow, [&](int firstRow, int endRow) { band(y0 + firstRow, y0 + endRow); });
      for (int y = y0; y < y1; ++y)
        onRowDone(y + 1);
    }
  }
  result.Changed(&result);
}

std::unique_ptr<TBitmap> CompositeBitmaps(const TBitmap& first, const TBitmap& second, const TRowDoneEvent& onRowDone)
{
  // A new device-format picture; every byte of it is written below, so it is made without the opaque fill.
  auto result = std::make_unique<TBitmap>();
  result->SetImage(TBitmapImage::Create(CompositeWidth(first, second), CompositeHeight(first, second), pf32bit, {},
                                        /*opaque=*/false),
                   bmDDB);
  CompositeInto(*result, first, second, onRowDone);
  return result;
}
