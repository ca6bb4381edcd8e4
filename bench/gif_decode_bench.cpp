// Decoding GIF files to pixel indices beside giflib's DGifSlurp (and stb_image's decoder, where it is
// installed) of the same bytes, on three kinds of picture, all written by giflib at start-up:
// - a 4000 × 3000 single-frame 256-colour photo (and an interlaced one), also decoded to a bitmap;
// - a 3840 × 2160 screenshot: flat areas, window frames and lines of text-like glyphs;
// - 200 frames of 500 × 500, each with its own colour table (a video turned into an animation).
// Also: the LZW decoder alone over the photo's bytes, the same image data cut into sub-blocks of 1 byte, and
// files of many empty comment extensions (the time must grow with their number, not its square).
// After the timings: the time ratios against giflib (fastest wall-clock iterations) and whether our indices
// are byte for byte giflib's, for every frame of every file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <span>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#ifdef DUOMIRA_BENCH_STB
#include <stb_image.h>
#endif

#include "platform_bench_timing.h"

#include "gif/GIFDecode.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

int WriteToVector(GifFileType* gif, const GifByteType* data, int length)
{
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

enum class TKind : std::uint8_t { kiPhoto, kiPhotoInterlaced, kiScreenshot, kiFrames };
using enum TKind;
constexpr TKind kKinds[] = {kiPhoto, kiPhotoInterlaced, kiScreenshot, kiFrames};

const char* Kind(TKind kind)
{
  switch (kind) {
  case kiPhoto: return "plain";
  case kiPhotoInterlaced: return "interlaced";
  case kiScreenshot: return "screenshot";
  case kiFrames: return "frames";
  }
  return "";
}

// giflib's encoder writing into a vector; frames are added with their own colour table or none.
class TGiflibWriter {
public:
  TGiflibWriter(int width, int height, const ColorMapObject* global)
  {
    int error = 0;
    FGif = EGifOpen(&FBytes, WriteToVector, &error);
    if (FGif == nullptr)
      throw std::runtime_error("EGifOpen");
    EGifSetGifVersion(FGif, true);
    if (EGifPutScreenDesc(FGif, width, height, 8, 0, global) == GIF_ERROR)
      throw std::runtime_error("EGifPutScreenDesc");
  }
  ~TGiflibWriter()
  {
    if (FGif != nullptr) {
      int error = 0;
      EGifCloseFile(FGif, &error);
    }
  }
  TGiflibWriter(const TGiflibWriter&) = delete;
  TGiflibWriter& operator=(const TGiflibWriter&) = delete;

  void BeginFrame(int width, int height, bool interlaced, const ColorMapObject* local)
  {
    if (EGifPutImageDesc(FGif, 0, 0, width, height, interlaced, local) == GIF_ERROR)
      throw std::runtime_error("EGifPutImageDesc");
  }
  void PutRow(std::vector<GifPixelType>& row)
  {
    if (EGifPutLine(FGif, row.data(), int(row.size())) == GIF_ERROR)
      throw std::runtime_error("EGifPutLine");
  }
  std::vector<std::uint8_t> Finish()
  {
    int error = 0;
    EGifCloseFile(FGif, &error);
    FGif = nullptr;
    return std::move(FBytes);
  }

private:
  std::vector<std::uint8_t> FBytes;
  GifFileType* FGif = nullptr;
};

struct TColourMap {
  ColorMapObject* Map;
  explicit TColourMap(const GifColorType* colours) : Map(GifMakeMapObject(256, colours)) {}
  ~TColourMap() { GifFreeMapObject(Map); }
  TColourMap(const TColourMap&) = delete;
  TColourMap& operator=(const TColourMap&) = delete;
};

// A picture with the structure of a photograph reduced to 256 colours: smooth gradients and regions,
// with some noise so that the LZW strings stay short, as in dithered pictures.
std::vector<std::uint8_t> MakePhoto(bool interlaced)
{
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{GifByteType(i), GifByteType(255 - i), GifByteType((i * 7) & 255)};
  const TColourMap map(colours);
  TGiflibWriter writer(kWidth, kHeight, map.Map);
  writer.BeginFrame(kWidth, kHeight, interlaced, nullptr);
  std::vector<GifPixelType> row(kWidth);
  std::uint32_t seed = 12345;
  auto putRow = [&](int y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) & 3);
      row[std::size_t(x)] = GifPixelType(((x / 16) + (y / 12) + ((x * y) >> 14) + noise) & 255);
    }
    writer.PutRow(row);
  };
  if (interlaced) {
    for (int pass = 0; pass < 4; ++pass) {
      static constexpr int start[4] = {0, 4, 2, 1};
      static constexpr int step[4] = {8, 8, 4, 2};
      for (int y = start[pass]; y < kHeight; y += step[pass])
        putRow(y);
    }
  } else {
    for (int y = 0; y < kHeight; ++y)
      putRow(y);
  }
  return writer.Finish();
}

constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 2160;

// A desktop screenshot: a flat background, overlapping windows with title bars and frames, and lines of
// glyphs (7 × 13 cells, each glyph a fixed pattern with a lighter edge shade, as anti-aliased text), a few
// small icons of mixed colours. Indices: 0-15 interface colours, 16-19 text shades, 32-255 icon colours.
std::vector<std::uint8_t> MakeScreenshot()
{
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{GifByteType((i * 37) & 255), GifByteType((i * 91) & 255), GifByteType((i * 53) & 255)};
  std::vector<GifPixelType> screen(std::size_t(kScreenWidth) * kScreenHeight, 1);
  std::uint32_t seed = 777;
  auto random = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto fill = [&screen](int left, int top, int right, int bottom, GifPixelType value) {
    for (int y = std::max(top, 0); y < std::min(bottom, kScreenHeight); ++y)
      for (int x = std::max(left, 0); x < std::min(right, kScreenWidth); ++x)
        screen[std::size_t(y) * kScreenWidth + std::size_t(x)] = value;
  };
  // The glyphs: 5 × 9 patterns in a 7 × 13 cell, made from a hash of the character.
  std::uint16_t glyphs[64][9];
  for (auto& glyph : glyphs)
    for (auto& line : glyph)
      line = std::uint16_t(random(32));
  // A task bar, then windows.
  fill(0, kScreenHeight - 48, kScreenWidth, kScreenHeight, 2);
  for (int w = 0; w < 14; ++w) {
    const int left = int(random(kScreenWidth - 600));
    const int top = int(random(kScreenHeight - 500));
    const int right = left + 500 + int(random(1500));
    const int bottom = top + 300 + int(random(1100));
    fill(left - 1, top - 1, right + 1, bottom + 1, 3);
    fill(left, top, right, bottom, GifPixelType(4 + w % 3));
    fill(left, top, right, top + 30, GifPixelType(8 + w % 4));
    for (int b = 0; b < 3; ++b)
      fill(right - 30 * (b + 1) + 6, top + 6, right - 30 * b - 6, top + 24, 12);
    // Lines of text with ragged ends, and now and then an icon at the start of a line.
    for (int y = top + 40; y + 13 < bottom - 8; y += 16) {
      int x = left + 10;
      if (random(6) == 0) {
        for (int iy = 0; iy < 16 && y + iy < kScreenHeight; ++iy)
          for (int ix = 0; ix < 16 && x + ix < kScreenWidth; ++ix)
            screen[std::size_t(y + iy) * kScreenWidth + std::size_t(x + ix)] = GifPixelType(32 + random(224));
        x += 24;
      }
      const int end = std::min(right - 10, x + int(random(std::uint32_t(right - left))));
      for (; x + 7 < end; x += 7) {
        if (random(7) == 0)
          continue;  // a space
        const std::uint16_t* glyph = glyphs[random(64)];
        for (int gy = 0; gy < 9; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (((glyph[gy] >> gx) & 1) != 0 && y + 2 + gy < kScreenHeight && x + 1 + gx < kScreenWidth) {
              const std::size_t at = std::size_t(y + 2 + gy) * kScreenWidth + std::size_t(x + 1 + gx);
              screen[at] = GifPixelType(gx == 0 || gy == 8 ? 17 : 16);
              if (x + 2 + gx < kScreenWidth && ((glyph[gy] >> (gx + 1)) & 1) == 0)
                screen[at + 1] = 18;
            }
      }
    }
  }
  const TColourMap map(colours);
  TGiflibWriter writer(kScreenWidth, kScreenHeight, map.Map);
  writer.BeginFrame(kScreenWidth, kScreenHeight, false, nullptr);
  std::vector<GifPixelType> row(kScreenWidth);
  for (int y = 0; y < kScreenHeight; ++y) {
    std::copy_n(screen.begin() + std::ptrdiff_t(y) * kScreenWidth, kScreenWidth, row.begin());
    writer.PutRow(row);
  }
  return writer.Finish();
}

constexpr int kFrames = 200;
constexpr int kFrameSide = 500;

// A short film as an animation: every frame a full 500 × 500 picture of a moving scene with noise, reduced to
// a colour table of its own.
std::vector<std::uint8_t> MakeFrames()
{
  TGiflibWriter writer(kFrameSide, kFrameSide, nullptr);
  std::vector<GifPixelType> row(kFrameSide);
  std::uint32_t seed = 4242;
  for (int f = 0; f < kFrames; ++f) {
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
      colours[i] = GifColorType{GifByteType((i + f) & 255), GifByteType((i * 3 + f * 5) & 255), GifByteType(255 - i)};
    const TColourMap map(colours);
    writer.BeginFrame(kFrameSide, kFrameSide, false, map.Map);
    for (int y = 0; y < kFrameSide; ++y) {
      for (int x = 0; x < kFrameSide; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int noise = int((seed >> 16) % 5);
        const int dx = x - 250 - f;
        const int dy = y - 250 + f / 2;
        row[std::size_t(x)] = GifPixelType(((dx * dx + dy * dy) / 900 + (x + f * 3) / 20 + noise) & 255);
      }
      writer.PutRow(row);
    }
  }
  return writer.Finish();
}

const std::vector<std::uint8_t>& File(TKind kind)
{
  // Each made when it is first asked for.
  switch (kind) {
  case kiPhoto: {
    static const std::vector<std::uint8_t> plain = MakePhoto(false);
    return plain;
  }
  case kiPhotoInterlaced: {
    static const std::vector<std::uint8_t> interlaced = MakePhoto(true);
    return interlaced;
  }
  case kiScreenshot: {
    static const std::vector<std::uint8_t> screenshot = MakeScreenshot();
    return screenshot;
  }
  case kiFrames: break;
  }
  static const std::vector<std::uint8_t> frames = MakeFrames();
  return frames;
}

const std::vector<std::uint8_t>& File(bool interlaced)
{
  return File(interlaced ? kiPhotoInterlaced : kiPhoto);
}

struct TReadState {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length)
{
  auto* state = static_cast<TReadState*>(gif->UserData);
  const std::size_t n = std::min(std::size_t(length), state->Size - state->Pos);
  std::memcpy(buffer, state->Data + state->Pos, n);
  state->Pos += n;
  return int(n);
}

// Each iteration in wall-clock and in processor time of the calling thread.
struct TLap : BenchTiming::TCpuLap {
  explicit TLap(const std::string& name) : TCpuLap(name, CLOCK_THREAD_CPUTIME_ID) {}
};

using BenchTiming::CpuMilliseconds;

// giflib's indices of every frame of the file, or nothing when it fails.
std::vector<std::vector<std::uint8_t>> GiflibIndices(const std::vector<std::uint8_t>& bytes)
{
  TReadState read{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&read, ReadFromMemory, &error);
  std::vector<std::vector<std::uint8_t>> frames;
  if (gif != nullptr && DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      frames.emplace_back(image.RasterBits,
                          image.RasterBits + std::size_t(image.ImageDesc.Width) * std::size_t(image.ImageDesc.Height));
    }
  }
  if (gif != nullptr)
    DGifCloseFile(gif, &error);
  return frames;
}

// Whether our indices of every frame are giflib's, byte for byte.
bool SameAsGiflib(const std::vector<std::uint8_t>& bytes)
{
  TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  TGIFImage image;
  image.LoadFromStream(stream);
  const std::vector<std::vector<std::uint8_t>> theirs = GiflibIndices(bytes);
  if (theirs.empty() || int(theirs.size()) != image.GetImages().GetCount())
    return false;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const TGIFSubImage* frame = image.GetImages().GetImage(int(i));
    if (std::size_t(frame->GetDataSize()) != theirs[i].size() ||
        !std::equal(theirs[i].begin(), theirs[i].end(), frame->GetData()))
      return false;
  }
  return true;
}

void BM_GiflibSlurp(benchmark::State& state)
{
  const TKind kind = kKinds[state.range(0)];
  const std::vector<std::uint8_t>& bytes = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("giflib ") + Kind(kind));
    TReadState read{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&read, ReadFromMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK)
      state.SkipWithError("DGifSlurp failed");
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

#ifdef DUOMIRA_BENCH_STB
// stb_image gives RGBA (every frame composed, for an animation) rather than indices: a reference for the
// time only.
void BM_StbLoad(benchmark::State& state)
{
  const TKind kind = kKinds[state.range(0)];
  const std::vector<std::uint8_t>& bytes = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("stb_image ") + Kind(kind));
    int width = 0;
    int height = 0;
    int frames = 0;
    int channels = 0;
    int* delays = nullptr;
    stbi_uc* pixels = kind == kiFrames
                          ? stbi_load_gif_from_memory(bytes.data(), int(bytes.size()), &delays, &width, &height,
                                                      &frames, &channels, 4)
                          : stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr)
      state.SkipWithError("stb_image failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    stbi_image_free(delays);
  }
}
#endif

void BM_GIFImageToIndices(benchmark::State& state)
{
  const TKind kind = kKinds[state.range(0)];
  const std::vector<std::uint8_t>& bytes = File(kind);
  for (auto _ : state) {
    TLap lap(std::string("ours ") + Kind(kind));
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.GetImages().GetImage(0)->GetData());
  }
}

// giflib writes the header, the 256-entry global table and the image descriptor, then the image data.
constexpr std::size_t kImageDataStart = 13 + 3 * 256 + 10;

// The decoder alone, from the file's bytes into pixel memory written before the timings and reused by every
// iteration: the decoding without the first touch of fresh memory, which the loads above include.
void BM_DecodeImageData(benchmark::State& state)
{
  const TKind kind = kKinds[state.range(0)];
  const bool interlaced = kind == kiPhotoInterlaced;
  const int width = kind == kiScreenshot ? kScreenWidth : kWidth;
  const int height = kind == kiScreenshot ? kScreenHeight : kHeight;
  const std::vector<std::uint8_t>& bytes = File(kind);
  const auto data = std::span<const std::uint8_t>(bytes).subspan(kImageDataStart);
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height));
  for (auto _ : state) {
    TLap lap(std::string("decoder ") + Kind(kind));
    DecodeImageData(data, pixels.data(), width, height, interlaced, 0, false, [](const char*) {});
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_GIFImageToBitmap(benchmark::State& state)
{
  const TKind kind = kKinds[state.range(0)];
  const std::vector<std::uint8_t>& bytes = File(kind);
  const int lastRow = kind == kiScreenshot ? kScreenHeight - 1 : kind == kiFrames ? kFrameSide - 1 : kHeight - 1;
  for (auto _ : state) {
    TLap lap(std::string("bitmap ") + Kind(kind));
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.Assign(&image);
    benchmark::DoNotOptimize(static_cast<const TBitmap&>(bitmap).ScanLine(lastRow));
  }
}

// The plain file with its image data cut into sub-blocks of `size` bytes. giflib writes the header, the
// 256-entry global table and the image descriptor, then the data.
std::vector<std::uint8_t> Recut(const std::vector<std::uint8_t>& file, int size)
{
  const std::size_t dataStart = kImageDataStart + 1;
  std::vector<std::uint8_t> data;
  std::size_t at = dataStart;
  for (; at < file.size() && file[at] != 0; at += 1 + file[at])
    data.insert(data.end(), file.begin() + std::ptrdiff_t(at + 1), file.begin() + std::ptrdiff_t(at + 1 + file[at]));
  std::vector<std::uint8_t> result(file.begin(), file.begin() + std::ptrdiff_t(dataStart));
  for (std::size_t i = 0; i < data.size(); i += std::size_t(size)) {
    const std::size_t n = std::min(std::size_t(size), data.size() - i);
    result.push_back(std::uint8_t(n));
    result.insert(result.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
  }
  result.insert(result.end(), file.begin() + std::ptrdiff_t(at), file.end());
  return result;
}

void BM_GIFSubBlocksToIndices(benchmark::State& state)
{
  const std::vector<std::uint8_t> bytes = Recut(File(false), int(state.range(0)));
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.GetImages().GetImage(0)->GetData());
  }
}

// n empty comment extensions in front of a 1 × 1 image, loaded and freed.
void BM_GIFManyComments(benchmark::State& state)
{
  const int n = int(state.range(0));
  std::vector<std::uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int i = 0; i < n; ++i)
    bytes.insert(bytes.end(), {0x21, 0xFE, 0x00});
  // A 1 × 1 image: codes clear 4, 1, end 5 in 3 bits.
  bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.GetImages().GetImage(0)->GetData());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Argument: the kind of picture, 0 photo, 1 interlaced photo, 2 screenshot, 3 many frames.
BENCHMARK(BM_GiflibSlurp)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#ifdef DUOMIRA_BENCH_STB
BENCHMARK(BM_StbLoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_GIFImageToIndices)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Argument: the kind of picture, 0 photo, 1 interlaced photo, 2 screenshot.
BENCHMARK(BM_DecodeImageData)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Argument: the kind of picture (the first frame becomes the bitmap).
BENCHMARK(BM_GIFImageToBitmap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Argument: bytes per data sub-block.
BENCHMARK(BM_GIFSubBlocksToIndices)->Arg(1)->Arg(255)->Unit(benchmark::kMillisecond);
// Argument: number of comment extensions.
BENCHMARK(BM_GIFManyComments)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BenchTiming::PrintThreadCount();
  std::printf("In brackets: CPU time of the calling thread. The ratios are ours over giflib's.\n\n");
  for (TKind kind : kKinds)
    if (BenchTiming::Milliseconds(std::string("ours ") + Kind(kind)) > 0)
      std::printf("%s: %zu bytes\n", Kind(kind), File(kind).size());
  std::printf("%-11s %9s %9s %9s %9s %9s %9s %7s %7s  %s\n", "picture", "ours", "(cpu)", "giflib", "(cpu)", "stb_image",
              "(cpu)", "ratio", "(cpu)", "indices");
  for (TKind kind : kKinds) {
    const std::string name = Kind(kind);
    const double giflib = BenchTiming::Milliseconds("giflib " + name);
    const double ours = BenchTiming::Milliseconds("ours " + name);
    if (giflib <= 0 || ours <= 0)
      continue;
    const double stb = BenchTiming::Milliseconds("stb_image " + name);
    // Once more outside the timings: the indices of every frame must be giflib's, byte for byte.
    const bool same = SameAsGiflib(File(kind));
    const double oursCpu = CpuMilliseconds("ours " + name);
    const double giflibCpu = CpuMilliseconds("giflib " + name);
    std::printf("%-11s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.3f %7.3f  %s\n", name.c_str(), ours, oursCpu, giflib,
                giflibCpu, stb, CpuMilliseconds("stb_image " + name), ours / giflib, oursCpu / giflibCpu,
                same ? "identical to giflib's" : "DIFFERENT from giflib's");
  }
  for (TKind kind : {kiPhoto, kiPhotoInterlaced, kiScreenshot}) {
    const std::string name = Kind(kind);
    const double giflib = BenchTiming::Milliseconds("giflib " + name);
    const double decoder = BenchTiming::Milliseconds("decoder " + name);
    if (decoder > 0)
      std::printf("%s: the decoder alone %.2f ms (%.2f), ratio %.3f (%.3f)\n", name.c_str(), decoder,
                  CpuMilliseconds("decoder " + name), decoder / giflib,
                  CpuMilliseconds("decoder " + name) / CpuMilliseconds("giflib " + name));
  }
  for (TKind kind : kKinds) {
    const double bitmap = BenchTiming::Milliseconds(std::string("bitmap ") + Kind(kind));
    if (bitmap > 0)
      std::printf("%s to a bitmap: %.2f ms (%.2f)\n", Kind(kind), bitmap,
                  CpuMilliseconds(std::string("bitmap ") + Kind(kind)));
  }
  return 0;
}
