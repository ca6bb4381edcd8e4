#pragma once
// The PNG decoder: one file from a stream into a new image record plus what the graphic keeps about it.

#include <cstddef>
#include <functional>

#include "png/dib/GLDDIB.h"
#include "platform/Streams.h"

struct TGLDPNGResult {
  TGLDImageInfo Info;  // owns the pixel memory; adopt it with NewImage
  TGLDLoadInfo LoadInfo;
};

// Told the share of the image data decoded so far, in percent (1 to 100, rising, each value once), on
// the thread that called PNGLoad.
using TPNGRowProgress = std::function<void(int percent)>;

// Reads one PNG file from the stream's position and leaves the stream behind IEND. Raises EGLDPNG (or the
// platform's stream, size and memory errors) on every failure; nothing outside the result is changed.
TGLDPNGResult PNGLoad(TStream& stream, const TPNGRowProgress& onRows = {});
// Reads and checks every chunk as PNGLoad does, but skips the image data without inflating it: the
// result's Info holds only the width, height, bit count and palette length the image would get (no
// memory), its LoadInfo everything a load records. A file whose image data is damaged is not noticed.
TGLDPNGResult PNGLoadHeader(TStream& stream);

// While a scope lives, the image data is read ahead and inflated at once only while the compressed and the
// inflated data together stay within `bytes` (0: never), instead of the share of the picture the decoder
// allows itself; so tests compare the streaming inflate with it on small files. Scopes nest; one at a time.
class TPNGInflateAtOnceLimit {
public:
  explicit TPNGInflateAtOnceLimit(std::size_t bytes);
  ~TPNGInflateAtOnceLimit();
  TPNGInflateAtOnceLimit(const TPNGInflateAtOnceLimit&) = delete;
  TPNGInflateAtOnceLimit& operator=(const TPNGInflateAtOnceLimit&) = delete;

private:
  std::size_t FPrevious = 0;
  bool FHadPrevious = false;
};
