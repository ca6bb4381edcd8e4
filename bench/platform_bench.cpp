// The platform layer's hot paths beside a reference in the same run:
// - BMP decode and encode of a 6000 x 4000 24-bit picture beside a plain memcpy of the same bytes;
// - JPEG decode and encode through TJPEGImage beside libjpeg-turbo called directly (same settings,
//   output into the same kind of memory);
// - pixel format conversions 24 -> 32, 32 -> 24 and 24 -> 8 (halftone) with one thread and with all of
//   them (wall clock), reported per megapixel and beside a memcpy moving as many bytes; 24 <-> 32 once
//   more on one thread with the plain row loops forced, beside their byte-shuffle loops.
// "Cold" runs take fresh buffers every iteration, as a user opening a file sees; "warm" runs reuse
// them. The ratios are printed after the timings.

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"
#include "platform_bench_timing.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like 24-bit picture: low-frequency waves with a little deterministic grain.
TBitmap& Picture()
{
  static std::unique_ptr<TBitmap> bitmap = [] {
    auto picture = std::make_unique<TBitmap>(kWidth, kHeight, pf24bit);
    TBitmap& b = *picture;
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        const double fx = x / double(kWidth), fy = y / double(kHeight);
        const double base[3] = {128 + 70 * std::sin(5.0 * (fx + fy)) + 35 * std::cos(11.0 * fy),
                                128 + 80 * std::cos(4.0 * fy - 3.0 * fx) + 25 * std::sin(23.0 * fx),
                                128 + 90 * std::sin(6.0 * fx + 2.0 * fy) + 30 * std::cos(17.0 * fy * fx)};
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1664525u + 1013904223u;
          const int v = int(base[c]) + int((seed >> 24) % 7) - 3;
          row[3 * x + c] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
    return picture;
  }();
  return *bitmap;
}

const std::vector<std::uint8_t>& BmpBytes()
{
  static const std::vector<std::uint8_t> bytes = [] {
    TBitmap copy;
    copy.Assign(&Picture());
    TMemoryStream stream;
    copy.SaveToStream(stream);
    return stream.Data();
  }();
  return bytes;
}

const std::vector<std::uint8_t>& JpegBytes()
{
  static const std::vector<std::uint8_t> bytes = [] {
    TJPEGImage jpeg;
    jpeg.Assign(&Picture());
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    return stream.Data();
  }();
  return bytes;
}

std::map<std::string, double>& Results()
{
  static std::map<std::string, double> results;
  return results;
}

// CPU time of this thread (page faults included): steadier than the wall clock on a busy machine.
double Now()
{
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Times one iteration (the scope of the loop body) and keeps the fastest.
class TLap {
public:
  explicit TLap(double& best) : FBest(best), FStart(Now()) {}
  ~TLap() { FBest = std::min(FBest, Now() - FStart); }

private:
  double& FBest;
  double FStart;
};

// Records the fastest iteration of a benchmark under its name: on a shared machine the minimum is
// far steadier than the mean.
void Record(const std::string& name, double seconds)
{
  Results()[name] = seconds;
}

// ---- BMP

void BM_BmpDecode(benchmark::State& state)
{
  const bool cold = state.range(0) == 0;
  const auto& bytes = BmpBytes();
  auto reused = std::make_unique<TBitmap>();
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(bytes)};
    if (cold) {
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      benchmark::DoNotOptimize(bitmap.ScanLine(0));
    } else {
      reused->LoadFromStream(stream);
      benchmark::DoNotOptimize(reused->ScanLine(0));
    }
  }
  Record(cold ? "bmp decode cold" : "bmp decode warm", best);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_BmpEncode(benchmark::State& state)
{
  const bool cold = state.range(0) == 0;
  TBitmap bitmap;
  bitmap.Assign(&Picture());
  TMemoryStream reused;
  bitmap.SaveToStream(reused);  // grown once before timing
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    if (cold) {
      TMemoryStream stream;
      bitmap.SaveToStream(stream);
      benchmark::DoNotOptimize(stream.Memory());
    } else {
      reused.SetPosition(0);
      bitmap.SaveToStream(reused);
      benchmark::DoNotOptimize(reused.Memory());
    }
  }
  Record(cold ? "bmp encode cold" : "bmp encode warm", best);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BmpBytes().size()));
}

// The reference: the same number of bytes copied into a fresh buffer (cold: from new[], or from the
// bitmaps' own huge-page pixel memory) or into the same buffer (warm).
void BM_Memcpy(benchmark::State& state)
{
  const int mode = int(state.range(0));  // 0 cold new[], 1 warm, 2 cold pixel memory
  const auto& bytes = BmpBytes();
  std::unique_ptr<std::uint8_t[]> reused(new std::uint8_t[bytes.size()]);
  std::memset(reused.get(), 0, bytes.size());
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    if (mode == 0) {
      std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[bytes.size()]);
      std::memcpy(fresh.get(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(fresh.get());
    } else if (mode == 2) {
      TPixelBuffer fresh(bytes.size());
      std::memcpy(fresh.Data(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(fresh.Data());
    } else {
      std::memcpy(reused.get(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(reused.get());
    }
  }
  Record(mode == 0 ? "memcpy cold" : mode == 2 ? "memcpy cold pixel memory" : "memcpy warm", best);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

// ---- JPEG

void BM_JpegDecode(benchmark::State& state)
{
  const bool cold = state.range(0) == 0;
  const auto& bytes = JpegBytes();
  TBitmap reused;
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(bytes)};
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    if (cold) {
      TBitmap bitmap;
      bitmap.Assign(&jpeg);
      benchmark::DoNotOptimize(bitmap.ScanLine(0));
    } else {
      reused.Assign(&jpeg);
      benchmark::DoNotOptimize(reused.ScanLine(0));
    }
  }
  Record(cold ? "jpeg decode cold" : "jpeg decode warm", best);
}

// libjpeg-turbo directly: the same output (B,G,R rows) into a fresh or reused buffer.
void BM_JpegDecodeDirect(benchmark::State& state)
{
  const bool cold = state.range(0) == 0;
  const auto& bytes = JpegBytes();
  const std::size_t stride = std::size_t(kWidth) * 3;
  std::vector<std::uint8_t> reused(stride * kHeight);
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    // Cold output goes to fresh memory of the same kind a bitmap gets.
    TPixelBuffer fresh(cold ? stride * kHeight : 0);
    std::uint8_t* out = cold ? fresh.Data() : reused.data();
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
      const unsigned y = info.output_scanline;
      const unsigned count = std::min(16u, info.output_height - y);
      for (unsigned i = 0; i < count; ++i)
        rows[i] = out + std::size_t(y + i) * stride;
      jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out);
  }
  Record(cold ? "libjpeg decode cold" : "libjpeg decode warm", best);
}

void BM_JpegEncode(benchmark::State& state)
{
  TBitmap bitmap;
  bitmap.Assign(&Picture());
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    benchmark::DoNotOptimize(stream.Memory());
  }
  Record("jpeg encode", best);
}

void BM_JpegEncodeDirect(benchmark::State& state)
{
  const TBitmap& picture = Picture();
  double best = 1e30;
  for (auto _ : state) {
    TLap lap(best);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLine(int(info.next_scanline)));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);  // the file kept, as TJPEGImage keeps it
    std::free(out);
    benchmark::DoNotOptimize(bytes.data());
  }
  Record("libjpeg encode", best);
}

// ---- Conversions

std::string ConversionName(const char* name, int threads)
{
  return std::string(name) + "/threads:" + std::to_string(threads);
}

std::string PlainLoopsName(const char* name)
{
  return std::string(name) + "/plain loops/threads:1";
}

// A copy of the source in `from` converted to `to`: the copy shares the pixels, the conversion makes new
// ones, as an effect's frame does.
void Convert(benchmark::State& state, TPixelFormat from, TPixelFormat to, const std::string& name, int threads,
             bool plainLoops)
{
  TThreadCountOverride count(threads);
  std::optional<TPlainRowLoopsOverride> plain;
  if (plainLoops)
    plain.emplace();
  TBitmap source;
  source.Assign(&Picture());
  source.SetPixelFormat(from);
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    TBitmap bitmap;
    bitmap.Assign(&source);
    bitmap.SetPixelFormat(to);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

// A conversion reads the source and writes the result: the copy of (3 + 4) / 2 bytes per pixel moves as
// many bytes between 24- and 32-bit pictures, between buffers made once.
void BM_MemcpyLikeConversion(benchmark::State& state)
{
  const std::size_t bytes = std::size_t(kWidth) * kHeight * 7 / 2;
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    BenchTiming::TWallLap lap("memcpy like 24 <-> 32");
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

struct TConversion {
  const char* Name;
  TPixelFormat From, To;
  bool ShuffleLoops;  // its rows go through byte-shuffle loops where the processor has them
};
const TConversion kConversions[] = {{"24 -> 32", pf24bit, pf32bit, true},
                                    {"32 -> 24", pf32bit, pf24bit, true},
                                    {"24 -> 8 halftone", pf24bit, pf8bit, false}};

void RegisterConversions()
{
  std::vector<int> counts{1};
  if (BenchTiming::RunThreads() > 1)
    counts.push_back(BenchTiming::RunThreads());
  benchmark::RegisterBenchmark("BM_MemcpyLikeConversion", BM_MemcpyLikeConversion)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const TConversion& c : kConversions)
    for (int threads : counts)
      benchmark::RegisterBenchmark(("BM_Convert/" + ConversionName(c.Name, threads)).c_str(), Convert, c.From, c.To,
                                   ConversionName(c.Name, threads), threads, false)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  for (const TConversion& c : kConversions)
    if (c.ShuffleLoops)
      benchmark::RegisterBenchmark(("BM_Convert/" + PlainLoopsName(c.Name)).c_str(), Convert, c.From, c.To,
                                   PlainLoopsName(c.Name), 1, true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpDecode)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpEncode)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeDirect)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncodeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  BenchTiming::RunThreads();
  RegisterConversions();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = Results();
  auto ratio = [&](const char* what, const char* ours, const char* reference) {
    if (r.count(ours) && r.count(reference) && r[reference] > 0)
      std::printf("%-22s %8.2f ms / %8.2f ms = %.2f\n", what, r[ours] * 1e3, r[reference] * 1e3,
                  r[ours] / r[reference]);
  };
  std::printf("\nRatios (ours / reference, CPU time of the fastest iteration)\n");
  ratio("BMP decode cold", "bmp decode cold", "memcpy cold");
  ratio("BMP decode cold (px)", "bmp decode cold", "memcpy cold pixel memory");
  ratio("BMP decode warm", "bmp decode warm", "memcpy warm");
  ratio("BMP encode cold", "bmp encode cold", "memcpy cold");
  ratio("BMP encode warm", "bmp encode warm", "memcpy warm");
  ratio("JPEG decode cold", "jpeg decode cold", "libjpeg decode cold");
  ratio("JPEG decode warm", "jpeg decode warm", "libjpeg decode warm");
  ratio("JPEG encode", "jpeg encode", "libjpeg encode");
  const double mp = double(kWidth) * kHeight / 1e6;
  const int n = BenchTiming::RunThreads();
  BenchTiming::PrintThreadCount();
  const double copy = BenchTiming::Milliseconds("memcpy like 24 <-> 32");
  std::printf("%-18s %14s %14s %8s %12s\n", "conversion", "1 thread", "all", "speedup", "all/memcpy");
  for (const TConversion& c : kConversions) {
    const double one = BenchTiming::Milliseconds(ConversionName(c.Name, 1));
    const double all = BenchTiming::Milliseconds(ConversionName(c.Name, n));
    if (one > 0 && all > 0)
      std::printf("%-18s %8.2f ms/MP %8.2f ms/MP %7.2fx %12.2f\n", c.Name, one / mp, all / mp, one / all,
                  copy > 0 ? all / copy : 0.0);
  }
  std::printf("(memcpy of 3.5 bytes per pixel: %.2f ms)\n", copy);
  std::printf("\n%-18s %14s %14s %10s\n", "1 thread", "shuffles", "plain loops", "shf/plain");
  for (const TConversion& c : kConversions) {
    const double shuffles = BenchTiming::Milliseconds(ConversionName(c.Name, 1));
    const double plain = BenchTiming::Milliseconds(PlainLoopsName(c.Name));
    if (shuffles > 0 && plain > 0)
      std::printf("%-18s %8.2f ms/MP %8.2f ms/MP %10.2f\n", c.Name, shuffles / mp, plain / mp, shuffles / plain);
  }
  return 0;
}
