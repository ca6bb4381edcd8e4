// PNG decoding beside libpng decoding the same files into the same layout (libpng is used here only).
// The files are made at start-up with libpng: a 4000 x 3000 photo-like colour picture (smooth shading
// with grain, adaptive filters), its Adam7 variant, an 8-bit palette picture and an RGBA picture.
// Both sides produce rows bottom-up, padded to 4 bytes: B,G,R for colour, palette indices, B,G,R,A.
// Ours reports the thread count it ran with (DUOMIRA_THREADS). At the end the run prints, per picture,
// the fastest wall-clock iteration of each side and their ratio (ours / libpng).

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/PixelMemory.h"
#include "platform_bench_timing.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

enum class TKind : std::uint8_t { RGB, RGBInterlaced, Palette, RGBA };
constexpr const char* kKindNames[] = {"RGB", "RGBInterlaced", "Palette", "RGBA"};

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
  auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A smooth picture with fine grain, like a photograph: gradients, soft blobs and a little noise.
std::uint8_t Sample(int x, int y, int channel, std::uint32_t& seed)
{
  seed = seed * 1664525u + 1013904223u;
  const double fx = x / double(kWidth), fy = y / double(kHeight);
  const double base = 128 + 90 * std::sin(6.0 * fx + 2.0 * channel) * std::cos(4.0 * fy - channel) +
                      30 * std::sin(40.0 * fx * fy + channel);
  const int noise = int(seed >> 29) - 4;
  return std::uint8_t(std::clamp(int(base) + noise, 0, 255));
}

TBytes MakeFile(TKind kind)
{
  TBytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test file");
  }
  png_set_write_fn(png, &file, WriteToVector, nullptr);
  const int colourType = kind == TKind::Palette ? PNG_COLOR_TYPE_PALETTE
                         : kind == TKind::RGBA  ? PNG_COLOR_TYPE_RGB_ALPHA
                                                : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, kWidth, kHeight, 8, colourType,
               kind == TKind::RGBInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  if (kind == TKind::Palette) {
    for (int i = 0; i < 256; ++i)
      palette[std::size_t(i)] = {std::uint8_t((i & 7) * 36), std::uint8_t(((i >> 3) & 7) * 36),
                                 std::uint8_t((i >> 6) * 85)};
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_write_info(png, info);
  const int channels = kind == TKind::Palette ? 1 : kind == TKind::RGBA ? 4 : 3;
  std::vector<std::uint8_t> image(std::size_t(kWidth) * kHeight * std::size_t(channels));
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &image[(std::size_t(y) * kWidth + std::size_t(x)) * std::size_t(channels)];
      if (kind == TKind::Palette) {
        // Quantised shading: three bits of red and green, two of blue.
        p[0] = std::uint8_t((Sample(x, y, 0, seed) >> 5) | ((Sample(x, y, 1, seed) >> 5) << 3) |
                            ((Sample(x, y, 2, seed) >> 6) << 6));
      } else {
        for (int c = 0; c < 3; ++c)
          p[c] = Sample(x, y, c, seed);
        if (channels == 4)
          p[3] = std::uint8_t(std::clamp(int(255 * (x + y)) / (kWidth + kHeight) + int(seed >> 30), 0, 255));
      }
    }
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[std::size_t(y)] = &image[std::size_t(y) * kWidth * std::size_t(channels)];
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

const TBytes& File(TKind kind)
{
  static const TBytes files[4] = {MakeFile(TKind::RGB), MakeFile(TKind::RGBInterlaced), MakeFile(TKind::Palette),
                                  MakeFile(TKind::RGBA)};
  return files[int(kind)];
}

struct TReadState {
  const TBytes* Data;
  std::size_t Position;
};

void ReadFromVector(png_structp png, png_bytep out, png_size_t length)
{
  auto* state = static_cast<TReadState*>(png_get_io_ptr(png));
  if (state->Position + length > state->Data->size())
    png_error(png, "read past the end");
  std::memcpy(out, state->Data->data() + state->Position, length);
  state->Position += length;
}

// libpng decoding into image memory of the same layout as ours; returns false on an error. Everything
// that lives across setjmp belongs to the caller.
bool LibpngDecode(TReadState& state, TPixelBuffer& pixels, std::vector<png_bytep>& rows)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, ReadFromVector);
  png_read_info(png, info);
  const int width = int(png_get_image_width(png, info));
  const int height = int(png_get_image_height(png, info));
  const int colourType = png_get_color_type(png, info);
  if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA)
    png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t(RowBytes(width, int(png_get_rowbytes(png, info) * 8 / std::size_t(width))));
  pixels = TPixelBuffer(stride * std::size_t(height));
  rows.resize(std::size_t(height));
  for (int y = 0; y < height; ++y)
    rows[std::size_t(y)] = pixels.Data() + std::size_t(height - 1 - y) * stride;  // bottom-up
  if (passes > 1) {
    png_read_image(png, rows.data());
  } else {
    for (int y = 0; y < height; ++y)
      png_read_row(png, rows[std::size_t(y)], nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void BM_Ours(benchmark::State& state, TKind kind)
{
  const TBytes& file = File(kind);
  for (auto _ : state) {
    BenchTiming::TWallLap lap(std::string("ours ") + kKindNames[int(kind)]);
    TReadOnlyMemoryStream stream(file);
    TSyPNG png;
    png.LoadFromStream(stream);
    benchmark::DoNotOptimize(png.GetInternalDIB()->GetDIBitsPtr());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["file_MB"] = double(file.size()) / 1e6;
  // Rows are converted on a second thread while the next ones inflate: DUOMIRA_THREADS=1 gives the
  // one-thread figure.
  state.counters["threads"] = ThreadCount();
}

void BM_Libpng(benchmark::State& state, TKind kind)
{
  const TBytes& file = File(kind);
  for (auto _ : state) {
    BenchTiming::TWallLap lap(std::string("libpng ") + kKindNames[int(kind)]);
    TPixelBuffer pixels;
    std::vector<png_bytep> rows;
    TReadState read{&file, 0};
    if (!LibpngDecode(read, pixels, rows))
      state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(pixels.Data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

BENCHMARK_CAPTURE(BM_Ours, RGB, TKind::RGB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Libpng, RGB, TKind::RGB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, RGBInterlaced, TKind::RGBInterlaced)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Libpng, RGBInterlaced, TKind::RGBInterlaced)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, Palette, TKind::Palette)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Libpng, Palette, TKind::Palette)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, RGBA, TKind::RGBA)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Libpng, RGBA, TKind::RGBA)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchTiming::PrintThreadCount();
  for (const char* name : kKindNames) {
    const double ours = BenchTiming::Milliseconds(std::string("ours ") + name);
    const double libpng = BenchTiming::Milliseconds(std::string("libpng ") + name);
    if (ours > 0 && libpng > 0)
      std::printf("%s: %.1f ms against libpng's %.1f ms, time ratio %.3f\n", name, ours, libpng, ours / libpng);
  }
  return 0;
}
