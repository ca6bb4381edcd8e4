// Encoding a 4000 x 3000 photo-like picture, colour and colour with alpha, with our encoder at the
// settings the program saves with (adaptive filter, no interlace, zlib's default level) and with
// libpng at its defaults, in the same run; ours with all threads and with one. Prints the thread count,
// the time ratios (fastest wall-clock iterations) and the file size ratios after the timings.

#include <png.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform_bench_timing.h"
#include "png/SyPNG.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth shapes with fine grain, like a photograph: channel values from a few low-frequency waves plus
// a little deterministic noise. Rows top to bottom, samples R, G, B (and A).
const std::vector<std::uint8_t>& Picture(int channels)
{
  static std::map<int, std::vector<std::uint8_t>> cache;
  std::vector<std::uint8_t>& pixels = cache[channels];
  if (!pixels.empty())
    return pixels;
  pixels.resize(std::size_t(kWidth) * kHeight * std::size_t(channels));
  std::uint32_t seed = 12345;
  std::size_t i = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double fx = x / double(kWidth);
      const double fy = y / double(kHeight);
      const double base[4] = {128 + 90 * std::sin(6.0 * fx + 2.0 * fy) + 30 * std::cos(17.0 * fy * fx),
                              128 + 80 * std::cos(4.0 * fy - 3.0 * fx) + 25 * std::sin(23.0 * fx),
                              128 + 70 * std::sin(5.0 * (fx + fy)) + 35 * std::cos(11.0 * fy),
                              200 + 55 * std::sin(3.0 * fx) * std::cos(2.0 * fy)};
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = c < 3 ? int((seed >> 24) % 7) - 3 : 0;
        const int v = int(base[c]) + noise;
        pixels[i++] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return pixels;
}

std::map<std::string, std::size_t>& Sizes()
{
  static std::map<std::string, std::size_t> sizes;
  return sizes;
}

std::unique_ptr<TSyPNG> OurImage(int channels)
{
  auto png = std::make_unique<TSyPNG>();
  const std::shared_ptr<TGLDCustomInternalDIB>& internal = png->GetInternalDIB();
  internal->CreateImage(kWidth, kHeight, channels * 8, 0, nullptr, false);
  const TGLDImageInfo& info = internal->GetImageInfo();
  const std::vector<std::uint8_t>& pixels = Picture(channels);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* s = pixels.data() + std::size_t(y) * kWidth * std::size_t(channels);
    std::uint8_t* d = info.Row(y);
    for (int x = 0; x < kWidth; ++x, s += channels, d += channels) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (channels == 4)
        d[3] = s[3];
    }
  }
  return png;
}

// threads 0: the run's thread count.
void BM_Duomira(benchmark::State& state, int channels, const char* name, int threads)
{
  const std::unique_ptr<TSyPNG> png = OurImage(channels);
  const int count = threads == 0 ? BenchTiming::RunThreads() : threads;
  const TThreadCountOverride threadCount(count);
  state.counters["threads"] = count;
  std::size_t size = 0;
  for (auto _ : state) {
    BenchTiming::TWallLap lap(std::string("ours ") + name + (threads == 0 ? " all" : " 1"));
    TMemoryStream stream;
    png->SaveToStream(stream);
    size = stream.Data().size();
    benchmark::DoNotOptimize(stream.Data().data());
  }
  Sizes()[std::string("ours ") + name] = size;
  state.counters["bytes"] = double(size);
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void BM_libpng(benchmark::State& state, int channels, const char* name)
{
  const std::vector<std::uint8_t>& pixels = Picture(channels);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[std::size_t(y)] = const_cast<png_bytep>(pixels.data() + std::size_t(y) * kWidth * std::size_t(channels));
  std::size_t size = 0;
  for (auto _ : state) {
    BenchTiming::TWallLap lap(std::string("libpng ") + name);
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      state.SkipWithError("libpng failed");
      return;
    }
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  Sizes()[std::string("libpng ") + name] = size;
  state.counters["bytes"] = double(size);
}

BENCHMARK_CAPTURE(BM_Duomira, rgb, 3, "rgb", 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgb_1_thread, 3, "rgb", 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, rgb, 3, "rgb")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgba, 4, "rgba", 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgba_1_thread, 4, "rgba", 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, rgba, 4, "rgba")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchTiming::PrintThreadCount();
  for (const char* name : {"rgb", "rgba"}) {
    const std::string n = name;
    const double all = BenchTiming::Milliseconds("ours " + n + " all"),
                 one = BenchTiming::Milliseconds("ours " + n + " 1");
    const double libpng = BenchTiming::Milliseconds("libpng " + n);
    if (all > 0 && one > 0 && libpng > 0)
      std::printf("%s: %.0f ms (1 thread %.0f ms) against libpng's %.0f ms, time ratio %.3f (1 thread %.3f)\n", name,
                  all, one, libpng, all / libpng, one / libpng);
    const std::size_t ours = Sizes()[std::string("ours ") + name];
    const std::size_t theirs = Sizes()[std::string("libpng ") + name];
    if (ours != 0 && theirs != 0)
      std::printf("%s: %zu bytes against libpng's %zu, size ratio %.4f\n", name, ours, theirs,
                  double(ours) / double(theirs));
  }
  return 0;
}
