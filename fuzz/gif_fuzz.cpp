// Fuzz target of the GIF reader: any bytes either load or raise one of our exceptions, and a GIF that
// loads is assigned to a bitmap (the first frame on the logical screen) and every frame is rendered.
// Pictures above 4 Mpixels are loaded but not rendered, to keep each run short.
#include <cstdint>
#include <span>

#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  constexpr std::int64_t kRenderLimit = std::int64_t(1) << 22;
  try {
    TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(data, size));
    TGIFImage image;
    image.LoadFromStream(stream);
    if (std::int64_t(image.GetWidth()) * image.GetHeight() > kRenderLimit)
      return 0;
    TBitmap bitmap;
    bitmap.Assign(&image);
    // An image with frames and a screen with an area gives a bitmap of the screen size.
    if (!image.GetEmpty() && image.GetWidth() > 0 && image.GetHeight() > 0 &&
        (bitmap.GetWidth() != image.GetWidth() || bitmap.GetHeight() != image.GetHeight()))
      __builtin_trap();
    for (int i = 0; i < image.GetImages().GetCount(); ++i) {
      TGIFSubImage* frame = image.GetImages().GetImage(i);
      if (std::int64_t(frame->GetWidth()) * frame->GetHeight() <= kRenderLimit)
        frame->HasMask();
    }
  } catch (const Exception&) {
  }
  return 0;
}
