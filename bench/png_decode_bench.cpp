// PNG decoding beside three reference decoders (libpng, stb_image, libspng; used here only) on the same
// files, made at start-up by deterministic generators:
//   RGB, RGBInterlaced, Palette, RGBA  4000 x 3000 photo-like pictures written by libpng (smooth shading
//                                      with grain, adaptive filters; the palette one is the photo cut to
//                                      256 colours, 3-3-2 bits)
//   Screenshot, ScreenshotNoFilter     3840 x 2160 colour, flat areas with text-like detail, written by our
//                                      own encoder with its default filters and with filter None
//   Grey                               4000 x 3000 8-bit grey photo, libpng
//   RGB16                              4000 x 3000 16-bit colour photo, libpng
// Ours and libpng produce rows bottom-up, padded to 4 bytes (B,G,R for colour, palette indices or grey
// levels, B,G,R,A); 16-bit samples become their high bytes. stb_image and libspng decode into their own
// top-down 8-bit layouts. Before timing, ours and libpng must give the same bytes on every file.
// Ours runs with the run's thread count (DUOMIRA_THREADS or the hardware threads) and with one thread.
// At the end the run prints, per picture, what the second thread gains in wall-clock time, and every
// decoder's processor time, the fastest iteration and the mean of all.

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/PixelMemory.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"
#include "platform_bench_timing.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// The sums of every iteration's wall-clock and processor time, by name, for the means beside the fastest.
struct TSums {
  double Wall = 0;
  double Cpu = 0;
  int Count = 0;
};
std::map<std::string, TSums>& Sums()
{
  static std::map<std::string, TSums> sums;
  return sums;
}

// Each iteration in wall-clock and in processor time of the whole process (the reader may use a second
// thread): the fastest kept by BenchTiming, the sums here.
struct TLap : BenchTiming::TCpuLap {
  explicit TLap(const std::string& name)
      : TCpuLap(name, CLOCK_PROCESS_CPUTIME_ID),
        FName(name),
        FWall(std::chrono::steady_clock::now()),
        FCpu(BenchTiming::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID))
  {
  }
  ~TLap()
  {
    TSums& sums = Sums()[FName];
    sums.Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - FWall).count();
    sums.Cpu += BenchTiming::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - FCpu;
    ++sums.Count;
  }
  TLap(const TLap&) = delete;
  TLap& operator=(const TLap&) = delete;

  std::string FName;
  std::chrono::steady_clock::time_point FWall;
  double FCpu;
};

// Mean milliseconds of a recorded benchmark (wall clock or processor time), or a negative value.
double MeanMilliseconds(const std::string& name, bool cpu)
{
  const auto it = Sums().find(name);
  if (it == Sums().end() || it->second.Count == 0)
    return -1;
  return (cpu ? it->second.Cpu : it->second.Wall) * 1e3 / it->second.Count;
}

using BenchTiming::CpuMilliseconds;

enum class TKind : std::uint8_t { RGB, RGBInterlaced, Palette, RGBA, Screenshot, ScreenshotNoFilter, Grey, RGB16 };
constexpr const char* kKindNames[] = {"RGB",        "RGBInterlaced",      "Palette", "RGBA",
                                      "Screenshot", "ScreenshotNoFilter", "Grey",    "RGB16"};
constexpr int kKinds = 8;

constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;
constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 2160;

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
  auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A smooth picture with fine grain, like a photograph: gradients, soft blobs and a little noise. Returns a
// level 0 to 65535 (the noise in the low byte only as much as in the high one).
int Sample16(int x, int y, int channel, std::uint32_t& seed)
{
  seed = seed * 1664525u + 1013904223u;
  const double fx = x / double(kPhotoWidth), fy = y / double(kPhotoHeight);
  const double base = 128 + 90 * std::sin(6.0 * fx + 2.0 * channel) * std::cos(4.0 * fy - channel) +
                      30 * std::sin(40.0 * fx * fy + channel);
  const int noise = int(seed >> 20) - 2048;  // +-8 levels of 8 bits
  return std::clamp(int(base * 256) + noise / 2, 0, 65535);
}
std::uint8_t Sample(int x, int y, int channel, std::uint32_t& seed)
{
  return std::uint8_t(Sample16(x, y, channel, seed) >> 8);
}

// A photo-like file written by libpng with its default (adaptive) filters.
TBytes MakeLibpngFile(TKind kind)
{
  const bool deep = kind == TKind::RGB16;
  const int colourType = kind == TKind::Palette ? PNG_COLOR_TYPE_PALETTE
                         : kind == TKind::RGBA  ? PNG_COLOR_TYPE_RGB_ALPHA
                         : kind == TKind::Grey  ? PNG_COLOR_TYPE_GRAY
                                                : PNG_COLOR_TYPE_RGB;
  const int channels = kind == TKind::Palette || kind == TKind::Grey ? 1 : kind == TKind::RGBA ? 4 : 3;
  const std::size_t sampleBytes = deep ? 2 : 1;
  std::vector<std::uint8_t> image(std::size_t(kPhotoWidth) * kPhotoHeight * std::size_t(channels) * sampleBytes);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kPhotoHeight; ++y)
    for (int x = 0; x < kPhotoWidth; ++x) {
      std::uint8_t* p = &image[(std::size_t(y) * kPhotoWidth + std::size_t(x)) * std::size_t(channels) * sampleBytes];
      if (kind == TKind::Palette) {
        // Quantised shading: three bits of red and green, two of blue.
        p[0] = std::uint8_t((Sample(x, y, 0, seed) >> 5) | ((Sample(x, y, 1, seed) >> 5) << 3) |
                            ((Sample(x, y, 2, seed) >> 6) << 6));
      } else if (deep) {
        for (int c = 0; c < 3; ++c) {
          const int v = Sample16(x, y, c, seed);
          p[2 * c] = std::uint8_t(v >> 8);
          p[2 * c + 1] = std::uint8_t(v);
        }
      } else {
        for (int c = 0; c < channels && c < 3; ++c)
          p[c] = Sample(x, y, c, seed);
        if (channels == 4)
          p[3] = std::uint8_t(std::clamp(int(255 * (x + y)) / (kPhotoWidth + kPhotoHeight) + int(seed >> 30), 0, 255));
      }
    }

  TBytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test file");
  }
  png_set_write_fn(png, &file, WriteToVector, nullptr);
  png_set_IHDR(png, info, kPhotoWidth, kPhotoHeight, deep ? 16 : 8, colourType,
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
  std::vector<png_bytep> rows(kPhotoHeight);
  for (int y = 0; y < kPhotoHeight; ++y)
    rows[std::size_t(y)] = &image[std::size_t(y) * kPhotoWidth * std::size_t(channels) * sampleBytes];
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// A screenshot-like picture: a flat desktop with windows, each with a shaded title bar, a tool bar of small
// icons and a light body full of lines of text drawn from a fixed set of anti-aliased glyphs (so words
// repeat as they do in real text). Written by our encoder, with its default filters or with None.
TBytes MakeScreenshotFile(bool noFilter)
{
  auto png = std::make_unique<TSyPNG>();
  const std::shared_ptr<TGLDCustomInternalDIB>& internal = png->GetInternalDIB();
  internal->CreateImage(kScreenWidth, kScreenHeight, 24, 0, nullptr, false);
  const TGLDImageInfo& info = internal->GetImageInfo();
  const auto put = [&](int x, int y, std::uint32_t rgb) {
    std::uint8_t* d = info.Row(y) + std::size_t(x) * 3;
    d[0] = std::uint8_t(rgb);
    d[1] = std::uint8_t(rgb >> 8);
    d[2] = std::uint8_t(rgb >> 16);
  };
  const auto fill = [&](int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = std::max(0, y0); y < std::min(kScreenHeight, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(kScreenWidth, x1); ++x)
        put(x, y, rgb);
  };
  // Glyphs of 8 x 14 cells: levels 0 (background) to 3 (ink), anti-aliased edges at 1 and 2.
  constexpr int kGlyphs = 64, kGW = 8, kGH = 14;
  std::vector<std::uint8_t> glyphs(std::size_t(kGlyphs) * kGW * kGH);
  std::uint32_t seed = 777;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int g = 1; g < kGlyphs; ++g)
    for (int y = 3; y < 12; ++y)
      for (int x = 1; x < 7; ++x) {
        const std::uint32_t r = next() % 8;
        glyphs[std::size_t((g * kGH + y) * kGW + x)] = std::uint8_t(r < 3 ? 3 : r < 4 ? 2 : r < 5 ? 1 : 0);
      }
  fill(0, 0, kScreenWidth, kScreenHeight, 0x2F5F8F);
  // Task bar at the bottom.
  fill(0, kScreenHeight - 48, kScreenWidth, kScreenHeight, 0x202428);
  const int windows[][4] = {{60, 40, 1900, 1300}, {1700, 200, 3780, 1500}, {400, 1000, 2600, 2080}};
  for (const auto& w : windows) {
    const int x0 = w[0], y0 = w[1], x1 = w[2], y1 = w[3];
    fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 0x505050);  // frame
    for (int y = y0; y < y0 + 36; ++y)               // title bar, shaded from left to right
      for (int x = x0; x < x1; ++x)
        put(x, y, 0x3050A0 + std::uint32_t((x - x0) * 0x50 / (x1 - x0)) * 0x010101);
    fill(x0, y0 + 36, x1, y0 + 80, 0xE8E8E8);  // tool bar
    for (int i = 0; x0 + 12 + i * 40 + 24 < x1 && i < 20; ++i) {
      const std::uint32_t colour =
          0x400000 * std::uint32_t(i % 4) + 0x3000 * std::uint32_t(i % 5) + 0x20 * std::uint32_t(i % 7);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
          if ((x - 12) * (x - 12) + (y - 12) * (y - 12) < 130)
            put(x0 + 12 + i * 40 + x, y0 + 46 + y, colour + std::uint32_t(x + y) * 0x020202);
    }
    fill(x0, y0 + 80, x1, y1, 0xFCFCFC);  // body
    // Text: words of 2 to 9 glyphs, lines 20 pixels apart, a blank line between paragraphs.
    static constexpr std::uint32_t kInk[4] = {0xFCFCFC, 0xB0B0B0, 0x606060, 0x101010};
    for (int line = 0, y = y0 + 92; y + kGH < y1 - 8; ++line, y += 20) {
      if (next() % 9 == 0)
        continue;
      int x = x0 + 16;
      const int end = x1 - 16 - int(next() % 400);
      while (x + 9 * kGW < end) {
        const int letters = 2 + int(next() % 8);
        for (int l = 0; l < letters; ++l, x += kGW) {
          const int g = 1 + int(next() % (kGlyphs - 1));
          for (int gy = 0; gy < kGH; ++gy)
            for (int gx = 0; gx < kGW; ++gx)
              if (const std::uint8_t v = glyphs[std::size_t((g * kGH + gy) * kGW + gx)]; v != 0)
                put(x + gx, y + gy, kInk[v]);
        }
        x += kGW;
      }
    }
  }
  if (noFilter)
    png->SetFilter(1);
  TMemoryStream stream;
  png->SaveToStream(stream);
  return stream.Data();
}

TBytes MakeFile(TKind kind)
{
  if (kind == TKind::Screenshot || kind == TKind::ScreenshotNoFilter)
    return MakeScreenshotFile(kind == TKind::ScreenshotNoFilter);
  return MakeLibpngFile(kind);
}

const TBytes& File(TKind kind)
{
  static std::vector<std::unique_ptr<TBytes>> files(kKinds);
  std::unique_ptr<TBytes>& file = files[std::size_t(kind)];
  if (!file)
    file = std::make_unique<TBytes>(MakeFile(kind));
  return *file;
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

// What a decode into our layout gave: rows bottom-up, `stride` apart, `rowBytes` of them meaningful.
struct TLayout {
  int Width = 0;
  int Height = 0;
  std::size_t RowBytes = 0;
  std::size_t Stride = 0;
};

// libpng decoding into image memory of the same layout as ours; returns false on an error. Everything
// that lives across setjmp belongs to the caller.
bool LibpngDecode(TReadState& state, TPixelBuffer& pixels, std::vector<png_bytep>& rows, TLayout& layout)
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
  if (png_get_bit_depth(png, info) == 16)
    png_set_strip_16(png);  // the high byte of each sample, as ours keeps
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const std::size_t stride = std::size_t(RowBytes(width, int(rowBytes * 8 / std::size_t(width))));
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
  layout = {width, height, rowBytes, stride};
  return true;
}

// stb_image: 8 bits per sample (16-bit samples cut), palette expanded; returns the pixels it allocated.
bool StbDecode(const TBytes& file)
{
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 0);
  benchmark::DoNotOptimize(pixels);
  const bool ok = pixels != nullptr;
  stbi_image_free(pixels);
  return ok;
}

// libspng: colour as 8-bit RGB or RGBA (16-bit samples cut), grey and palette as stored.
bool SpngDecode(const TBytes& file, TKind kind)
{
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0)
    return false;
  const int format = kind == TKind::RGBA                             ? SPNG_FMT_RGBA8
                     : kind == TKind::Grey || kind == TKind::Palette ? SPNG_FMT_PNG
                                                                     : SPNG_FMT_RGB8;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), format, &size) != 0)
    return false;
  TPixelBuffer pixels(size);
  if (spng_decode_image(ctx.get(), pixels.Data(), size, format, 0) != 0)
    return false;
  benchmark::DoNotOptimize(pixels.Data());
  return true;
}

std::unique_ptr<TSyPNG> OursDecode(const TBytes& file)
{
  TReadOnlyMemoryStream stream(file);
  auto png = std::make_unique<TSyPNG>();
  png->LoadFromStream(stream);
  return png;
}

// Ours and libpng must agree byte for byte on every meaningful byte of every row.
void CheckSamePixels(TKind kind)
{
  const TBytes& file = File(kind);
  TPixelBuffer pixels;
  std::vector<png_bytep> rows;
  TReadState read{&file, 0};
  TLayout layout;
  if (!LibpngDecode(read, pixels, rows, layout))
    throw std::runtime_error(std::string("libpng cannot decode ") + kKindNames[int(kind)]);
  const std::unique_ptr<TSyPNG> ours = OursDecode(file);
  const TGLDImageInfo& info = ours->GetInternalDIB()->GetImageInfo();
  bool same =
      info.Width == layout.Width && info.Height == layout.Height && std::size_t(info.DIBLineSize) == layout.Stride;
  for (int y = 0; same && y < layout.Height; ++y)
    same = std::memcmp(info.Row(y), rows[std::size_t(y)], layout.RowBytes) == 0;
  if (!same)
    throw std::runtime_error(std::string("ours and libpng decode differently: ") + kKindNames[int(kind)]);
}

// threads 0: the run's thread count.
void BM_Ours(benchmark::State& state, TKind kind, int threads)
{
  const TBytes& file = File(kind);
  const int count = threads == 0 ? BenchTiming::RunThreads() : threads;
  const TThreadCountOverride threadCount(count);
  for (auto _ : state) {
    TLap lap(std::string(threads == 0 ? "ours " : "ours1 ") + kKindNames[int(kind)]);
    const std::unique_ptr<TSyPNG> png = OursDecode(file);
    benchmark::DoNotOptimize(png->GetInternalDIB()->GetDIBitsPtr());
  }
  state.counters["file_MB"] = double(file.size()) / 1e6;
  state.counters["threads"] = count;
}

void BM_Libpng(benchmark::State& state, TKind kind)
{
  const TBytes& file = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("libpng ") + kKindNames[int(kind)]);
    TPixelBuffer pixels;
    std::vector<png_bytep> rows;
    TReadState read{&file, 0};
    TLayout layout;
    if (!LibpngDecode(read, pixels, rows, layout))
      state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(pixels.Data());
  }
}

void BM_Stb(benchmark::State& state, TKind kind)
{
  const TBytes& file = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("stb ") + kKindNames[int(kind)]);
    if (!StbDecode(file))
      state.SkipWithError("stb_image failed");
  }
}

void BM_Spng(benchmark::State& state, TKind kind)
{
  const TBytes& file = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("spng ") + kKindNames[int(kind)]);
    if (!SpngDecode(file, kind))
      state.SkipWithError("libspng failed");
  }
}

void Register()
{
  for (int k = 0; k < kKinds; ++k) {
    const auto kind = TKind(k);
    const std::string name = kKindNames[k];
    const auto add = [&](const std::string& title, auto function) {
      benchmark::RegisterBenchmark(title.c_str(), function)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    };
    add("Ours/" + name, [kind](benchmark::State& s) { BM_Ours(s, kind, 0); });
    add("Ours1/" + name, [kind](benchmark::State& s) { BM_Ours(s, kind, 1); });
    add("Libpng/" + name, [kind](benchmark::State& s) { BM_Libpng(s, kind); });
    add("Stb/" + name, [kind](benchmark::State& s) { BM_Stb(s, kind); });
    add("Spng/" + name, [kind](benchmark::State& s) { BM_Spng(s, kind); });
  }
}

}  // namespace

int main(int argc, char** argv)
{
  // The pictures a run times (by --benchmark_filter, which Initialize takes out of the arguments) are
  // made and checked first.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  benchmark::Initialize(&argc, argv);
  Register();
  for (int k = 0; k < kKinds; ++k) {
    bool wanted = arguments.empty();
    for (const std::string& argument : arguments)
      wanted = wanted || argument.find(kKindNames[k]) != std::string::npos;
    if (wanted || std::getenv("PNG_BENCH_CHECK_ALL") != nullptr) {
      CheckSamePixels(TKind(k));
      std::printf("%s: %.2f MB, same pixels as libpng\n", kKindNames[k], double(File(TKind(k)).size()) / 1e6);
      // PNG_BENCH_SAVE_DIR=folder keeps the files, for a profiler or a memory measurement of one decode.
      if (const char* folder = std::getenv("PNG_BENCH_SAVE_DIR")) {
        const std::string name = std::string(folder) + "/" + kKindNames[k] + ".png";
        if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
          std::fwrite(File(TKind(k)).data(), 1, File(TKind(k)).size(), f);
          std::fclose(f);
        }
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchTiming::PrintThreadCount();
  // Ours with the run's threads in wall clock (what a user waits) beside ours with one thread: what the
  // second thread gains. Then processor time for every decoder with one thread, which is what it costs
  // whatever else the machine runs: the mean of all iterations, and the fastest.
  std::printf("%-20s %12s %12s %8s\n", "picture", "ours wall", "ours1 wall", "gain");
  for (const char* name : kKindNames) {
    const double ours = BenchTiming::Milliseconds(std::string("ours ") + name);
    const double ours1 = BenchTiming::Milliseconds(std::string("ours1 ") + name);
    if (ours < 0 || ours1 < 0)
      continue;
    std::printf("%-20s %5.1f %6.1f %5.1f %6.1f %7.2fx\n", name, ours,
                MeanMilliseconds(std::string("ours ") + name, false), ours1,
                MeanMilliseconds(std::string("ours1 ") + name, false), ours1 / ours);
  }
  // The fastest iterations: on a shared machine the mean wall clock of one thread also counts the waits for
  // the processor that the other programs cause.
  std::printf("(ms, the fastest iteration and the mean; gain: ours1 over ours, the fastest)\n\n");
  std::printf("%-20s %13s %13s %13s %13s %13s %9s %9s\n", "picture (cpu)", "ours", "ours1", "libpng", "stb", "spng",
              "1/libpng", "1/stb");
  for (const char* name : kKindNames) {
    const auto both = [&](const char* decoder) {
      const std::string key = std::string(decoder) + " " + name;
      return std::pair(CpuMilliseconds(key), MeanMilliseconds(key, true));
    };
    const auto [ours, oursMean] = both("ours");
    const auto [ours1, ours1Mean] = both("ours1");
    const auto [libpng, libpngMean] = both("libpng");
    const auto [stb, stbMean] = both("stb");
    const auto [spng, spngMean] = both("spng");
    if (ours < 0 && ours1 < 0 && libpng < 0)
      continue;
    std::printf("%-20s %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %9.3f %9.3f\n", name, ours, oursMean,
                ours1, ours1Mean, libpng, libpngMean, stb, stbMean, spng, spngMean,
                libpngMean > 0 && ours1Mean > 0 ? ours1Mean / libpngMean : 0.0,
                stbMean > 0 && ours1Mean > 0 ? ours1Mean / stbMean : 0.0);
  }
  std::printf("(processor ms of the whole process, the fastest iteration and the mean; ratios of the means)\n");
  return 0;
}
