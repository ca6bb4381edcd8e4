// The row loops that move 16 pixels a step with byte shuffles give the bytes of the plain loops, at every
// width around a step and with every tail; the scope that forces the plain loops nests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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

// A row narrowed into its own memory holds the bytes of one narrowed into a separate row, with the byte
// shuffles and with the plain loop.
TEST(RowLoops, NarrowingInPlaceWritesTheBytesOfASeparateRow)
{
  for (const bool plain : {false, true})
    for (const int width : kWidths) {
      SCOPED_TRACE(testing::Message() << (plain ? "plain" : "shuffles") << ", width " << width);
      std::optional<TPlainRowLoopsOverride> plainLoops;
      if (plain)
        plainLoops.emplace();
      TBytes row = Noise(4 * std::size_t(width), 17u + std::uint32_t(width));
      TBytes separate(3 * std::size_t(width));
      NarrowRow32To24(row.data(), separate.data(), width);
      NarrowRow32To24(row.data(), row.data(), width);
      ASSERT_TRUE(TBytes(row.begin(), row.begin() + std::ptrdiff_t(separate.size())) == separate);
    }
}

// Shrinking keeps the bytes in front, in the same place, for small blocks and mapped ones.
TEST(RowLoops, ShrinkingPixelMemoryKeepsItsFirstBytes)
{
  const struct {
    std::size_t Size;
    std::size_t Kept;
  } cases[] = {{100, 37}, {100, 100}, {std::size_t(6) << 20, (std::size_t(9) << 19) + 5}, {std::size_t(6) << 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " to " << c.Kept);
    TPixelBuffer buffer(c.Size);
    const TBytes noise = Noise(c.Size, 3);
    std::copy(noise.begin(), noise.end(), buffer.Data());
    const std::uint8_t* memory = buffer.Data();
    buffer.Shrink(c.Kept);
    ASSERT_EQ(buffer.Size(), c.Kept);
    if (c.Kept > 0) {
      EXPECT_EQ(buffer.Data(), memory) << "the block moved";
      EXPECT_TRUE(TBytes(buffer.Data(), buffer.Data() + c.Kept) ==
                  TBytes(noise.begin(), noise.begin() + std::ptrdiff_t(c.Kept)));
    }
    TPixelBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.Size(), c.Kept);
  }
}

// A large block that is freed is kept and given to the next request of about its size: zeroed again when
// zeros are asked for, as it was otherwise. A request it does not fit gives it back to the system first.
TEST(RowLoops, FreedPixelMemoryIsReusedAndZeroedWhenAsked)
{
  constexpr std::size_t kSize = std::size_t(5) << 20;
  const struct {
    const char* Name;
    std::size_t Size;
    TPixelContent Content;
    bool Reused;
  } cases[] = {
      {"SameSizeZeroed", kSize, pcZero, true},
      {"SameSizeAsItWas", kSize, pcAny, true},
      {"SlightlySmallerZeroed", kSize - 300000, pcZero, true},
      {"MuchSmaller", kSize / 2, pcAny, false},
      {"Larger", kSize + 4096, pcZero, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPixelBuffer::ReleaseKeptBlocks();
    const std::uint8_t* first = nullptr;
    {
      TPixelBuffer dirty(kSize);
      std::memset(dirty.Data(), 0xA5, kSize);
      first = dirty.Data();
    }
    EXPECT_GE(TPixelBuffer::KeptBytes(), kSize);
    TPixelBuffer buffer(c.Size, c.Content);
    EXPECT_EQ(buffer.Data() == first, c.Reused);
    EXPECT_EQ(buffer.IsZeroed(), c.Content == pcZero || !c.Reused);
    if (!c.Reused) {
      EXPECT_EQ(TPixelBuffer::KeptBytes(), 0u) << "the kept block was not given back";
    }
    const std::uint8_t expected = c.Content == pcAny && c.Reused ? 0xA5 : 0;
    EXPECT_EQ(std::count(buffer.Data(), buffer.Data() + c.Size, expected), std::ptrdiff_t(c.Size));
  }
  TPixelBuffer::ReleaseKeptBlocks();
  EXPECT_EQ(TPixelBuffer::KeptBytes(), 0u);
}

}  // namespace
