#include "platform/PixelMemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <utility>

#include "platform/Exceptions.h"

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
}  // namespace

TPixelBuffer::TPixelBuffer(std::size_t size) : FSize(size)
{
  if (size == 0)
    return;
  if (size >= kMapThreshold) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      throw EOutOfMemory(PlatformText::SOutOfMemory);
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);
#endif
    FData = static_cast<std::uint8_t*>(p);
    FMapped = true;
    return;
  }
  FData = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (FData == nullptr)
    throw EOutOfMemory(PlatformText::SOutOfMemory);
}

TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)),
      FMapped(std::exchange(other.FMapped, false))
{
}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept
{
  if (this != &other) {
    Release();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FMapped = std::exchange(other.FMapped, false);
  }
  return *this;
}

TPixelBuffer::~TPixelBuffer()
{
  Release();
}

void TPixelBuffer::Release() noexcept
{
  if (FData == nullptr)
    return;
  if (FMapped)
    ::munmap(FData, FSize);
  else
    std::free(FData);
  FData = nullptr;
  FSize = 0;
}
