// Unit-wide settings and unit start.

#include <cstring>

#include "gif/GIFUnit.h"

#include "gif/GIFImage.h"
#include "platform/Picture.h"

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
const TGIFVersionRec GIFVersions[3] = {{}, {{'8', '7', 'a'}}, {{'8', '9', 'a'}}};
int GIFDelayExp = 12;
int GIFDefaultDelay = 10;
int GIFMinimumDelay = 3;
int GIFMaximumDelay = 1000;
unsigned CF_GIF = 0;

namespace {
// The id the clipboard format "GIF Image" gets; the program never uses the clipboard.
constexpr unsigned kClipboardFormatGIF = 0xC000 + 0x47;
}  // namespace

void InitializeGIFUnit()
{
  auto create = []() -> std::unique_ptr<TGraphic> { return std::make_unique<TGIFImage>(); };
  TPicture::RegisterFileFormat("GIF", GIFText::sGIFImageFile, "TGIFImage", create);
  CF_GIF = kClipboardFormatGIF;
  TPicture::RegisterClipboardFormat(CF_GIF, "TGIFImage", create);
  // There is no screen to ask: the program never draws on a palette device.
  PaletteDevice = false;
  DoAutoDither = PaletteDevice;
  ExtensionRegistry();
  AppExtensionRegistry();
}

void FinalizeGIFUnit()
{
  TPicture::UnregisterGraphicClass("TGIFImage");
}

void Register()
{
  GIFImageDefaultDrawOptions.Exclude(goLoop);
}
