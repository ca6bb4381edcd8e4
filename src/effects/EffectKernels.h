#pragma once
// The pixel work of the effects, on collected row addresses. Colour, blur and mosaic work on rows of
// pixelBytes 3 (blue, green, red) or 4 (blue, green, red, X); in 4-byte pixels they set X to 255 and
// write the colour bytes they write in 3-byte ones, so a 32-bit picture comes out as its 24-bit copy
// would, widened back. The mirror works at any of the bitmap depths. Each splits its rows into bands over
// the platform's thread pool; the result is the same for any number of threads. Each counts its rows done
// in progress, when given one (the mosaic a row of cells at a time, the blur and the others row by row).

#include <cstdint>
#include <vector>

#include "platform/ThreadPool.h"

namespace EffectKernels {

using TRows = std::vector<std::uint8_t*>;

// grey = (blue * 117 >> 10) + (green * 601 >> 10) + (red * 306 >> 10), written to all three channels.
void GrayScaleRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress = nullptr);
// red = grey, green = grey * 853 >> 10, blue = grey * 619 >> 10.
void SepiaRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress = nullptr);
// Every channel becomes 255 - value.
void NegativeRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress = nullptr);
// Every pixel becomes the mean of the pixels of the 3 x 3 block around it that lie inside the picture,
// each channel rounded down, all from the picture as it was (the rows are blurred in place).
void BlurRows(const TRows& rows, int width, int pixelBytes, TRowProgress* progress = nullptr);
// Fills every size x size cell with one pixel of it (see TTurboImage::Mosaic); size is 2 to 50.
void MosaicRows(const TRows& rows, int width, int size, int pixelBytes, TRowProgress* progress = nullptr);
// Mirrors every row in place: column x takes the pixel of column width - 1 - x, for bits of 1, 4, 8,
// 16, 24 or 32. The rowBytes bytes of a row that hold no pixel (padding, unused bits) become zero.
void MirrorRows(const TRows& rows, std::size_t rowBytes, int width, int bits, TRowProgress* progress = nullptr);

}  // namespace EffectKernels
