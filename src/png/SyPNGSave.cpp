// Saving a TSyPNG: the whole image or a rectangle of it through the PNG encoder, with progress reports.

#include "png/dib/DIBTexts.h"
#include "png/PNGTexts.h"
#include "png/PNGWriter.h"
#include "png/SyPNG.h"

void TSyPNG::SaveToStream(TStream& stream)
{
  CheckImage("SaveToStream");
  SaveImage(stream, 0, 0, 0, 0);
}

void TSyPNG::RectSaveToStream(TStream& stream, int x, int y, int width, int height)
{
  CheckImage("RectSaveToStream");
  if (width != 0 && height != 0) {
    // A negative width or height is refused too: it would name no pixels at all.
    const std::int64_t right = std::int64_t(x) + width;
    const std::int64_t bottom = std::int64_t(y) + height;
    if (x < 0 || y < 0 || width < 0 || height < 0 || right > GetWidth() || bottom > GetHeight())
      throw EGLDCustomDIB(DIBText::SRectSaveToStreamParam);
  }
  SaveImage(stream, x, y, width, height);
}

void TSyPNG::SaveImage(TStream& stream, int x, int y, int width, int height)
{
  const auto report = [this](TProgressStage stage, int percent) {
    Progress(this, stage, std::uint8_t(percent), false, TRect{}, PNGText::SProgressSaving);
  };
  report(psStarting, 0);
  try {
    PNGSave(stream, *this, FInternalDIB->GetImageInfo(), x, y, width, height, &FSaveParam,
            [&](int percent) { report(psRunning, percent); });
  } catch (...) {
    try {
      report(psEnding, 0);
    } catch (...) {
      // The save's own error is the one that passes on.
    }
    throw;
  }
  report(psEnding, 100);
}
