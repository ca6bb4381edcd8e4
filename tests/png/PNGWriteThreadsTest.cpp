// Saving PNG with rows filtered in bands on several threads: the file is byte for byte the one that one
// thread writes, and it reads back to the same pixels, for pictures big enough to be split.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ThreadPool.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Grainy rows over smooth shapes, so that neighbouring rows choose different filters and a band
// boundary that used the wrong row above would change the bytes.
std::unique_ptr<TSyPNG> GrainyImage(int bitCount, int width, int height)
{
  auto png = std::make_unique<TSyPNG>();
  std::vector<TRGBQuad> palette;
  for (int i = 0; bitCount <= 8 && i < (1 << bitCount); ++i)
    palette.push_back(TRGBQuad{std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3), 0});
  png->GetInternalDIB()->CreateImage(width, height, bitCount, int(palette.size()),
                                     palette.empty() ? nullptr : palette.data(), false);
  const TGLDImageInfo& info = png->GetInternalDIB()->GetImageInfo();
  std::uint32_t seed = std::uint32_t(bitCount);
  const std::size_t rowBytes = (std::size_t(width) * std::size_t(bitCount) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = info.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = std::uint8_t((i / 5 + std::size_t(y) * 3) + ((seed >> 24) & 7));
    }
  }
  return png;
}

TBytes SaveWithThreads(TSyPNG& png, int threads)
{
  const TThreadCountOverride count(threads);
  TMemoryStream stream;
  png.SaveToStream(stream);
  return stream.Data();
}

TEST(PNGWriteThreads, SameFileWithOneAndSeveralThreads)
{
  struct TCase {
    int BitCount;
    int Width;
    int Height;
  };
  // Each well above the size that is split into bands (a quarter MiB of rows).
  const TCase cases[] = {{1, 3001, 800}, {4, 1601, 400}, {8, 1203, 300}, {24, 601, 211}, {32, 599, 203}};
  for (const TCase& c : cases) {
    const std::unique_ptr<TSyPNG> source = GrainyImage(c.BitCount, c.Width, c.Height);
    for (bool interlace : {false, true}) {
      for (int filter : {0, 4}) {
        const std::string what = std::to_string(c.BitCount) + " bits, interlace " + std::to_string(interlace) +
                                 ", filter " + std::to_string(filter);
        source->SetInterlace(interlace);
        source->SetFilter(filter);
        const TBytes one = SaveWithThreads(*source, 1);
        for (int threads : {2, 3}) EXPECT_EQ(SaveWithThreads(*source, threads), one) << what << ", " << threads;

        TSyPNG loaded;
        TMemoryStream stream;
        stream.SetData(one);
        stream.SetPosition(0);
        loaded.LoadFromStream(stream);
        const TGLDImageInfo& expected = source->GetInternalDIB()->GetImageInfo();
        const TGLDImageInfo& actual = loaded.GetInternalDIB()->GetImageInfo();
        ASSERT_EQ(actual.Height, c.Height) << what;
        const std::size_t bits = std::size_t(c.Width) * std::size_t(c.BitCount);
        for (int y = 0; y < c.Height; ++y) {
          // Whole bytes, then the used high bits of a last partial byte.
          ASSERT_EQ(TBytes(actual.Row(y), actual.Row(y) + bits / 8), TBytes(expected.Row(y), expected.Row(y) + bits / 8))
              << what << " row " << y;
          if (bits % 8 != 0) {
            const int mask = 0xFF << (8 - bits % 8);
            ASSERT_EQ(actual.Row(y)[bits / 8] & mask, expected.Row(y)[bits / 8] & mask) << what << " row " << y;
          }
        }
      }
    }
  }
}

}  // namespace
