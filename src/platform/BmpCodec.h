#pragma once
// The BMP file codec behind TBitmap::LoadFromStream and SaveToStream.

#include <memory>

#include "platform/Bitmap.h"
#include "platform/Streams.h"

// Reads a BMP file image from the stream's position. Raises EInvalidGraphic with a clear text for a
// damaged file; never allocates more than the picture the header describes (after the size check).
std::shared_ptr<TBitmapImage> ReadBMP(TStream& stream);
// Writes a BMP file: 14-byte file header, 40-byte info header, bottom-up rows in the image's format
// (16-bit formats as bit fields, palettes with their entries).
void WriteBMP(TStream& stream, const TBitmapImage& image);
