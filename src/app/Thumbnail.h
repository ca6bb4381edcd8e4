#pragma once
// A picture scaled down to a small size by area averaging, read straight from the picture's own rows: every
// target pixel is the rounded mean of the source pixels its box covers. Nothing the size of the picture is
// made on the way; bands of target rows run on the platform's threads, each from its own source rows, so the
// result is the same whatever the number of threads.

#include <cstddef>
#include <cstdint>

struct TBitmapImage;

// True when the picture is at least width x height, the case StretchByArea is made for: a picture smaller
// on an axis would be enlarged, which averaging cannot do better than picking pixels.
bool ShrinksByArea(const TBitmapImage& source, int width, int height);

// Scales source to width x height regardless of its aspect ratio. Target pixel (x, y) averages the source
// box of columns [x * W / width, (x + 1) * W / width) and rows [y * H / height, (y + 1) * H / height),
// each at least one wide. Writes 32-bit B, G, R, 255 pixels, row y at dest + y * destStride.
void StretchByArea(const TBitmapImage& source, int width, int height, std::uint8_t* dest, std::size_t destStride);
