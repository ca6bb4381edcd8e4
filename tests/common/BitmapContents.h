#pragma once
// What a bitmap holds after it took a picture (format, palette, row size, every byte of its memory), and
// how often it reported a change: two bitmaps made two ways compare equal only when they are the same.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

struct TBitmapContents {
  TPixelFormat Format = pfDevice;
  TPalette Palette;
  std::size_t Stride = 0;
  std::vector<std::uint8_t> Pixels;
  int Changes = 0;
  bool operator==(const TBitmapContents&) const = default;
};

// The contents of a fresh bitmap after give(bitmap).
template <typename Give>
TBitmapContents BitmapMadeBy(Give give)
{
  TBitmapContents contents;
  TBitmap bitmap;
  bitmap.OnChange = [&](TObject*) { ++contents.Changes; };
  give(bitmap);
  const TBitmapImage& image = *bitmap.GetImage();
  contents.Format = bitmap.GetPixelFormat();
  contents.Palette = image.Palette;
  contents.Stride = image.Stride;
  contents.Pixels.assign(image.Pixels.Data(), image.Pixels.Data() + image.Pixels.Size());
  return contents;
}
