// GIF saving of a 4000 x 3000 photo-like picture: the whole save path of the program (web reduction with
// nearest colours, LZW, writing), the web reduction alone, and LZW encoding of a 256-colour frame with
// our encoder and with giflib on the same indices, in the same run. Rates are in pixels per second.

#include <gif_lib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/reduce/GIFReduce.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth shapes with fine grain, like a photograph, as 32-bit device pixels (what a composed result is).
TBitmap& Photo()
{
  static std::unique_ptr<TBitmap> bitmap;
  if (bitmap)
    return *bitmap;
  bitmap = std::make_unique<TBitmap>(kWidth, kHeight, pf32bit);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const double fx = x / double(kWidth);
      const double fy = y / double(kHeight);
      const double rgb[3] = {128 + 90 * std::sin(6.0 * fx + 2.0 * fy) + 30 * std::cos(17.0 * fy * fx),
                             128 + 80 * std::cos(4.0 * fy - 3.0 * fx) + 25 * std::sin(23.0 * fx),
                             128 + 70 * std::sin(5.0 * (fx + fy)) + 35 * std::cos(11.0 * fy)};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int v = int(rgb[c]) + int((seed >> 24) % 7) - 3;
        row[4 * x + 2 - c] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      row[4 * x + 3] = 255;
    }
  }
  return *bitmap;
}

// A 256-colour frame of the photo: 3 bits of red, 3 of green, 2 of blue.
const std::vector<std::uint8_t>& Indices()
{
  static std::vector<std::uint8_t> indices;
  if (!indices.empty())
    return indices;
  TBitmap& photo = Photo();
  indices.resize(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = photo.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = row + 4 * x;
      indices[std::size_t(y) * kWidth + std::size_t(x)] =
          std::uint8_t((p[2] & 0xE0) | ((p[1] & 0xE0) >> 3) | (p[0] >> 6));
    }
  }
  return indices;
}

void SetRate(benchmark::State& state)
{
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

// The program's GIF save: Assign from the result bitmap (switched to 24 bits on the way, as in the
// program), then SaveToStream.
void BM_SavePath(benchmark::State& state)
{
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap result;
    result.Assign(&Photo());
    state.ResumeTiming();
    TGIFImage image;
    image.Assign(&result);
    TMemoryStream stream;
    image.SaveToStream(stream);
    size = std::size_t(stream.GetSize());
    benchmark::DoNotOptimize(stream.Memory());
  }
  SetRate(state);
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_SavePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Web reduction of a 24-bit source (the source already in the reader's format) and of the 32-bit result,
// with one thread (second argument 1) and with all (0). Wall-clock time: the bands run on other threads.
void BM_WebReduction(benchmark::State& state)
{
  const bool from32 = state.range(0) == 32;
  const int threads = state.range(1) == 0 ? ThreadCount() : int(state.range(1));
  TThreadCountOverride count(threads);
  state.counters["threads"] = threads;
  TBitmap source24;
  source24.Assign(&Photo());
  source24.SetPixelFormat(pf24bit);
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap source;
    source.Assign(from32 ? static_cast<TBitmap*>(&Photo()) : &source24);
    state.ResumeTiming();
    auto result = ReduceColors(source, rmNetscape, dmNearest, 8, nullptr);
    benchmark::DoNotOptimize(result.get());
  }
  SetRate(state);
}
BENCHMARK(BM_WebReduction)
    ->Args({24, 1})
    ->Args({24, 0})
    ->Args({32, 1})
    ->Args({32, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_LZW_Ours(benchmark::State& state)
{
  const std::vector<std::uint8_t>& pixels = Indices();
  std::size_t size = 0;
  for (auto _ : state) {
    TMemoryStream stream;
    TLZWEncoder encoder;
    encoder.EncodeImage(stream, 8, kWidth, kHeight, false, pixels.data(), 256);
    size = std::size_t(stream.GetSize());
    benchmark::DoNotOptimize(stream.Memory());
  }
  SetRate(state);
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_LZW_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int CollectGifBytes(GifFileType* file, const GifByteType* data, int length)
{
  auto* out = static_cast<std::vector<std::uint8_t>*>(file->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

void BM_LZW_Giflib(benchmark::State& state)
{
  std::vector<std::uint8_t> pixels = Indices();
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[std::size_t(i)] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* file = EGifOpen(&out, CollectGifBytes, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(file, kWidth, kHeight, 8, 0, nullptr);
    EGifPutImageDesc(file, 0, 0, kWidth, kHeight, false, map);
    for (int y = 0; y < kHeight; ++y)
      EGifPutLine(file, pixels.data() + std::size_t(y) * kWidth, kWidth);
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state);
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_LZW_Giflib)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
