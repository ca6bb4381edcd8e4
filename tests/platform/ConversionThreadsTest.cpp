// The bitmap work that runs on row bands (pixel format conversions, the copy a shared picture gets
// before a change, the opaque fill of a new 32-bit picture) gives the same bytes with one thread and
// with several, and its change events stay on the calling thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Width not a multiple of 8, so 1- and 4-bit rows end inside a byte; every picture is split.
constexpr int kWidth = 517;

// Enough rows that source and result rows together are at least twice the split threshold.
int HeightFor(TPixelFormat from, TPixelFormat to)
{
  const std::size_t bytes = std::size_t(RowBytes(kWidth, BitsPerPixelOf(from)) + RowBytes(kWidth, BitsPerPixelOf(to)));
  return int(2 * kParallelMinBytes / bytes + 1);
}

// Noise in every pixel byte; an indexed picture gets a palette of its capacity with distinct colours.
std::unique_ptr<TBitmap> Noise(TPixelFormat format, int height)
{
  const int bits = BitsPerPixelOf(format);
  TPalette palette;
  if (bits <= 8) {
    std::vector<TPaletteEntry> entries;
    for (int i = 0; i < (1 << bits); ++i)
      entries.push_back(TPaletteEntry{std::uint8_t(i * 37), std::uint8_t(255 - i * 11), std::uint8_t(i * 5 + 3), 0});
    palette = TPalette(std::move(entries));
  }
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(TBitmapImage::Create(kWidth, height, format, palette), bmDIB);
  std::uint32_t seed = 99;
  const std::size_t pixelBytes = std::size_t(kWidth * bits + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (std::size_t i = 0; i < pixelBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = std::uint8_t(seed >> 24);
    }
  }
  return bitmap;
}

TBytes AllBytes(const TBitmap& bitmap)
{
  const TBitmapImage& image = *bitmap.GetImage();
  return TBytes(image.Pixels.Data(), image.Pixels.Data() + image.Pixels.Size());
}

struct TOutcome {
  TBytes Pixels;
  TPalette Palette;
  int Changes = 0;
};

// Converts a copy of source to `to` with the given number of threads.
TOutcome Convert(TBitmap& source, TPixelFormat to, int threads)
{
  TThreadCountOverride count(threads);
  TBitmap bitmap;
  bitmap.Assign(&source);
  TOutcome outcome;
  const std::thread::id caller = std::this_thread::get_id();
  bitmap.OnChange = [&](TObject*) {
    ++outcome.Changes;
    EXPECT_EQ(std::this_thread::get_id(), caller);
  };
  bitmap.SetPixelFormat(to);
  outcome.Pixels = AllBytes(bitmap);
  outcome.Palette = bitmap.GetPalette();
  return outcome;
}

TEST(ConversionThreads, EveryPathGivesTheSameBytesWithOneThreadAndSeveral)
{
  // One row per path of the conversion: repacked indices, the two direct true-colour paths, and the
  // general path through B,G,R,X rows into packed words and into palette indices (halftone cube,
  // the 16 standard colours, two colours).
  const struct {
    TPixelFormat From, To;
  } cases[] = {
      {pf1bit, pf8bit},  {pf4bit, pf8bit},   {pf24bit, pf32bit}, {pf32bit, pf24bit}, {pf8bit, pf24bit},
      {pf4bit, pf32bit}, {pf15bit, pf24bit}, {pf16bit, pf32bit}, {pf24bit, pf15bit}, {pf32bit, pf16bit},
      {pf24bit, pf8bit}, {pf32bit, pf4bit},  {pf24bit, pf1bit},  {pf16bit, pf8bit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.From) << " -> " << int(c.To));
    const auto source = Noise(c.From, HeightFor(c.From, c.To));
    const TOutcome one = Convert(*source, c.To, 1);
    EXPECT_EQ(one.Changes, 1);
    for (int threads : {2, 3, 8}) {
      const TOutcome several = Convert(*source, c.To, threads);
      EXPECT_EQ(several.Changes, one.Changes) << threads << " threads";
      EXPECT_TRUE(several.Palette == one.Palette) << threads << " threads";
      EXPECT_TRUE(several.Pixels == one.Pixels) << threads << " threads";
    }
  }
}

TEST(ConversionThreads, CopyBeforeAChangeAndOpaqueFillAreWhole)
{
  const int height = HeightFor(pf32bit, pf32bit);
  const auto source = Noise(pf32bit, height);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TThreadCountOverride count(threads);
    // A bitmap sharing the pixels gets its own copy of every byte at its first change.
    TBitmap shared;
    shared.Assign(source.get());
    shared.ScanLine(0)[0] ^= 0xFF;
    TBytes expected = AllBytes(*source);
    expected[0] ^= 0xFF;
    EXPECT_TRUE(AllBytes(shared) == expected);
    // A new 32-bit picture is black with every fourth byte 255.
    TBitmap fresh(kWidth, height, pf32bit);
    const TBytes bytes = AllBytes(fresh);
    int wrong = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      wrong += bytes[i] != (i % 4 == 3 ? 255 : 0);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

namespace {

// Large pictures made and freed on several threads at once share the blocks kept for reuse: each thread
// gets zeroed memory of its own whenever it asks for zeros, whatever the others wrote into blocks they freed.
TEST(ConversionThreads, PicturesMadeAndFreedOnSeveralThreadsGetTheirOwnZeroedMemory)
{
  constexpr std::size_t kSize = std::size_t(3) << 20;
  constexpr int kThreads = 4;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &faults] {
      for (int round = 0; round < 20; ++round) {
        TPixelBuffer buffer(kSize + std::size_t(round % 3) * 4096, round % 2 == 0 ? pcZero : pcAny);
        if (buffer.IsZeroed() && (buffer.Data()[0] != 0 || buffer.Data()[buffer.Size() - 1] != 0))
          ++faults[std::size_t(t)];
        std::memset(buffer.Data(), 0x40 + t, buffer.Size());
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
  TPixelBuffer::ReleaseKeptBlocks();
}

}  // namespace
