// Fuzz target of the PNG decoder: any input either loads or raises one of our exceptions.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/SyPNG.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TReadOnlyMemoryStream stream(std::span<const std::uint8_t>(data, size));
  TSyPNG png;
  try {
    png.LoadFromStream(stream);
    // The conversion the program runs right after loading.
    TBitmap bitmap;
    bitmap.Assign(&png);
  } catch (const Exception&) {
  }
  return 0;
}
