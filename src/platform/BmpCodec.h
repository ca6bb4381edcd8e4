#pragma once
// The BMP file codec behind TBitmap::LoadFromStream and SaveToStream.

#include <functional>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Streams.h"

// Reads a BMP file image from the stream's position. Raises EInvalidGraphic with a clear text for a
// damaged file; never allocates more than the picture the header describes (after the size check).
// onRows, when set, hears how many rows of the picture's height are complete as they are read.
std::shared_ptr<TBitmapImage> ReadBMP(TStream& stream, const std::function<void(int rows, int height)>& onRows = {});
// What a BMP file's headers say about its picture, with the checks of a load but no pixels read.
struct TBmpPictureInfo {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = pfCustom;  // the format the picture loads as
  int PaletteCount = 0;            // entries of the colour table that a load keeps
};
// Reads the headers and the colour table; raises as ReadBMP would for anything found wrong before the
// pixels (the pixel data must be long enough for the picture, but is not read).
TBmpPictureInfo ReadBMPHeader(TStream& stream);
// Writes a BMP file: 14-byte file header, 40-byte info header, bottom-up rows in the image's format
// (16-bit formats as bit fields, palettes with their entries). A 32-bit picture with alpha (a fourth
// byte other than 255) gets a 108-byte header with an alpha mask instead, so the alpha is kept.
// onRows, when set, hears how many rows are written.
void WriteBMP(TStream& stream, const TBitmapImage& image, const std::function<void(int rows)>& onRows = {});
