// Decoding a 4000 × 3000 single-frame 256-colour GIF (and an interlaced one) to pixel indices and to a
// bitmap, beside giflib's DGifSlurp of the same bytes. The files are written by giflib at start-up.
// Also: the LZW decoder alone over the file's bytes, the same image data cut into sub-blocks of 1 byte, and
// files of many empty comment extensions (the time must grow with their number, not its square).
// After the timings: the time ratios against giflib (fastest wall-clock iterations) and whether our indices
// are byte for byte giflib's.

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

// A picture with the structure of a photograph reduced to 256 colours: smooth gradients and regions,
// with some noise so that the LZW strings stay short, as in dithered pictures.
std::vector<std::uint8_t> MakeGIF(bool interlaced)
{
  std::vector<std::uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToVector, &error);
  if (gif == nullptr)
    throw std::runtime_error("EGifOpen");
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{GifByteType(i), GifByteType(255 - i), GifByteType((i * 7) & 255)};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr) == GIF_ERROR)
    throw std::runtime_error("EGifPut...Desc");
  std::vector<GifPixelType> row(kWidth);
  std::uint32_t seed = 12345;
  auto putRow = [&](int y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) & 3);
      row[std::size_t(x)] = GifPixelType(((x / 16) + (y / 12) + ((x * y) >> 14) + noise) & 255);
    }
    if (EGifPutLine(gif, row.data(), kWidth) == GIF_ERROR)
      throw std::runtime_error("EGifPutLine");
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
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

const std::vector<std::uint8_t>& File(bool interlaced)
{
  static const std::vector<std::uint8_t> plain = MakeGIF(false);
  static const std::vector<std::uint8_t> inter = MakeGIF(true);
  return interlaced ? inter : plain;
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

const char* Kind(bool interlaced)
{
  return interlaced ? "interlaced" : "plain";
}

// The fastest iteration in CPU time of the calling thread, kept by name beside BenchTiming's wall-clock one:
// on a machine shared with other work the wall clock of every iteration may be stretched.
std::map<std::string, double>& FastestCpu()
{
  static std::map<std::string, double> fastest;
  return fastest;
}

double ThreadCpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class TLap {
public:
  explicit TLap(const std::string& name) : FName(name), FWall(name), FStart(ThreadCpuSeconds()) {}
  ~TLap()
  {
    const double seconds = ThreadCpuSeconds() - FStart;
    auto [it, added] = FastestCpu().try_emplace(FName, seconds);
    if (!added)
      it->second = std::min(it->second, seconds);
  }
  TLap(const TLap&) = delete;
  TLap& operator=(const TLap&) = delete;

private:
  std::string FName;
  BenchTiming::TWallLap FWall;
  double FStart;
};

double CpuMilliseconds(const std::string& name)
{
  const auto it = FastestCpu().find(name);
  return it == FastestCpu().end() ? -1 : it->second * 1e3;
}

// giflib's indices of the file, or an empty vector when it fails.
std::vector<std::uint8_t> GiflibIndices(const std::vector<std::uint8_t>& bytes)
{
  TReadState read{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&read, ReadFromMemory, &error);
  std::vector<std::uint8_t> indices;
  if (gif != nullptr && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    indices.assign(image.RasterBits, image.RasterBits + std::size_t(image.ImageDesc.Width) * image.ImageDesc.Height);
  }
  if (gif != nullptr)
    DGifCloseFile(gif, &error);
  return indices;
}

void BM_GiflibSlurp(benchmark::State& state)
{
  const bool interlaced = state.range(0) != 0;
  const std::vector<std::uint8_t>& bytes = File(interlaced);
  for (auto _ : state) {
    TLap lap(std::string("giflib ") + Kind(interlaced));
    TReadState read{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&read, ReadFromMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK)
      state.SkipWithError("DGifSlurp failed");
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

void BM_GIFImageToIndices(benchmark::State& state)
{
  const bool interlaced = state.range(0) != 0;
  const std::vector<std::uint8_t>& bytes = File(interlaced);
  for (auto _ : state) {
    TLap lap(std::string("ours ") + Kind(interlaced));
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    benchmark::DoNotOptimize(image.GetImages().GetImage(0)->GetData());
  }
}

// giflib writes the header, the 256-entry global table and the image descriptor, then the image data.
constexpr std::size_t kImageDataStart = 13 + 3 * 256 + 10;

// The decoder alone, from the file's bytes into pixel memory of its own (allocated in each iteration, as the
// reader does).
void BM_DecodeImageData(benchmark::State& state)
{
  const bool interlaced = state.range(0) != 0;
  const std::vector<std::uint8_t>& bytes = File(interlaced);
  const auto data = std::span<const std::uint8_t>(bytes).subspan(kImageDataStart);
  for (auto _ : state) {
    TLap lap(std::string("decoder ") + Kind(interlaced));
    const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(kWidth) * kHeight);
    DecodeImageData(data, pixels.get(), kWidth, kHeight, interlaced, 0, [](const char*) {});
    benchmark::DoNotOptimize(pixels.get());
  }
}

void BM_GIFImageToBitmap(benchmark::State& state)
{
  const std::vector<std::uint8_t>& bytes = File(state.range(0) != 0);
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    TGIFImage image;
    image.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.Assign(&image);
    benchmark::DoNotOptimize(static_cast<const TBitmap&>(bitmap).ScanLine(kHeight - 1));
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

// Argument: 0 plain, 1 interlaced.
BENCHMARK(BM_GiflibSlurp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIFImageToIndices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeImageData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIFImageToBitmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Argument: bytes per data sub-block.
BENCHMARK(BM_GIFSubBlocksToIndices)->Arg(1)->Arg(255)->Unit(benchmark::kMillisecond);
// Argument: number of comment extensions.
BENCHMARK(BM_GIFManyComments)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nTimes: the fastest iteration, wall clock and (in brackets) CPU time.\n");
  for (bool interlaced : {false, true}) {
    const std::string kind = Kind(interlaced);
    const double giflib = BenchTiming::Milliseconds("giflib " + kind);
    const double ours = BenchTiming::Milliseconds("ours " + kind);
    const double decoder = BenchTiming::Milliseconds("decoder " + kind);
    const double giflibCpu = CpuMilliseconds("giflib " + kind);
    const double oursCpu = CpuMilliseconds("ours " + kind);
    const double decoderCpu = CpuMilliseconds("decoder " + kind);
    if (giflib > 0 && ours > 0)
      std::printf("%s: %.1f ms (%.1f) to indices against giflib's %.1f ms (%.1f), time ratio %.3f (%.3f)", kind.c_str(),
                  ours, oursCpu, giflib, giflibCpu, ours / giflib, oursCpu / giflibCpu);
    if (giflib > 0 && decoder > 0)
      std::printf("; the decoder alone %.1f ms (%.1f), ratio %.3f (%.3f)", decoder, decoderCpu, decoder / giflib,
                  decoderCpu / giflibCpu);
    if (giflib > 0 && ours > 0) {
      // Once more outside the timings: the indices must be giflib's, byte for byte.
      const std::vector<std::uint8_t>& bytes = File(interlaced);
      TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
      TGIFImage image;
      image.LoadFromStream(stream);
      const TGIFSubImage* frame = image.GetImages().GetImage(0);
      const std::vector<std::uint8_t> theirs = GiflibIndices(bytes);
      const bool same = !theirs.empty() && std::size_t(frame->GetDataSize()) == theirs.size() &&
                        std::equal(theirs.begin(), theirs.end(), frame->GetData());
      std::printf("; indices %s giflib's\n", same ? "identical to" : "DIFFERENT from");
    }
  }
  return 0;
}
