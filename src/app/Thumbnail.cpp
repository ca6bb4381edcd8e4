#include "app/Thumbnail.h"

#include <algorithm>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ThreadPool.h"

namespace {

// The first source index of each target box, and one past the last of the last box.
std::vector<int> BoxStarts(int sourceSize, int targetSize)
{
  std::vector<int> starts(std::size_t(targetSize) + 1);
  for (int i = 0; i <= targetSize; ++i)
    starts[std::size_t(i)] = int(std::int64_t(i) * sourceSize / targetSize);
  return starts;
}

// The box [start, end) of target index i, at least one source index wide.
int BoxEnd(const std::vector<int>& starts, int i, int sourceSize)
{
  return std::min(sourceSize, std::max(starts[std::size_t(i) + 1], starts[std::size_t(i)] + 1));
}

}  // namespace

bool ShrinksByArea(const TBitmapImage& source, int width, int height)
{
  return width > 0 && height > 0 && source.Width >= width && source.Height >= height;
}

void StretchByArea(const TBitmapImage& source, int width, int height, std::uint8_t* dest, std::size_t destStride)
{
  if (width <= 0 || height <= 0 || source.Width <= 0 || source.Height <= 0)
    return;
  const std::vector<int> columns = BoxStarts(source.Width, width);
  const std::vector<int> rows = BoxStarts(source.Height, height);
  // 24-bit and 32-bit rows are read where they are; other formats are decoded one row at a time.
  const bool direct = source.Format == pf24bit || source.Format == pf32bit;
  const int step = source.Format == pf24bit ? 3 : 4;
  const std::size_t rowsPerTarget = std::size_t(source.Height / height + 1);
  ParallelFor(height, rowsPerTarget * std::size_t(source.Width) * std::size_t(step), [&](int first, int end) {
    // Box sums stay far below 2^32: a box holds at most 4 W H / (width height) pixels, and W H <= 2^28.
    std::vector<std::uint32_t> sums(std::size_t(width) * 3);
    std::vector<std::uint8_t> decoded(direct ? 0 : std::size_t(source.Width) * 4);
    for (int y = first; y < end; ++y) {
      std::fill(sums.begin(), sums.end(), 0);
      const int top = rows[std::size_t(y)];
      const int bottom = BoxEnd(rows, y, source.Height);
      for (int sy = top; sy < bottom; ++sy) {
        const std::uint8_t* row = source.Row(sy);
        if (!direct) {
          ReadRowBGRA(source, sy, decoded.data());
          row = decoded.data();
        }
        for (int x = 0; x < width; ++x) {
          std::uint32_t b = 0, g = 0, r = 0;
          const int right = BoxEnd(columns, x, source.Width);
          for (const std::uint8_t* p = row + std::size_t(columns[std::size_t(x)]) * std::size_t(step);
               p < row + std::size_t(right) * std::size_t(step); p += step) {
            b += p[0];
            g += p[1];
            r += p[2];
          }
          std::uint32_t* sum = &sums[std::size_t(x) * 3];
          sum[0] += b;
          sum[1] += g;
          sum[2] += r;
        }
      }
      std::uint8_t* out = dest + std::size_t(y) * destStride;
      for (int x = 0; x < width; ++x) {
        const std::uint32_t count =
            std::uint32_t(bottom - top) * std::uint32_t(BoxEnd(columns, x, source.Width) - columns[std::size_t(x)]);
        const std::uint32_t* sum = &sums[std::size_t(x) * 3];
        for (int c = 0; c < 3; ++c)
          out[4 * x + c] = std::uint8_t((sum[c] + count / 2) / count);
        out[4 * x + 3] = 255;
      }
    }
  });
}
