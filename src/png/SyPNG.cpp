#include "png/SyPNG.h"

#include <memory>

#include "platform/Picture.h"
#include "png/PNGReader.h"
#include "png/PNGTexts.h"

void TSyPNG::SetFilter(int value)
{
  if (value < 0 || value > 5)
    throw ESyPNG(PNGText::SErrorFilterType);
  FSaveParam.Filter = value;
}

void TSyPNG::SetCompressionLevel(int value)
{
  if (value < 0 || value > 2)
    throw ESyPNG(PNGText::SErrorCompressionLevel);
  FSaveParam.CompressionLevel = value;
}

void TSyPNG::LoadFromStream(TStream& stream)
{
  // A starting report, running reports as the rows are decoded, and an ending one whatever happens:
  // 100 after a load, 0 after a failure. All on this thread.
  const std::string text = PNGText::SProgressLoading;
  try {
    Progress(this, psStarting, 0, false, TRect{}, text);
    // Decoded into records of its own and adopted only when complete: a failed load changes nothing.
    TGLDPNGResult result =
        PNGLoad(stream, [&](int percent) { Progress(this, psRunning, std::uint8_t(percent), false, TRect{}, text); });
    std::shared_ptr<TGLDCustomInternalDIB> internalDIB = CreateInternalDIB();
    internalDIB->NewImage(result.Info);
    result.LoadInfo.FormatCode = 13;
    AdoptImage(std::move(internalDIB), std::move(result.LoadInfo));
  } catch (...) {
    try {
      Progress(this, psEnding, 0, false, TRect{}, text);
    } catch (...) {
      // The load's own error is the one that passes on.
    }
    throw;
  }
  Progress(this, psEnding, 100, false, TRect{}, text);
}

namespace {
bool SyPNGRegistered = false;
}  // namespace

void InitializeSyPNGUnit()
{
  if (SyPNGRegistered)
    return;
  SyPNGRegistered = true;
  TPicture::RegisterFileFormat("PNG", PNGText::SPNGDescription, "TSyPNG", [] { return std::make_unique<TSyPNG>(); });
  // Clipboard format 8, the device-independent bitmap.
  TPicture::RegisterClipboardFormat(8, "TSyPNG", [] { return std::make_unique<TSyPNG>(); });
}

void FinalizeSyPNGUnit()
{
  if (!SyPNGRegistered)
    return;
  SyPNGRegistered = false;
  TPicture::UnregisterGraphicClass("TSyPNG");
}
