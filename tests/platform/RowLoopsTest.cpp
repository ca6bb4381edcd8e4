// The row loops that move 16 pixels a step with byte shuffles give the bytes of the plain loops, at every
// width around a step and with every tail; the scope that forces the plain loops nests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/PixelMemory.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Widths around whole steps of 16 pixels, with short and odd tails, and a wide row.
constexpr int kWidths[] = {1,  2,  3,  5,  7,  8,  15, 16, 17,  18,  31,  32,
                           33, 47, 48, 49, 63, 64, 65, 79, 255, 256, 257, 4099};

// Noise of a fixed seed. The rows are exactly as long as their pixels, so a loop that reads past its row
// shows under the sanitizers.
TBytes Noise(std::size_t size, std::uint32_t seed)
{
  TBytes bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = std::uint8_t(seed >> 24);
  }
  return bytes;
}

TEST(RowLoops, PlainLoopsOverrideNestsAndReturns)
{
  const bool chosen = HasByteShuffles();
  {
    TPlainRowLoopsOverride plain;
    EXPECT_FALSE(HasByteShuffles());
    {
      TPlainRowLoopsOverride again;
      EXPECT_FALSE(HasByteShuffles());
    }
    EXPECT_FALSE(HasByteShuffles());
  }
  EXPECT_EQ(HasByteShuffles(), chosen);
}

TEST(RowLoops, ShufflesAndPlainLoopsWriteTheSameBytes)
{
  if (!HasByteShuffles())
    GTEST_SKIP() << "this processor has no byte shuffles: only the plain loops run";
  // Each loop writes into a destination filled with a marker, so bytes it must not touch are compared too.
  const struct {
    const char* Name;
    std::size_t SourceBytesPerPixel;
    std::size_t DestBytesPerPixel;
    void (*Run)(const TBytes& a, const TBytes& b, TBytes& dest, int width);
  } loops[] = {
      {"WidenRow24To32", 3, 4,
       [](const TBytes& a, const TBytes&, TBytes& d, int w) { WidenRow24To32(a.data(), d.data(), w); }},
      {"NarrowRow32To24", 4, 3,
       [](const TBytes& a, const TBytes&, TBytes& d, int w) { NarrowRow32To24(a.data(), d.data(), w); }},
      {"MeanRows24To32", 3, 4,
       [](const TBytes& a, const TBytes& b, TBytes& d, int w) { MeanRows24To32(a.data(), b.data(), d.data(), w); }},
  };
  for (const auto& loop : loops)
    for (const int width : kWidths) {
      SCOPED_TRACE(testing::Message() << loop.Name << ", width " << width);
      const TBytes a = Noise(loop.SourceBytesPerPixel * std::size_t(width), 5u + std::uint32_t(width));
      const TBytes b = Noise(loop.SourceBytesPerPixel * std::size_t(width), 9u + std::uint32_t(width));
      TBytes shuffled(loop.DestBytesPerPixel * std::size_t(width), 0xA5);
      TBytes plain = shuffled;
      loop.Run(a, b, shuffled, width);
      {
        TPlainRowLoopsOverride plainLoops;
        loop.Run(a, b, plain, width);
      }
      ASSERT_EQ(shuffled, plain);
    }
}

}  // namespace
