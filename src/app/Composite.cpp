#include "Composite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Bitmap.h"

namespace {

// One source's rows as 32-bit B,G,R,X pixels over the full result width, white where the source has
// no pixel. A 32-bit source row that spans the result is used where it lies; other rows are decoded
// into a buffer whose tail past the source's width stays white.
class TSourceRows {
public:
  TSourceRows(const TBitmap& source, int width)
      : FImage(source.GetEmpty() ? nullptr : source.GetImage().get()),
        FBuffer(std::size_t(width) * 4, 0xFF),
        FWhite(std::size_t(width) * 4, 0xFF)
  {
    FDirect = FImage != nullptr && FImage->Format == pf32bit && FImage->Width == width;
  }

  const std::uint8_t* Row(int y)
  {
    if (FImage == nullptr || y >= FImage->Height)
      return FWhite.data();
    if (FDirect)
      return FImage->Row(y);
    ReadRowBGRA(*FImage, y, FBuffer.data());
    return FBuffer.data();
  }

private:
  const TBitmapImage* FImage;  // not owned
  std::vector<std::uint8_t> FBuffer;
  std::vector<std::uint8_t> FWhite;
  bool FDirect = false;
};

// dest = floor((a + b) / 2) per byte, then the fourth byte of each pixel 255, as a canvas write stores it.
void AverageRow(std::uint8_t* __restrict dest, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                int width)
{
  const std::size_t bytes = std::size_t(width) * 4;
  for (std::size_t i = 0; i < bytes; ++i)
    dest[i] = std::uint8_t((unsigned(a[i]) + unsigned(b[i])) >> 1);
  for (int x = 0; x < width; ++x)
    dest[4 * std::size_t(x) + 3] = 255;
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
  TSourceRows a(first, width), b(second, width);
  TBitmapImage& out = result.UniqueImage();
  for (int y = 0; y < height; ++y) {
    AverageRow(out.Row(y), a.Row(y), b.Row(y), width);
    if (onRowDone)
      onRowDone(y + 1);
  }
  result.Changed(&result);
}

std::unique_ptr<TBitmap> CompositeBitmaps(const TBitmap& first, const TBitmap& second, const TRowDoneEvent& onRowDone)
{
  auto result = std::make_unique<TBitmap>();
  result->SetSize(CompositeWidth(first, second), CompositeHeight(first, second));
  CompositeInto(*result, first, second, onRowDone);
  return result;
}
