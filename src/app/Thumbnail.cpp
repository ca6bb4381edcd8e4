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
    // The rows of a box are first added up column by column (a straight loop over bytes), then each run of
    // columns of a box is added up once. Sums stay far below 2^32: a box holds at most 4 W H / (width height)
    // pixels, and W H <= 2^28.
    const std::size_t rowBytes = std::size_t(source.Width) * std::size_t(step);
    std::vector<std::uint32_t> columnSums(rowBytes);
    std::vector<std::uint8_t> decoded(direct ? 0 : rowBytes);
    for (int y = first; y < end; ++y) {
      std::fill(columnSums.begin(), columnSums.end(), 0);
      const int top = rows[std::size_t(y)];
      const int bottom = BoxEnd(rows, y, source.Height);
      for (int sy = top; sy < bottom; ++sy) {
        const std::uint8_t* row = source.Row(sy);
        if (!direct) {
          ReadRowBGRA(source, sy, decoded.data());
          row = decoded.data();
        }
        std::uint32_t* sums = columnSums.data();
        for (std::size_t i = 0; i < rowBytes; ++i)
          sums[i] += row[i];
      }
      std::uint8_t* out = dest + std::size_t(y) * destStride;
      for (int x = 0; x < width; ++x) {
        const int left = columns[std::size_t(x)];
        const int right = BoxEnd(columns, x, source.Width);
        std::uint32_t b = 0, g = 0, r = 0;
        for (int sx = left; sx < right; ++sx) {
          const std::uint32_t* p = &columnSums[std::size_t(sx) * std::size_t(step)];
          b += p[0];
          g += p[1];
          r += p[2];
        }
        const std::uint32_t count = std::uint32_t(bottom - top) * std::uint32_t(right - left);
        out[4 * x] = std::uint8_t((b + count / 2) / count);
        out[4 * x + 1] = std::uint8_t((g + count / 2) / count);
        out[4 * x + 2] = std::uint8_t((r + count / 2) / count);
        out[4 * x + 3] = 255;
      }
    }
  });
}
