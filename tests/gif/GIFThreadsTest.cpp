// Saving a picture as GIF with the web palette gives the same file and the same progress events, all on the
// calling thread, with one thread and with several. The picture is large enough to be split into bands,
// with odd sizes so that bands do not fall on round rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gif/GIFImage.h"
#include "gif/reduce/GIFReduce.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int kWidth = 613;
constexpr int kHeight = 431;

// Noise of a fixed seed in every byte of a 24-bit picture.
void FillNoise(TBitmap& bitmap)
{
  std::uint32_t seed = 77;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < 3 * bitmap.GetWidth(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = std::uint8_t(seed >> 24);
    }
  }
}

struct TOutcome {
  std::vector<std::uint8_t> Reduced;  // the web-palette indices of ReduceColors, row by row
  std::vector<std::uint8_t> File;     // the saved GIF
  std::vector<std::string> Log;       // progress events: stage, percent, text
};

TOutcome SaveWithThreads(int threads)
{
  TThreadCountOverride count(threads);
  TOutcome outcome;
  TBitmap source(kWidth, kHeight, pf24bit);
  FillNoise(source);

  auto reduced = ReduceColors(source, rmNetscape, dmNearest, 8, nullptr);
  for (int y = 0; y < reduced->GetHeight(); ++y) {
    const std::uint8_t* row = static_cast<const TBitmap&>(*reduced).ScanLine(y);
    outcome.Reduced.insert(outcome.Reduced.end(), row, row + reduced->GetWidth());
  }

  const std::thread::id caller = std::this_thread::get_id();
  TGIFImage image;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& text) {
    EXPECT_EQ(std::this_thread::get_id(), caller) << "an event came on another thread";
    outcome.Log.push_back(std::to_string(int(stage)) + " " + std::to_string(percent) + " " + text);
  };
  image.SetColorReduction(rmNetscape);
  image.SetDitherMode(dmNearest);
  image.Assign(&source);
  TMemoryStream stream;
  image.SaveToStream(stream);
  const std::uint8_t* bytes = stream.Memory();
  outcome.File.assign(bytes, bytes + stream.GetSize());
  return outcome;
}

TEST(GIFThreads, WebPaletteSaveIsTheSameWithOneThreadAndSeveral)
{
  ASSERT_GE(std::size_t(kHeight) * std::size_t(kWidth) * 4, 2 * kParallelMinBytes) << "too small to be split";
  const TOutcome one = SaveWithThreads(1);
  ASSERT_EQ(one.Reduced.size(), std::size_t(kWidth) * kHeight);
  ASSERT_FALSE(one.Log.empty());
  ASSERT_FALSE(one.File.empty());
  for (int threads : {2, 3, 7}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const TOutcome several = SaveWithThreads(threads);
    EXPECT_EQ(several.Reduced, one.Reduced);
    EXPECT_EQ(several.Log, one.Log);
    EXPECT_EQ(several.File, one.File);
  }
}

}  // namespace
