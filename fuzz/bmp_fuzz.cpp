// Fuzz target of the BMP reader: any bytes either load or raise one of our exceptions. A picture that
// loads must also survive a write and read back identical.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  try {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(data, size));
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    const int width = bitmap.GetWidth();
    const int height = bitmap.GetHeight();
    (void)bitmap.Canvas().GetPixel(width - 1, height - 1);
    if (std::int64_t(width) * height > (1 << 22))
      return 0;
    TMemoryStream written;
    bitmap.SaveToStream(written);
    written.SetPosition(0);
    TBitmap again;
    again.LoadFromStream(written);
    if (again.GetWidth() != width || again.GetHeight() != height ||
        again.GetImage()->Format != bitmap.GetImage()->Format)
      std::abort();
    for (int y = 0; y < height; ++y) {
      const std::size_t bytes = (std::size_t(width) * std::size_t(bitmap.GetBitsPerPixel()) + 7) / 8;
      if (std::memcmp(again.ScanLine(y), bitmap.ScanLine(y), bytes) != 0)
        std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
