// Unit-wide settings, unit start and the stream helpers shared by the reader and the writer.

#include <cstring>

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

void ReadCheck(TStream& stream, void* buffer, std::int64_t n)
{
  if (stream.Read(buffer, n) < n)
    RaiseGIFError(GIFText::sOutOfData);
}

std::uint8_t ReadByte(TStream& stream)
{
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1)
    return 0;
  return b;
}

void ReadStrings(TStream& stream, std::vector<std::string>& list)
{
  list.clear();
  std::uint8_t size = 0;
  if (stream.Read(&size, 1) != 1)
    return;
  char buffer[256];
  while (size != 0) {
    ReadCheck(stream, buffer, size);
    list.emplace_back(buffer, ::strnlen(buffer, size));
    if (stream.Read(&size, 1) != 1)
      break;
  }
}

int BitsForColorCount(int n)
{
  if (n <= 0)
    return 0;
  int bits = 1;
  while ((1 << bits) < n)
    ++bits;
  return bits;
}
