#pragma once
// The unit's settings (their names are part of the unit's interface). Its start and end are the image's.

#include <cstdint>

#include "gif/GIFTypes.h"

extern TGIFDrawOptions GIFImageDefaultDrawOptions;
extern TColorReduction GIFImageDefaultColorReduction;
extern int GIFImageDefaultColorReductionBits;
extern TDitherMode GIFImageDefaultDitherMode;
extern TGIFCompression GIFImageDefaultCompression;
extern TThreadPriority GIFImageDefaultThreadPriority;
extern int GIFImageDefaultAnimationSpeed;
extern bool DoAutoDither;
extern bool PaletteDevice;
extern bool GIFImageRenderOnLoad;
extern bool GIFImageOptimizeOnStream;
extern const TGIFVersionRec GIFVersions[3];  // indexed by gv87a, gv89a (gvUnknown has no text)
extern int GIFDelayExp;
extern int GIFDefaultDelay;
extern int GIFMinimumDelay;
extern int GIFMaximumDelay;
extern unsigned CF_GIF;
// The memory that the frames of one file may hold together when it is loaded (1 GiB): their pixel indices and
// their own objects. Each frame is also bound by the platform's picture limit on its own; this bounds a file
// of many large frames and one of very many small ones.
inline constexpr std::int64_t GIFMaximumLoadBytes = std::int64_t(1) << 30;
