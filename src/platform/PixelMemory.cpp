#include "platform/PixelMemory.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

void CheckPictureSize(std::int64_t width, std::int64_t height, int bitsPerPixel)
{
  constexpr std::int64_t kLimit32 = std::numeric_limits<std::int32_t>::max();
  if (width < 0 || height < 0 || width > kLimit32 || height > kLimit32)
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  if (width * height > kMaxPixels)
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  const std::int64_t rowBytes = RowBytes(width, bitsPerPixel);
  if (rowBytes > kLimit32 || rowBytes * height > kLimit32)
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
}

namespace {

// Above this size the buffer is mapped with transparent huge pages.
constexpr std::size_t kMapThreshold = std::size_t(1) << 21;
// Freed mappings kept for reuse: at most this many, of at most this many bytes together.
constexpr std::size_t kKeptBlocks = 4;
constexpr std::size_t kKeptLimit = std::size_t(64) << 20;

std::size_t PageSize()
{
  static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  return page;
}

struct TKeptBlock {
  std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
};

// The freed mappings, shared by every thread.
class TKeptBlocks {
public:
  // A kept block of at least size bytes that wastes at most a quarter of itself, or none. When none fits,
  // every kept block is given back first, so that keeping blocks never raises what the program holds at
  // its peak.
  TKeptBlock Take(std::size_t size) noexcept
  {
    std::vector<TKeptBlock> unmap;
    TKeptBlock found;
    {
      const std::lock_guard lock(FMutex);
      std::size_t best = kKeptBlocks;
      for (std::size_t i = 0; i < FCount; ++i)
        if (FBlocks[i].Size >= size && FBlocks[i].Size - size <= FBlocks[i].Size / 4 &&
            (best == kKeptBlocks || FBlocks[i].Size < FBlocks[best].Size))
          best = i;
      if (best < kKeptBlocks) {
        found = FBlocks[best];
        FBlocks[best] = FBlocks[--FCount];
        FBytes -= found.Size;
        return found;
      }
      TakeAll(unmap);
    }
    Unmap(unmap);
    return found;
  }

  // Keeps a freed mapping, or gives it back when it would pass the limits.
  void Put(std::uint8_t* data, std::size_t size) noexcept
  {
    {
      const std::lock_guard lock(FMutex);
      if (FCount < kKeptBlocks && FBytes + size <= kKeptLimit) {
        FBlocks[FCount++] = TKeptBlock{data, size};
        FBytes += size;
        return;
      }
    }
    ::munmap(data, size);
  }

  void ReleaseAll() noexcept
  {
    std::vector<TKeptBlock> unmap;
    {
      const std::lock_guard lock(FMutex);
      TakeAll(unmap);
    }
    Unmap(unmap);
  }

  std::size_t Bytes() noexcept
  {
    const std::lock_guard lock(FMutex);
    return FBytes;
  }

private:
  void TakeAll(std::vector<TKeptBlock>& out) noexcept
  {
    try {
      out.assign(FBlocks.begin(), FBlocks.begin() + std::ptrdiff_t(FCount));
    } catch (...) {
      // Without memory for the list the blocks are given back under the lock.
      for (std::size_t i = 0; i < FCount; ++i)
        ::munmap(FBlocks[i].Data, FBlocks[i].Size);
    }
    FCount = 0;
    FBytes = 0;
  }

  static void Unmap(const std::vector<TKeptBlock>& blocks) noexcept
  {
    for (const TKeptBlock& block : blocks)
      ::munmap(block.Data, block.Size);
  }

  std::mutex FMutex;
  std::array<TKeptBlock, kKeptBlocks> FBlocks{};
  std::size_t FCount = 0;
  std::size_t FBytes = 0;
};

TKeptBlocks& KeptBlocks()
{
  // Never destroyed: buffers freed while the program ends still find it.
  static TKeptBlocks* blocks = new TKeptBlocks;
  return *blocks;
}

}  // namespace

TPixelBuffer::TPixelBuffer(std::size_t size, TPixelContent content) : FSize(size), FZeroed(true)
{
  if (size == 0)
    return;
  if (size >= kMapThreshold) {
    const std::size_t page = PageSize();
    const std::size_t mapped = (size + page - 1) / page * page;
    const TKeptBlock kept = KeptBlocks().Take(mapped);
    if (kept.Data != nullptr) {
      FData = kept.Data;
      FMappedSize = kept.Size;
      FZeroed = content == pcZero;
      if (FZeroed)
        std::memset(FData, 0, size);
      return;
    }
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      throw EOutOfMemory(PlatformText::SOutOfMemory);
#ifdef MADV_HUGEPAGE
    ::madvise(p, mapped, MADV_HUGEPAGE);
#endif
    FData = static_cast<std::uint8_t*>(p);
    FMappedSize = mapped;
    return;
  }
  FZeroed = content == pcZero;
  FData = static_cast<std::uint8_t*>(FZeroed ? std::calloc(size, 1) : std::malloc(size));
  if (FData == nullptr)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
}

TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FMappedSize(std::exchange(other.FMappedSize, 0)),
      FZeroed(std::exchange(other.FZeroed, false))
{
}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept
{
  if (this != &other) {
    Release();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FMappedSize = std::exchange(other.FMappedSize, 0);
    FZeroed = std::exchange(other.FZeroed, false);
  }
  return *this;
}

TPixelBuffer::~TPixelBuffer()
{
  Release();
}

void TPixelBuffer::Shrink(std::size_t size) noexcept
{
  if (size >= FSize)
    return;
  if (size == 0) {
    Release();
    return;
  }
  if (FMappedSize > 0) {
    const std::size_t page = PageSize();
    const std::size_t kept = (size + page - 1) / page * page;
    if (kept < FMappedSize) {
      ::munmap(FData + kept, FMappedSize - kept);
      FMappedSize = kept;
    }
  }
  // A small block keeps its tail until it is freed: moving it would cost a copy for little memory.
  FSize = size;
}

void TPixelBuffer::Release() noexcept
{
  if (FData == nullptr)
    return;
  if (FMappedSize > 0)
    KeptBlocks().Put(FData, FMappedSize);
  else
    std::free(FData);
  FData = nullptr;
  FSize = 0;
  FMappedSize = 0;
  FZeroed = false;
}

void TPixelBuffer::ReleaseKeptBlocks() noexcept
{
  KeptBlocks().ReleaseAll();
}

std::size_t TPixelBuffer::KeptBytes() noexcept
{
  return KeptBlocks().Bytes();
}

namespace {

void WidenRow24To32Plain(const std::uint8_t* src, std::uint8_t* dest, int width)
{
  for (int x = 0; x < width; ++x, src += 3, dest += 4) {
    const std::uint32_t pixel = src[0] | (std::uint32_t(src[1]) << 8) | (std::uint32_t(src[2]) << 16) | 0xFF000000u;
    std::memcpy(dest, &pixel, 4);
  }
}

void NarrowRow32To24Plain(const std::uint8_t* src, std::uint8_t* dest, int width)
{
  for (int x = 0; x < width; ++x, src += 4, dest += 3) {
    dest[0] = src[0];
    dest[1] = src[1];
    dest[2] = src[2];
  }
}

#if defined(__x86_64__)

// Byte means rounded down, (a & b) + ((a ^ b) >> 1): the 16-bit shift lets one byte's low bit into its
// neighbour's top bit, which the mask clears.
__attribute__((target("ssse3"))) inline __m128i Mean(__m128i a, __m128i b)
{
  return _mm_add_epi8(_mm_and_si128(a, b), _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F)));
}

// 16 pixels a step: 48 bytes in three registers become 64 bytes in four. Each output register takes
// 12 consecutive input bytes, lined up with alignr, then spread to 4-byte pixels with one shuffle. With
// Means, the input is the byte means of two rows.
template <bool Means>
__attribute__((target("ssse3"))) int WidenRow24To32Shuffle(const std::uint8_t* src, const std::uint8_t* other,
                                                           std::uint8_t* dest, int width)
{
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 48, other += Means ? 48 : 0, dest += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    if constexpr (Means) {
      a = Mean(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other)));
      b = Mean(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + 16)));
      c = Mean(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + 32)));
    }
    const __m128i p0 = _mm_shuffle_epi8(a, spread);
    const __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread);
    const __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread);
    const __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_or_si128(p0, opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16), _mm_or_si128(p1, opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 32), _mm_or_si128(p2, opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 48), _mm_or_si128(p3, opaque));
  }
  return x;
}

// The reverse: four registers of 4-byte pixels packed to 12 bytes each, then joined into three.
__attribute__((target("ssse3"))) int NarrowRow32To24Shuffle(const std::uint8_t* src, std::uint8_t* dest, int width)
{
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 64, dest += 48) {
    const __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
    const __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
    const __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
    const __m128i p3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
    // Bytes 0-11 of p0, then 12 of p1, 12 of p2 and 12 of p3.
    const __m128i a = _mm_or_si128(p0, _mm_slli_si128(p1, 12));
    const __m128i b = _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8));
    const __m128i c = _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 32), c);
  }
  return x;
}

#endif

}  // namespace

namespace {
// The number of TPlainRowLoopsOverride scopes alive.
std::atomic<int> gPlainRowLoops{0};
}  // namespace

TPlainRowLoopsOverride::TPlainRowLoopsOverride()
{
  gPlainRowLoops.fetch_add(1);
}

TPlainRowLoopsOverride::~TPlainRowLoopsOverride()
{
  gPlainRowLoops.fetch_sub(1);
}

bool HasByteShuffles()
{
  if (gPlainRowLoops.load(std::memory_order_relaxed) > 0)
    return false;
#if defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
#else
  return false;
#endif
}

void MakeRowOpaque(std::uint8_t* row, int width)
{
  for (int x = 0; x < width; ++x)
    row[4 * std::size_t(x) + 3] = 255;
}

void WidenRow24To32(const std::uint8_t* src, std::uint8_t* dest, int width)
{
  int x = 0;
#if defined(__x86_64__)
  if (HasByteShuffles())
    x = WidenRow24To32Shuffle<false>(src, src, dest, width);
#endif
  WidenRow24To32Plain(src + 3 * std::size_t(x), dest + 4 * std::size_t(x), width - x);
}

void MeanRows24To32(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dest, int width)
{
  int x = 0;
#if defined(__x86_64__)
  if (HasByteShuffles())
    x = WidenRow24To32Shuffle<true>(a, b, dest, width);
#endif
  for (; x < width; ++x) {
    const std::size_t i = 3 * std::size_t(x);
    const std::uint32_t pixel = std::uint32_t((a[i] + b[i]) >> 1) | (std::uint32_t((a[i + 1] + b[i + 1]) >> 1) << 8) |
                                (std::uint32_t((a[i + 2] + b[i + 2]) >> 1) << 16) | 0xFF000000u;
    std::memcpy(dest + 4 * std::size_t(x), &pixel, 4);
  }
}

void NarrowRow32To24(const std::uint8_t* src, std::uint8_t* dest, int width)
{
  int x = 0;
#if defined(__x86_64__)
  if (HasByteShuffles())
    x = NarrowRow32To24Shuffle(src, dest, width);
#endif
  NarrowRow32To24Plain(src + 4 * std::size_t(x), dest + 3 * std::size_t(x), width - x);
}
