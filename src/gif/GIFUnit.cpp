// Unit-wide settings.

#include <cstring>

#include "gif/GIFUnit.h"


// Sets bits 0 to 3, 7, 9 and 10, which makes 0x068F. Bits above 7 are why the set is stored in 16
// bits.
TGIFDrawOptions GIFImageDefaultDrawOptions{goAsync,       goTransparent, goAnimate,   goLoop,
                                           goClearOnLoop, goDither,      goAutoDither};
TColorReduction GIFImageDefaultColorReduction = rmNetscape;
int GIFImageDefaultColorReductionBits = 8;
TDitherMode GIFImageDefaultDitherMode = dmNearest;
TGIFCompression GIFImageDefaultCompression = gcLZW;
TThreadPriority GIFImageDefaultThreadPriority = tpNormal;
int GIFImageDefaultAnimationSpeed = 100;
bool DoAutoDither = false;
bool PaletteDevice = false;
bool GIFImageRenderOnLoad = false;
bool GIFImageOptimizeOnStream = false;
// Ordered like TGIFVersion, so gvUnknown (0) meets the blank entry and gv89a (2) meets 89a. The
// texts have no terminating zero.
const TGIFVersionRec GIFVersions[3] = {{}, {{'8', '7', 'a'}}, {{'8', '9', 'a'}}};
int GIFDelayExp = 12;
int GIFDefaultDelay = 10;
int GIFMinimumDelay = 3;
int GIFMaximumDelay = 1000;
unsigned CF_GIF = 0;
