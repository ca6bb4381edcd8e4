// Every effect gives the same bytes, the same format and the same events, on the calling thread, with one
// thread and with several, with and without a progress handler; progress rises to every row, on the
// calling thread. The pictures are large enough to be split into bands, with odd sizes so that
// bands end inside rows of mosaic cells and Blur's neighbour rows cross band edges.

#include <algorithm>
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

  void WatchProgress()
  {
    OnEffectProgress = [this](TObject* sender, int done, int rows) {
      EXPECT_EQ(sender, this);
      Progress.push_back(done);
      ProgressRows = rows;
      Threads.push_back(std::this_thread::get_id());
      const auto logged = [this](const char* prefix) {
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
      };
      EXPECT_TRUE(logged("Amend:") && !logged("Amended:")) << "progress outside the effect's work";
    };
  }

  std::vector<std::string> Log;
  std::vector<std::thread::id> Threads;
  std::vector<int> Progress;  // rows done, as reported
  int ProgressRows = 0;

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
  std::vector<int> Progress;
  int ProgressRows = 0;
};

TOutcome ApplyWithThreads(const TNamedEffect& effect, TPixelFormat format, int threads, bool watchProgress = false)
{
  TThreadCountOverride count(threads);
  const int bits = BitsPerPixelOf(format);
  const std::size_t rowBytes = std::size_t(RowBytes(kWidth, bits));
  TThreadLogImage view;
  Show(view, format, kWidth, NoiseRows(rowBytes), format == pf8bit ? HalftonePalette() : TPalette{});
  view.Log.clear();
  view.Threads.clear();
  if (watchProgress)
    view.WatchProgress();
  effect.Apply(view);
  for (std::thread::id id : view.Threads)
    EXPECT_EQ(id, std::this_thread::get_id()) << "an event came on another thread";
  TBitmap& bitmap = view.Picture().Bitmap();
  return {bitmap.GetPixelFormat(), Rows(view, std::size_t(bitmap.GetRowStride())), view.Log, view.Progress,
          view.ProgressRows};
}

TEST(EffectThreads, SameBytesFormatAndEventsWithOneThreadAndSeveral)
{
  ASSERT_GE(std::size_t(kHeight) * RowBytes(kWidth, 24), 2 * kParallelMinBytes) << "too small to be split";
  for (TPixelFormat format : {pf24bit, pf32bit, pf8bit, pfDevice})
    for (const TNamedEffect& effect : AllEffects()) {
      SCOPED_TRACE(testing::Message() << effect.Name << ", format " << int(format));
      const TOutcome one = ApplyWithThreads(effect, format, 1);
      ASSERT_FALSE(one.Log.empty());
      EXPECT_TRUE(one.Progress.empty());
      for (int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, progress watched");
        const TOutcome several = ApplyWithThreads(effect, format, threads, true);
        ASSERT_FALSE(several.Progress.empty());
        EXPECT_EQ(several.ProgressRows, kHeight);
        EXPECT_EQ(several.Progress.back(), kHeight);
        for (std::size_t i = 1; i < several.Progress.size(); ++i)
          EXPECT_GT(several.Progress[i] * 100 / kHeight, several.Progress[i - 1] * 100 / kHeight);
        // One thread reports as the rows go (the mosaic a row of cells at a time), not in one step at the end.
        if (threads == 1) {
          EXPECT_GE(several.Progress.size(), 50u);
        }
        EXPECT_EQ(several.Format, one.Format);
        EXPECT_EQ(several.Log, one.Log);
        ASSERT_EQ(several.Rows.size(), one.Rows.size());
        for (std::size_t y = 0; y < one.Rows.size(); ++y)
          ASSERT_EQ(several.Rows[y], one.Rows[y]) << "row " << y;
      }
    }
}

TEST(EffectThreads, NoProgressWhenAnEffectLeavesThePictureAlone)
{
  const struct {
    const char* Name;
    TPixelFormat Format;
    std::function<void(TTurboImage&)> Apply;
  } cases[] = {
      {"Mosaic(1)", pf24bit, [](TTurboImage& v) { v.Mosaic(1); }},
      {"Mosaic(51)", pf24bit, [](TTurboImage& v) { v.Mosaic(51); }},
      {"GrayScale of 4 bits", pf4bit, [](TTurboImage& v) { v.GrayScale(); }},
      {"Blur of 1 bit", pf1bit, [](TTurboImage& v) { v.Blur(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TThreadLogImage view;
    Show(view, c.Format, kWidth, NoiseRows(std::size_t(RowBytes(kWidth, BitsPerPixelOf(c.Format)))));
    view.WatchProgress();
    c.Apply(view);
    EXPECT_TRUE(view.Progress.empty());
  }
  TThreadLogImage empty;
  empty.WatchProgress();
  empty.Reverse();
  EXPECT_TRUE(empty.Progress.empty());
}

}  // namespace
