// Each effect of TTurboImage on a 6000 x 4000 24-bit picture, with one thread and with all of them,
// beside a memcpy of the picture's bytes and a plain single-threaded loop that does the same pixel work on
// a bare buffer: a lookup-table pass for the colour effects, a 3 x 3 box mean for Blur, a cell fill for
// Mosaic and a row reversal for Reverse. Each effect runs again on the same picture in device format
// (32 bits), as the window holds it after compositing, beside a memcpy of that picture's bytes. At the
// end the run prints the thread count and the ratios. The effects with byte-shuffle loops (GrayScale,
// Sepia, Blur, Reverse) run once more on one thread with the plain loops forced, and every effect once
// more with all threads and a progress handler set, each beside its plain run.
//
// The effects run their whole frame (bit count, row collection, for Blur and Reverse a new bitmap that
// the picture takes); the references write into buffers allocated once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/TurboImage.h"
#include "platform/Bitmap.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"
#include "platform_bench_timing.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr std::size_t kStride = (kWidth * 3 + 3) & ~std::size_t(3);
constexpr std::size_t kStride32 = std::size_t(kWidth) * 4;

using TTable = std::array<std::uint8_t, 256>;

TTable Weights(unsigned weight)
{
  TTable t{};
  for (unsigned v = 0; v < 256; ++v)
    t[v] = std::uint8_t((v * weight) >> 10);
  return t;
}

std::vector<std::uint8_t> NoisePixels()
{
  std::vector<std::uint8_t> pixels(kStride * kHeight);
  std::uint32_t seed = 2024;
  for (std::uint8_t& b : pixels) {
    seed = seed * 1664525u + 1013904223u;
    b = std::uint8_t(seed >> 24);
  }
  return pixels;
}

// The picture every effect works on, held by one view for the whole run.
TTurboImage& View()
{
  static TTurboImage view;
  static const bool filled = [] {
    const std::vector<std::uint8_t> pixels = NoisePixels();
    TBitmap bitmap;
    bitmap.SetImage(TBitmapImage::Create(kWidth, kHeight, pf24bit), bmDIB);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(bitmap.ScanLine(y), pixels.data() + std::size_t(y) * kStride, kStride);
    view.Picture().SetGraphic(&bitmap);
    return true;
  }();
  (void)filled;
  return view;
}

// The same picture in device format, as compositing leaves the window's result. Every effect switches a
// device bitmap to device-independent storage for good, so each iteration first turns it back (the
// pixels stay: they are 32 bits either way).
TTurboImage& View32()
{
  static TTurboImage view;
  static const bool filled = [] {
    const std::vector<std::uint8_t> pixels = NoisePixels();
    TBitmap bitmap(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      WidenRow24To32(pixels.data() + std::size_t(y) * kStride, bitmap.ScanLine(y), kWidth);
    view.Picture().SetGraphic(&bitmap);
    return true;
  }();
  (void)filled;
  return view;
}

struct TBuffers {
  std::vector<std::uint8_t> Source = NoisePixels();
  std::vector<std::uint8_t> Dest = std::vector<std::uint8_t>(kStride * kHeight);
};

TBuffers& Buffers()
{
  static TBuffers buffers;
  return buffers;
}

struct TBuffers32 {
  std::vector<std::uint8_t> Source = std::vector<std::uint8_t>(kStride32 * kHeight, 0x5A);
  std::vector<std::uint8_t> Dest = std::vector<std::uint8_t>(kStride32 * kHeight);
};

TBuffers32& Buffers32()
{
  static TBuffers32 buffers;
  return buffers;
}

// ---- reference loops

void ReferenceGrayScale(std::uint8_t* pixels)
{
  const TTable b = Weights(117), g = Weights(601), r = Weights(306);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = pixels + std::size_t(y) * kStride;
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const std::uint8_t grey = std::uint8_t(b[p[0]] + g[p[1]] + r[p[2]]);
      p[0] = p[1] = p[2] = grey;
    }
  }
}

void ReferenceSepia(std::uint8_t* pixels)
{
  const TTable b = Weights(117), g = Weights(601), r = Weights(306), sb = Weights(619), sg = Weights(853);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = pixels + std::size_t(y) * kStride;
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const std::uint8_t grey = std::uint8_t(b[p[0]] + g[p[1]] + r[p[2]]);
      p[0] = sb[grey];
      p[1] = sg[grey];
      p[2] = grey;
    }
  }
}

void ReferenceNegative(std::uint8_t* pixels)
{
  TTable inverse{};
  for (unsigned v = 0; v < 256; ++v)
    inverse[v] = std::uint8_t(255 - v);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = pixels + std::size_t(y) * kStride;
    for (int i = 0; i < kWidth * 3; ++i)
      p[i] = inverse[p[i]];
  }
}

// The 3 x 3 mean: nine reads per channel inside, the neighbours that exist along the border.
void ReferenceBlur(const std::uint8_t* src, std::uint8_t* dst)
{
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* out = dst + std::size_t(y) * kStride;
    const bool innerRow = y > 0 && y < kHeight - 1;
    for (int x = 0; x < kWidth; ++x) {
      if (innerRow && x > 0 && x < kWidth - 1) {
        const std::uint8_t* a = src + std::size_t(y - 1) * kStride + 3 * std::size_t(x - 1);
        const std::uint8_t* b = a + kStride;
        const std::uint8_t* c = b + kStride;
        for (int k = 0; k < 3; ++k)
          out[3 * x + k] =
              std::uint8_t((a[k] + a[k + 3] + a[k + 6] + b[k] + b[k + 3] + b[k + 6] + c[k] + c[k + 3] + c[k + 6]) / 9);
        continue;
      }
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, kHeight - 1); ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, kWidth - 1); ++xx) {
          const std::uint8_t* p = src + std::size_t(yy) * kStride + 3 * std::size_t(xx);
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++count;
        }
      for (int k = 0; k < 3; ++k)
        out[3 * x + k] = std::uint8_t(sum[k] / count);
    }
  }
}

void ReferenceMosaic(std::uint8_t* pixels, int size)
{
  const int half = size / 2;
  for (int y0 = 0; y0 < kHeight; y0 += size)
    for (int x0 = 0; x0 < kWidth; x0 += size) {
      const int sy = y0 + half < kHeight && x0 + half < kWidth ? y0 + half : y0;
      const int sx = sy == y0 + half ? x0 + half : x0;
      std::uint8_t sample[3];
      std::memcpy(sample, pixels + std::size_t(sy) * kStride + 3 * std::size_t(sx), 3);
      for (int y = y0; y < std::min(y0 + size, kHeight); ++y)
        for (int x = x0; x < std::min(x0 + size, kWidth); ++x)
          std::memcpy(pixels + std::size_t(y) * kStride + 3 * std::size_t(x), sample, 3);
    }
}

void ReferenceReverse(const std::uint8_t* src, std::uint8_t* dst)
{
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* s = src + std::size_t(y) * kStride;
    std::uint8_t* d = dst + std::size_t(y) * kStride;
    for (int x = 0; x < kWidth; ++x) {
      const int p = kWidth - 1 - x;
      d[3 * x] = s[3 * p];
      d[3 * x + 1] = s[3 * p + 1];
      d[3 * x + 2] = s[3 * p + 2];
    }
  }
}

// ---- registration

struct TPair {
  const char* Name;
  void (*Effect)(TTurboImage&);
  void (*Reference)(TBuffers&);
};

const TPair kPairs[] = {
    {"GrayScale", [](TTurboImage& v) { v.GrayScale(); }, [](TBuffers& b) { ReferenceGrayScale(b.Source.data()); }},
    {"Sepia", [](TTurboImage& v) { v.Sepia(); }, [](TBuffers& b) { ReferenceSepia(b.Source.data()); }},
    {"Negative", [](TTurboImage& v) { v.Negative(); }, [](TBuffers& b) { ReferenceNegative(b.Source.data()); }},
    {"Blur", [](TTurboImage& v) { v.Blur(); }, [](TBuffers& b) { ReferenceBlur(b.Source.data(), b.Dest.data()); }},
    {"Mosaic2", [](TTurboImage& v) { v.Mosaic(2); }, [](TBuffers& b) { ReferenceMosaic(b.Source.data(), 2); }},
    {"Mosaic4", [](TTurboImage& v) { v.Mosaic(4); }, [](TBuffers& b) { ReferenceMosaic(b.Source.data(), 4); }},
    {"Reverse", [](TTurboImage& v) { v.Reverse(); },
     [](TBuffers& b) { ReferenceReverse(b.Source.data(), b.Dest.data()); }},
};

std::string EffectName(const char* name, int threads)
{
  return std::string("Effect/") + name + "/threads:" + std::to_string(threads);
}

// The variants of an effect's run on the 24-bit picture.
enum class TVariant : std::uint8_t { vaPlain, vaPlainLoops, vaProgress };
using enum TVariant;

std::string EffectPlainLoopsName(const char* name)
{
  return std::string("EffectPlainLoops/") + name + "/threads:1";
}

std::string EffectProgressName(const char* name, int threads)
{
  return std::string("EffectProgress/") + name + "/threads:" + std::to_string(threads);
}

std::string Effect32Name(const char* name, int threads)
{
  return std::string("Effect32/") + name + "/threads:" + std::to_string(threads);
}

// The copy of source into dest, timed under lapName.
void RegisterMemcpy(const char* name, const char* lapName, std::vector<std::uint8_t>& source,
                    std::vector<std::uint8_t>& dest)
{
  benchmark::RegisterBenchmark(name,
                               [lapName, &source, &dest](benchmark::State& state) {
                                 for (auto _ : state) {
                                   BenchTiming::TWallLap lap(lapName);
                                   std::memcpy(dest.data(), source.data(), source.size());
                                   benchmark::ClobberMemory();
                                 }
                                 state.SetBytesProcessed(std::int64_t(state.iterations()) *
                                                         std::int64_t(source.size()));
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// The effect on the 24-bit picture, or on the device-format one (turned back to device format before
// every iteration); with the plain row loops forced, or with a progress handler that counts its calls.
void RegisterEffect(const std::string& name, void (*effect)(TTurboImage&), int threads, bool device,
                    TVariant variant = vaPlain)
{
  benchmark::RegisterBenchmark(name.c_str(),
                               [effect, name, threads, device, variant](benchmark::State& state) {
                                 TThreadCountOverride count(threads);
                                 TTurboImage& view = device ? View32() : View();
                                 std::optional<TPlainRowLoopsOverride> plainLoops;
                                 if (variant == vaPlainLoops)
                                   plainLoops.emplace();
                                 std::int64_t reports = 0;
                                 if (variant == vaProgress)
                                   view.OnEffectProgress = [&reports](TObject*, int, int) { ++reports; };
                                 for (auto _ : state) {
                                   if (device)
                                     view.Picture().Bitmap().SetHandleType(bmDDB);
                                   BenchTiming::TWallLap lap(name);
                                   effect(view);
                                 }
                                 state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
                                 if (variant == vaProgress)
                                   state.counters["reports"] =
                                       benchmark::Counter(double(reports), benchmark::Counter::kAvgIterations);
                                 view.OnEffectProgress = nullptr;
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// The effects whose rows go through byte-shuffle loops where the processor has them.
bool HasShuffleLoops(const char* name)
{
  return std::string_view(name) == "GrayScale" || std::string_view(name) == "Sepia" ||
         std::string_view(name) == "Blur" || std::string_view(name) == "Reverse";
}

void RegisterPairs()
{
  // Every effect reads the picture's bytes and writes as many (in place, or into its new bitmap): the
  // copy of that many bytes from one buffer into another is the memory's own cost.
  RegisterMemcpy("Memcpy/picture", "memcpy", Buffers().Source, Buffers().Dest);
  // Blur writes a new bitmap, whose pages the system clears on their first touch: the same copy into
  // new pixel memory has that cost too.
  benchmark::RegisterBenchmark("Memcpy/picture into new pixel memory",
                               [](benchmark::State& state) {
                                 TBuffers& buffers = Buffers();
                                 for (auto _ : state) {
                                   BenchTiming::TWallLap lap("memcpy into new pixel memory");
                                   TPixelBuffer fresh(buffers.Source.size());
                                   std::memcpy(fresh.Data(), buffers.Source.data(), buffers.Source.size());
                                   benchmark::DoNotOptimize(fresh.Data());
                                 }
                                 state.SetBytesProcessed(std::int64_t(state.iterations()) *
                                                         std::int64_t(Buffers().Source.size()));
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  RegisterMemcpy("Memcpy/32-bit picture", "memcpy 32", Buffers32().Source, Buffers32().Dest);
  std::vector<int> counts{1};
  if (BenchTiming::RunThreads() > 1)
    counts.push_back(BenchTiming::RunThreads());
  for (const TPair& pair : kPairs) {
    for (int threads : counts)
      RegisterEffect(EffectName(pair.Name, threads), pair.Effect, threads, false);
    benchmark::RegisterBenchmark(
        (std::string("Reference/") + pair.Name).c_str(),
        [reference = pair.Reference, name = std::string("Reference/") + pair.Name](benchmark::State& state) {
          TBuffers& buffers = Buffers();
          for (auto _ : state) {
            BenchTiming::TWallLap lap(name);
            reference(buffers);
            benchmark::ClobberMemory();
          }
          state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int threads : counts)
      RegisterEffect(Effect32Name(pair.Name, threads), pair.Effect, threads, true);
    if (HasShuffleLoops(pair.Name))
      RegisterEffect(EffectPlainLoopsName(pair.Name), pair.Effect, 1, false, vaPlainLoops);
    RegisterEffect(EffectProgressName(pair.Name, counts.back()), pair.Effect, counts.back(), false, vaProgress);
  }
}

// effect with all threads against one thread, against the copy of its bytes, and against the plain loop.
void PrintRatios()
{
  using BenchTiming::Milliseconds;
  const int n = BenchTiming::RunThreads();
  BenchTiming::PrintThreadCount();
  const double copy = Milliseconds("memcpy"), fresh = Milliseconds("memcpy into new pixel memory");
  std::printf("memcpy of the picture's %.0f MB: %.2f ms, into new pixel memory %.2f ms\n\n",
              double(Buffers().Source.size()) / 1e6, copy, fresh);
  std::printf("%-10s %10s %10s %8s %11s %11s %10s %8s\n", "effect", "1 thread", "all", "speedup", "all/memcpy",
              "all/new mem", "plain loop", "all/loop");
  for (const TPair& pair : kPairs) {
    const double one = Milliseconds(EffectName(pair.Name, 1));
    const double all = Milliseconds(EffectName(pair.Name, n));
    const double loop = Milliseconds(std::string("Reference/") + pair.Name);
    if (one < 0 || all < 0)
      continue;
    std::printf("%-10s %7.2f ms %7.2f ms %7.2fx %11.2f %11.2f %7.2f ms %8.2f\n", pair.Name, one, all, one / all,
                copy > 0 ? all / copy : 0.0, fresh > 0 ? all / fresh : 0.0, loop, loop > 0 ? all / loop : 0.0);
  }
  const double copy32 = Milliseconds("memcpy 32");
  std::printf("\nDevice format (32 bits): memcpy of the picture's %.0f MB: %.2f ms\n\n",
              double(Buffers32().Source.size()) / 1e6, copy32);
  std::printf("%-10s %10s %10s %8s %11s %10s\n", "effect", "1 thread", "all", "speedup", "all/memcpy", "all/24-bit");
  for (const TPair& pair : kPairs) {
    const double one = Milliseconds(Effect32Name(pair.Name, 1));
    const double all = Milliseconds(Effect32Name(pair.Name, n));
    const double all24 = Milliseconds(EffectName(pair.Name, n));
    if (one < 0 || all < 0)
      continue;
    std::printf("%-10s %7.2f ms %7.2f ms %7.2fx %11.2f %10.2f\n", pair.Name, one, all, one / all,
                copy32 > 0 ? all / copy32 : 0.0, all24 > 0 ? all / all24 : 0.0);
  }
  std::printf("\nByte shuffles against the plain loops (1 thread), and a progress handler set (all threads)\n\n");
  std::printf("%-10s %10s %12s %9s %10s %13s %10s\n", "effect", "shuffles", "plain loops", "shf/plain", "all",
              "all+progress", "prog/all");
  for (const TPair& pair : kPairs) {
    const double one = Milliseconds(EffectName(pair.Name, 1));
    const double plain = Milliseconds(EffectPlainLoopsName(pair.Name));
    const double all = Milliseconds(EffectName(pair.Name, n));
    const double progress = Milliseconds(EffectProgressName(pair.Name, n));
    if (plain > 0)
      std::printf("%-10s %7.2f ms %9.2f ms %9.2f", pair.Name, one, plain, one / plain);
    else
      std::printf("%-10s %7.2f ms %12s %9s", pair.Name, one, "-", "-");
    std::printf(" %7.2f ms %10.2f ms %10.2f\n", all, progress, all > 0 ? progress / all : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  BenchTiming::RunThreads();
  RegisterPairs();
  // The pictures are made before any timing starts.
  View();
  View32();
  Buffers();
  Buffers32();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
