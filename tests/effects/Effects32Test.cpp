// Effects on 32-bit pictures, device-independent and device format, give the bytes of the 24-bit route:
// the picture narrowed to 24 bits by the platform, the effect applied there, the result widened back to
// 32 bits by the platform. The fourth byte of every source pixel is noise, so a kernel that leaves it
// or computes it like a colour shows. Each case runs with one thread and with several.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"
#include "platform/ThreadPool.h"

using namespace EffectsTest;

namespace {

struct TSize {
  int Width;
  int Height;
  const char* Why;
};

// Blur goes in blocks of 64 rows and its fast rows take 16 bytes a step from rows of 32 bytes on; the
// colour effects take 16 pixels a step.
const TSize kSizes[] = {
    {1, 1, "one pixel: no neighbour at all"},
    {1, 70, "one column across a block border"},
    {2, 3, "two columns, both edges"},
    {3, 2, "two rows, no row with both neighbours"},
    {4, 5, "16-byte rows, below Blur's fast width"},
    {7, 64, "one whole block of rows"},
    {8, 65, "32-byte rows, Blur's shortest fast row; one row past a block"},
    {9, 129, "36-byte rows: a fast step and a plain tail"},
    {13, 200, "52-byte rows, blocks and a partial last one"},
    {16, 3, "16 pixels: one whole colour step"},
    {37, 129, "148-byte rows, not a multiple of 16 bytes"},
    {613, 231, "large enough to be split over threads"},
};

std::vector<TBytes> NoiseRows(int width, int height, std::uint32_t seed)
{
  std::vector<TBytes> rows(std::size_t(height), TBytes(4 * std::size_t(width)));
  for (TBytes& row : rows)
    for (std::uint8_t& b : row) {
      seed = seed * 1664525u + 1013904223u;
      b = std::uint8_t(seed >> 24);
    }
  return rows;
}

// The expectation: the 24-bit route, with the platform's conversions on both sides.
std::vector<TBytes> ThroughTwentyFourBits(const TNamedEffect& effect, int width, const std::vector<TBytes>& rows)
{
  auto bitmap = MakeBitmap(pf32bit, width, rows);
  bitmap->SetPixelFormat(pf24bit);
  TTurboImage view;
  view.Picture().SetGraphic(bitmap.get());
  effect.Apply(view);
  EXPECT_EQ(FormatOf(view), pf24bit);
  view.Picture().Bitmap().SetPixelFormat(pf32bit);
  return Rows(view, 4 * std::size_t(width));
}

TEST(Effects32, SameBytesAsThroughTwentyFourBitsWithOneThreadAndSeveral)
{
  const TSize& largest = kSizes[std::size(kSizes) - 1];
  ASSERT_GE(std::size_t(largest.Height) * 4 * std::size_t(largest.Width), 2 * kParallelMinBytes)
      << "the largest size is too small to be split";
  std::uint32_t seed = 5;
  for (const TSize& size : kSizes) {
    const std::vector<TBytes> rows = NoiseRows(size.Width, size.Height, ++seed);
    for (const TNamedEffect& effect : RowEffects({2, 3, 4, 7, 50})) {
      const std::vector<TBytes> expected = ThroughTwentyFourBits(effect, size.Width, rows);
      for (TPixelFormat format : {pf32bit, pfDevice})
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message() << effect.Name << " on " << size.Width << " x " << size.Height << " ("
                                          << size.Why << "), format " << int(format) << ", " << threads << " threads");
          TThreadCountOverride count(threads);
          TTurboImage view;
          Show(view, format, size.Width, rows);
          effect.Apply(view);
          EXPECT_EQ(FormatOf(view), pf32bit);
          const std::vector<TBytes> got = Rows(view, 4 * std::size_t(size.Width));
          ASSERT_EQ(got.size(), expected.size());
          for (std::size_t y = 0; y < got.size(); ++y)
            ASSERT_EQ(got[y], expected[y]) << "row " << y;
        }
    }
  }
}

}  // namespace
