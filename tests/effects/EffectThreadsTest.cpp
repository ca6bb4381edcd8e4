// Every effect gives the same bytes, the same format and the same events, on the calling thread, with one
// thread and with several. The pictures are large enough to be split into bands, with odd sizes so that
// bands end inside rows of mosaic cells and Blur's neighbour rows cross band edges.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"
#include "platform/ThreadPool.h"

using namespace EffectsTest;

namespace {

constexpr int kWidth = 613;
constexpr int kHeight = 431;

std::vector<TNamedEffect> AllEffects()
{
  std::vector<TNamedEffect> effects = RowEffects({2, 4, 7});
  effects.push_back({"Reverse", [](TTurboImage& v) { v.Reverse(); }});
  return effects;
}

// Noise of a fixed seed in every byte of the rows (palette indices for 8 bits, which then use the
// halftone palette's 256 entries).
std::vector<TBytes> NoiseRows(std::size_t bytesPerRow)
{
  std::uint32_t seed = 77;
  std::vector<TBytes> rows(kHeight, TBytes(bytesPerRow));
  for (TBytes& row : rows)
    for (std::uint8_t& b : row) {
      seed = seed * 1664525u + 1013904223u;
      b = std::uint8_t(seed >> 24);
    }
  return rows;
}

// A view that logs its events with the thread each came on.
class TThreadLogImage : public TTurboImage {
public:
  TThreadLogImage()
  {
    OnAmend = [this](TObject*, std::string kind) { Note("Amend:" + kind); };
    OnAmended = [this](TObject*, std::string kind) { Note("Amended:" + kind); };
    OnRepaint = [this] { Note("Repaint"); };
  }

  std::vector<std::string> Log;
  std::vector<std::thread::id> Threads;

protected:
  void PictureChanged(TObject* sender) override
  {
    Note("Changed");
    TTurboImage::PictureChanged(sender);
  }

private:
  void Note(std::string event)
  {
    Log.push_back(std::move(event));
    Threads.push_back(std::this_thread::get_id());
  }
};

struct TOutcome {
  TPixelFormat Format = pfCustom;
  std::vector<TBytes> Rows;
  std::vector<std::string> Log;
};

TOutcome ApplyWithThreads(const TNamedEffect& effect, TPixelFormat format, int threads)
{
  TThreadCountOverride count(threads);
  const int bits = BitsPerPixelOf(format);
  const std::size_t rowBytes = std::size_t(RowBytes(kWidth, bits));
  TThreadLogImage view;
  Show(view, format, kWidth, NoiseRows(rowBytes), format == pf8bit ? HalftonePalette() : TPalette{});
  view.Log.clear();
  view.Threads.clear();
  effect.Apply(view);
  for (std::thread::id id : view.Threads)
    EXPECT_EQ(id, std::this_thread::get_id()) << "an event came on another thread";
  TBitmap& bitmap = view.Picture().Bitmap();
  return {bitmap.GetPixelFormat(), Rows(view, std::size_t(bitmap.GetRowStride())), view.Log};
}

TEST(EffectThreads, SameBytesFormatAndEventsWithOneThreadAndSeveral)
{
  ASSERT_GE(std::size_t(kHeight) * RowBytes(kWidth, 24), 2 * kParallelMinBytes) << "too small to be split";
  for (TPixelFormat format : {pf24bit, pf32bit, pf8bit, pfDevice})
    for (const TNamedEffect& effect : AllEffects()) {
      SCOPED_TRACE(testing::Message() << effect.Name << ", format " << int(format));
      const TOutcome one = ApplyWithThreads(effect, format, 1);
      ASSERT_FALSE(one.Log.empty());
      for (int threads : {2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const TOutcome several = ApplyWithThreads(effect, format, threads);
        EXPECT_EQ(several.Format, one.Format);
        EXPECT_EQ(several.Log, one.Log);
        ASSERT_EQ(several.Rows.size(), one.Rows.size());
        for (std::size_t y = 0; y < one.Rows.size(); ++y)
          ASSERT_EQ(several.Rows[y], one.Rows[y]) << "row " << y;
      }
    }
}

}  // namespace
