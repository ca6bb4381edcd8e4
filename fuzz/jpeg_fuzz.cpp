// Fuzz target of the JPEG reader: LoadFromStream checks the header, assigning to a bitmap decodes.
// Any bytes either decode or raise one of our exceptions.
#include <cstdint>
#include <span>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  try {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(data, size));
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    // Headers may claim pictures up to the platform's limit, which is legitimate but would only
    // measure the fuzzer's memory cap.
    if (std::int64_t(jpeg.GetWidth()) * jpeg.GetHeight() > (std::int64_t(1) << 22))
      return 0;
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    (void)bitmap.Canvas().GetPixel(0, 0);
  } catch (const Exception&) {
  }
  return 0;
}
