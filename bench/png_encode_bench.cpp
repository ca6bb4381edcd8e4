// Encoding a 4000 x 3000 photo-like picture, colour and colour with alpha, with our encoder at the
// settings the program saves with (adaptive filter, no interlace, zlib's default level) and with
// libpng at its defaults, in the same run; ours with all threads and with one. Then pictures that go to
// the compressor for far repeats: a 4000 x 3000 drawing and noise in colour, and a 5000 x 5000 drawing
// with alpha whose filtered data passes 64 MiB. Prints the thread count, the time ratios (fastest
// wall-clock iterations) and the file size ratios after the timings.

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

// Times two PNG encoders on identical generated pixels and compares both speed and output size.
// Picture draws each picture once and caches it; OurImage copies it into a TSyPNG, while BM_libpng
// hands libpng pointers into the cached rows. Both benchmark functions record wall-clock laps in
// BenchTiming and the encoded size in Sizes(), under string keys built from "ours " or "libpng "
// and the picture's name. main runs the benchmarks first and then looks up the same keys, so the
// names in the registrations and in main's list must agree.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

enum class TKind { Photo, Drawing, Noise };

// Serves as the key of the picture cache, so a new field that changes the pixels must be a member
// here; the defaulted comparison then takes it into account.
struct TPictureKind {
  TKind Kind = TKind::Photo;
  int Channels = 3;
  int Width = kWidth;
  int Height = kHeight;
  auto operator<=>(const TPictureKind&) const = default;
};

// Flat areas, frames and lines of a few colours, with rows of small glyph-like marks: what a screenshot
// or a diagram holds.
void DrawDrawing(std::vector<std::uint8_t>& pixels, const TPictureKind& p)
{
  const std::size_t channels = std::size_t(p.Channels);
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      std::uint8_t c[4] = {250, 250, 248, 255};
      const int cellX = x / 400, cellY = y / 300;
      // A panel covers columns 21 to 379 and rows 31 to 279 of its 400 x 300 cell, which leaves a
      // light margin around it.
      const bool panel = x % 400 > 20 && x % 400 < 380 && y % 300 > 30 && y % 300 < 280;
      if (panel) {
        c[0] = std::uint8_t(60 + 40 * ((cellX + cellY) % 4));
        c[1] = std::uint8_t(90 + 30 * (cellX % 3));
        c[2] = std::uint8_t(200 - 25 * (cellY % 5));
        c[3] = std::uint8_t(cellX % 2 == 0 ? 255 : 160);
      }
      // Glyphs: 6 x 9 marks on text lines, their shapes from the character index.
      const int line = y % 300, column = x % 400;
      if (panel && line > 50 && line < 250 && line % 16 < 9 && column > 40 && column < 360) {
        // The glyph number runs from 0 to 36 and its low five bits switch whole rows on or off,
        // rows 5 to 8 repeating rows 0 to 3. At x = 50, y = 65 the number is (7 + 52) % 37 = 22;
        // gy = 1 picks a set bit and (22 + 1) % 3 is 2, so the pixel is dark. One row higher bit 0
        // is clear and the panel shows.
        const int glyph = (column / 7 + line / 16 * 13 + cellX * 5 + cellY * 11) % 37;
        const int gx = column % 7, gy = line % 16;
        // Column 6 of each 7-pixel step stays blank and separates neighbouring glyphs.
        if (gx < 6 && ((glyph >> (gy % 5)) & 1) != 0 && ((glyph + gx) % 3) != 0)
          c[0] = c[1] = c[2] = 20;
      }
      // These lines run across the whole picture, just outside the panels' left and top edges, so
      // their alpha is still 255.
      if (x % 400 == 20 || y % 300 == 30)
        c[0] = c[1] = c[2] = 0;
      std::uint8_t* d = pixels.data() + (std::size_t(y) * std::size_t(p.Width) + std::size_t(x)) * channels;
      for (std::size_t k = 0; k < channels; ++k)
        d[k] = c[k];
    }
  }
}

void DrawNoise(std::vector<std::uint8_t>& pixels)
{
  std::uint32_t seed = 987654321;
  for (std::uint8_t& v : pixels) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise on every run.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    v = std::uint8_t(seed >> 24);
  }
}

// Smooth shapes with fine grain, like a photograph: channel values from a few low-frequency waves plus
// a little deterministic noise. Rows top to bottom, samples R, G, B (and A). Drawings and noise as above.
const std::vector<std::uint8_t>& Picture(const TPictureKind& picture)
{
  static std::map<TPictureKind, std::vector<std::uint8_t>> cache;
  std::vector<std::uint8_t>& pixels = cache[picture];
  if (!pixels.empty())
    return pixels;
  const int channels = picture.Channels;
  pixels.resize(std::size_t(picture.Width) * std::size_t(picture.Height) * std::size_t(channels));
  if (picture.Kind == TKind::Drawing) {
    DrawDrawing(pixels, picture);
    return pixels;
  }
  if (picture.Kind == TKind::Noise) {
    DrawNoise(pixels);
    return pixels;
  }
  std::uint32_t seed = 12345;
  std::size_t i = 0;
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const double fx = x / double(picture.Width);
      const double fy = y / double(picture.Height);
      const double base[4] = {128 + 90 * std::sin(6.0 * fx + 2.0 * fy) + 30 * std::cos(17.0 * fy * fx),
                              128 + 80 * std::cos(4.0 * fy - 3.0 * fx) + 25 * std::sin(23.0 * fx),
                              128 + 70 * std::sin(5.0 * (fx + fy)) + 35 * std::cos(11.0 * fy),
                              200 + 55 * std::sin(3.0 * fx) * std::cos(2.0 * fy)};
      for (int c = 0; c < channels; ++c) {
        // The generator also steps for the alpha sample, although alpha gets no grain, so the
        // grain of the colour picture differs from that of the picture with alpha.
        seed = seed * 1664525u + 1013904223u;
        // The remainder 0 to 6 becomes grain of -3 to 3.
        const int noise = c < 3 ? int((seed >> 24) % 7) - 3 : 0;
        const int v = int(base[c]) + noise;
        pixels[i++] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return pixels;
}

// Encoded sizes in bytes by encoder and picture. Looking up a missing key adds it with size 0,
// which main takes as no result.
std::map<std::string, std::size_t>& Sizes()
{
  static std::map<std::string, std::size_t> sizes;
  return sizes;
}

std::unique_ptr<TSyPNG> OurImage(const TPictureKind& picture)
{
  const int channels = picture.Channels;
  auto png = std::make_unique<TSyPNG>();
  const std::shared_ptr<TGLDCustomInternalDIB>& internal = png->GetInternalDIB();
  internal->CreateImage(picture.Width, picture.Height, channels * 8, 0, nullptr, false);
  const TGLDImageInfo& info = internal->GetImageInfo();
  const std::vector<std::uint8_t>& pixels = Picture(picture);
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* s = pixels.data() + std::size_t(y) * std::size_t(picture.Width) * std::size_t(channels);
    // The row address is asked for on each line, so the copy relies on neither the padding nor the
    // vertical order of the image's rows.
    std::uint8_t* d = info.Row(y);
    for (int x = 0; x < picture.Width; ++x, s += channels, d += channels) {
      // The cached samples are in R, G, B order and the image takes B, G, R, so the first and
      // third bytes change places.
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
void BM_Duomira(benchmark::State& state, TPictureKind picture, const char* name, int threads)
{
  const std::unique_ptr<TSyPNG> png = OurImage(picture);
  const int count = threads == 0 ? BenchTiming::RunThreads() : threads;
  // Must stay in scope for the whole loop: the override covers the saves made while it lives.
  const TThreadCountOverride threadCount(count);
  state.counters["threads"] = count;
  std::size_t size = 0;
  for (auto _ : state) {
    // The suffix keeps the two thread settings apart, giving keys such as "ours rgb all" and "ours
    // rgb 1". Declared before the stream, the lap is destroyed after it.
    BenchTiming::TWallLap lap(std::string("ours ") + name + (threads == 0 ? " all" : " 1"));
    TMemoryStream stream;
    png->SaveToStream(stream);
    size = stream.Data().size();
    benchmark::DoNotOptimize(stream.Data().data());
  }
  // The key has no thread suffix, so the run registered later for a picture overwrites the size of
  // the earlier one.
  Sizes()[std::string("ours ") + name] = size;
  state.counters["bytes"] = double(size);
}

// libpng hands over its output in pieces, so each call appends to the vector given to
// png_set_write_fn.
void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void BM_libpng(benchmark::State& state, TPictureKind picture, const char* name)
{
  const int channels = picture.Channels, width = picture.Width, height = picture.Height;
  const std::vector<std::uint8_t>& pixels = Picture(picture);
  // One pointer per row into the cached picture, whose R, G, B order is what libpng expects. The
  // const_cast is needed only because png_write_image takes pointers to non-const rows.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[std::size_t(y)] =
        const_cast<png_bytep>(pixels.data() + std::size_t(y) * std::size_t(width) * std::size_t(channels));
  std::size_t size = 0;
  for (auto _ : state) {
    BenchTiming::TWallLap lap(std::string("libpng ") + name);
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must come before the calls that write.
    // The early return also skips the store into Sizes().
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      state.SkipWithError("libpng failed");
      return;
    }
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

// The large drawing holds 5000 x 5000 x 4 = 100,000,000 bytes, plus one filter byte per row, well
// above 64 MiB (67,108,864). The colour pictures hold 36,000,000 bytes.
constexpr TPictureKind kRgb{TKind::Photo, 3}, kRgba{TKind::Photo, 4}, kDrawing{TKind::Drawing, 3},
    kNoise{TKind::Noise, 3}, kLargeDrawing{TKind::Drawing, 4, 5000, 5000};


// UseRealTime makes the elapsed time decide the iteration count, because the main thread's CPU
// time would miss work done on other threads.
BENCHMARK_CAPTURE(BM_Duomira, rgb, kRgb, "rgb", 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgb_1_thread, kRgb, "rgb", 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, rgb, kRgb, "rgb")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgba, kRgba, "rgba", 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, rgba_1_thread, kRgba, "rgba", 1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, rgba, kRgba, "rgba")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, drawing, kDrawing, "drawing", 0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, drawing_1_thread, kDrawing, "drawing", 1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, drawing, kDrawing, "drawing")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, noise, kNoise, "noise", 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, noise_1_thread, kNoise, "noise", 1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, noise, kNoise, "noise")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, large_drawing, kLargeDrawing, "large drawing", 0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Duomira, large_drawing_1_thread, kLargeDrawing, "large drawing", 1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_libpng, large_drawing, kLargeDrawing, "large drawing")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchTiming::PrintThreadCount();
  for (const char* name : {"rgb", "rgba", "drawing", "noise", "large drawing"}) {
    const std::string n = name;
    const double all = BenchTiming::Milliseconds("ours " + n + " all"),
                 one = BenchTiming::Milliseconds("ours " + n + " 1");
    const double libpng = BenchTiming::Milliseconds("libpng " + n);
    // A benchmark filter on the command line can leave out some of the runs, so a ratio is printed
    // only when its figures exist. A time ratio below 1 means ours is faster: 300 ms against 600
    // ms gives 0.500.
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
