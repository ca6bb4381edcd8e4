// Saving PNG with rows filtered in bands on several threads, and photo-like data deflated in bands on
// several threads: the file is byte for byte the one that one thread writes, and it reads back to the
// same pixels, for pictures big enough to be split.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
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

// Flat stripes of colour a few pixels wide, the same on every row: deflate finds its repeats far back.
std::unique_ptr<TSyPNG> DrawingImage(int width, int height)
{
  auto png = std::make_unique<TSyPNG>();
  png->GetInternalDIB()->CreateImage(width, height, 24, 0, nullptr, false);
  const TGLDImageInfo& info = png->GetInternalDIB()->GetImageInfo();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) info.Row(y)[x] = std::uint8_t((x / 21) * 40 + (x % 3) * 90 + (y / 50) * 7);
  return png;
}

// The data of every IDAT chunk of a PNG file, in order.
TBytes ImageData(const TBytes& file)
{
  TBytes data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = LoadBE32(&file[at]);
    if (LoadBE32(&file[at + 4]) == 0x49444154u) data.insert(data.end(), &file[at + 8], &file[at + 8 + length]);
    at += 12 + length;
  }
  return data;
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

// A bitmap handed to the PNG graphic is copied (24 bits) or fetched as 24 bits (device format, 16 bits)
// on row bands: the same file with one thread and several, and a fetched device pixel keeps its colour
// bytes.
TEST(PNGWriteThreads, BitmapTakenOnBandsGivesTheSameFile)
{
  constexpr int kWidth = 700, kHeight = 400;
  for (TPixelFormat format : {pfDevice, pf24bit, pf16bit}) {
    TBitmap bitmap(kWidth, kHeight, format);
    std::uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.ScanLine(y);
      for (int i = 0; i < bitmap.GetRowStride(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        row[i] = std::uint8_t(seed >> 24);
      }
    }
    TBytes one;
    for (int threads : {1, 2, 3}) {
      const TThreadCountOverride count(threads);
      TSyPNG png;
      png.Assign(&bitmap);
      if (threads == 1) {
        one = SaveWithThreads(png, 1);
        if (format == pfDevice) {
          const std::uint8_t* pixel = bitmap.ScanLine(kHeight - 1) + 4 * (kWidth - 1);
          const std::uint8_t* taken = png.GetInternalDIB()->GetImageInfo().Row(kHeight - 1) + 3 * (kWidth - 1);
          EXPECT_EQ(TBytes(taken, taken + 3), TBytes(pixel, pixel + 3));
        }
      } else {
        EXPECT_EQ(SaveWithThreads(png, 1), one) << int(format) << ", " << threads << " threads";
      }
    }
  }
}

// Several megabytes of filtered rows, more than one of the pieces deflated apart: grainy rows go to the
// run-length compressor (zlib header 78 01), flat stripes to the one that finds far repeats. Either way
// the file is the same for any number of threads and holds one zlib stream that zlib inflates to every
// filtered row, its checksum included.
TEST(PNGWriteThreads, LargeImageDataIsOneZlibStreamWithAnyThreadCount)
{
  constexpr int kWidth = 1400, kHeight = 1000;
  struct TCase {
    const char* Name;
    std::unique_ptr<TSyPNG> Source;
    bool RunLength;
  };
  TCase cases[] = {{"grainy", GrainyImage(24, kWidth, kHeight), true},
                   {"drawing", DrawingImage(kWidth, kHeight), false}};
  for (TCase& c : cases) {
    const TBytes one = SaveWithThreads(*c.Source, 1);
    for (int threads : {2, 3}) EXPECT_EQ(SaveWithThreads(*c.Source, threads), one) << c.Name << ", " << threads;
    const TBytes stream = ImageData(one);
    ASSERT_GE(stream.size(), 2u) << c.Name;
    EXPECT_EQ(stream[1] == 0x01, c.RunLength) << c.Name;
    const uLong filteredBytes = uLong(kHeight) * (3 * kWidth + 1);
    TBytes filtered(filteredBytes + 1);
    uLongf length = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &length, stream.data(), uLong(stream.size())), Z_OK) << c.Name;
    EXPECT_EQ(length, filteredBytes) << c.Name;
  }
}

}  // namespace
