// Taking a picture from a platform bitmap: rows of device-independent bitmaps in the formats the
// container shares are read in place (the bitmap keeps them as they are until its next change, which
// copies them first); device bitmaps and 15/16-bit ones are fetched as 24 bits.

#include <algorithm>
#include <cstring>
#include <vector>

#include "png/dib/DIBTexts.h"
#include "png/dib/GLDDIB.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

namespace {

// Bit count of the container for a bitmap's pixel format; 0 for the formats that are fetched.
int BitCountOf(TPixelFormat format)
{
  switch (format) {
  case pf1bit: return 1;
  case pf4bit: return 4;
  case pf8bit: return 8;
  case pf24bit: return 24;
  case pf32bit: return 32;
  default: return 0;
  }
}

// Fetches every row of the bitmap as 24-bit blue, green, red pixels, the way the platform's
// get-DIB-bits call delivers a device bitmap into a 24-bit BITMAPINFO. Row bands on the thread pool,
// each with its own row of quads.
void FetchRows24(const TBitmapImage& image, const TGLDImageInfo& info)
{
  ParallelRows(image.Height, image.Stride + std::size_t(info.DIBLineSize), [&](int first, int end) {
    std::vector<std::uint8_t> quads(image.Format == pf32bit ? 0 : std::size_t(image.Width) * 4);
    for (int y = first; y < end; ++y) {
      const std::uint8_t* source = image.Row(y);
      if (image.Format != pf32bit) {
        ReadRowBGRA(image, y, quads.data());
        source = quads.data();
      }
      NarrowRow32To24(source, info.Row(y), image.Width);
    }
  });
}

}  // namespace

void TGLDCustomDIB::AssignFromBitmap(TBitmap& bitmap)
{
  const int width = bitmap.GetWidth();
  const int height = bitmap.GetHeight();
  int bitCount = BitCountOf(bitmap.GetPixelFormat());
  bool fetch = false;
  if (bitmap.GetHandleType() == bmDDB || bitCount == 0) {
    // One plane times the bits per pixel of the storage; 16 and 32 bits come as 24.
    bitCount = bitmap.GetBitsPerPixel();
    if (bitCount == 16 || bitCount == 32)
      bitCount = 24;
    fetch = true;
  }

  // The new image is built aside and taken over only when complete, so a failure leaves this graphic
  // as it was.
  std::shared_ptr<TGLDCustomInternalDIB> internal = CreateInternalDIB();
  const std::shared_ptr<TBitmapImage>& image = bitmap.GetImage();
  if (image && !fetch && width > 0 && height > 0) {
    // The bitmap's row layout is the container's: the image reads its rows where they are.
    TGLDImageInfo shared;
    TGLDCustomInternalDIB::GetSharedImageMemory(shared, image, bitCount);
    internal->NewImage(shared);
  } else {
    internal->CreateImage(width, height, bitCount, 0, nullptr, false);
    if (image && width > 0 && height > 0)
      FetchRows24(*image, internal->GetImageInfo());
  }

  const TPalette palette = bitmap.GetPalette();
  if (!palette.IsEmpty()) {
    internal->SetPaletteHandle(palette);
  } else if (bitCount > 8 && PaletteDisplay()) {
    internal->SetPaletteHandle(GetHfTonePaletteHandle());
  }

  ReleaseInternalDIB();
  FInternalDIB = std::move(internal);
  FLoadInfo = TGLDLoadInfo{};
  UpdatePaletteModified();
  Changed(this);
}
