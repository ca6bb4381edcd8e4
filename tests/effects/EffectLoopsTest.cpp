// The effect loops that work 16 pixels (the mirror: 5 pixels) a step with byte shuffles give the bytes of
// the plain loops, at every width around a step and with every tail, on 24-bit and 32-bit rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/EffectKernels.h"
#include "platform/PixelMemory.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Every width up to a few steps, then widths around larger steps and a wide row.
std::vector<int> Widths()
{
  std::vector<int> widths;
  for (int w = 1; w <= 50; ++w)
    widths.push_back(w);
  for (const int w : {63, 64, 65, 255, 256, 257, 4099})
    widths.push_back(w);
  return widths;
}

// Five rows of noise of a fixed seed, each as long as its pixels plus padding to 4 bytes, so Blur has
// rows with neighbours on both sides and a loop that reads past a row shows under the sanitizers.
std::vector<TBytes> NoiseRows(std::size_t rowBytes, std::uint32_t seed)
{
  std::vector<TBytes> rows(5, TBytes(rowBytes));
  for (TBytes& row : rows)
    for (std::uint8_t& b : row) {
      seed = seed * 1664525u + 1013904223u;
      b = std::uint8_t(seed >> 24);
    }
  return rows;
}

std::vector<TBytes> Applied(std::vector<TBytes> rows,
                            void (*effect)(const EffectKernels::TRows&, int, int, std::size_t), int width,
                            int pixelBytes)
{
  EffectKernels::TRows addresses;
  for (TBytes& row : rows)
    addresses.push_back(row.data());
  effect(addresses, width, pixelBytes, rows[0].size());
  return rows;
}

TEST(EffectLoops, ShufflesAndPlainLoopsWriteTheSameBytes)
{
  if (!HasByteShuffles())
    GTEST_SKIP() << "this processor has no byte shuffles: only the plain loops run";
  using EffectKernels::TRows;
  const struct {
    const char* Name;
    void (*Run)(const TRows& rows, int width, int pixelBytes, std::size_t rowBytes);
  } effects[] = {
      {"GrayScale", [](const TRows& r, int w, int p, std::size_t) { EffectKernels::GrayScaleRows(r, w, p); }},
      {"Sepia", [](const TRows& r, int w, int p, std::size_t) { EffectKernels::SepiaRows(r, w, p); }},
      {"Blur", [](const TRows& r, int w, int p, std::size_t) { EffectKernels::BlurRows(r, w, p); }},
      {"Mirror",
       [](const TRows& r, int w, int p, std::size_t rowBytes) { EffectKernels::MirrorRows(r, rowBytes, w, 8 * p); }},
  };
  for (const auto& effect : effects)
    for (const int pixelBytes : {3, 4})
      for (const int width : Widths()) {
        SCOPED_TRACE(testing::Message() << effect.Name << ", " << 8 * pixelBytes << " bits, width " << width);
        const std::size_t rowBytes = (std::size_t(width) * std::size_t(pixelBytes) + 3) / 4 * 4;
        const std::vector<TBytes> source = NoiseRows(rowBytes, 11u * std::uint32_t(width) + std::uint32_t(pixelBytes));
        const std::vector<TBytes> shuffled = Applied(source, effect.Run, width, pixelBytes);
        TPlainRowLoopsOverride plainLoops;
        ASSERT_EQ(shuffled, Applied(source, effect.Run, width, pixelBytes));
      }
}

}  // namespace
