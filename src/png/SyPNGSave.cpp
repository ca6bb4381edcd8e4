// Saving a TSyPNG: the whole image or a rectangle of it through the PNG encoder.

#include "dib/DIBTexts.h"
#include "png/PNGWriter.h"
#include "png/SyPNG.h"

void TSyPNG::SaveToStream(TStream& stream)
{
  CheckImage("SaveToStream");
  PNGSave(stream, *this, FInternalDIB->GetImageInfo(), 0, 0, 0, 0, &FSaveParam);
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
  PNGSave(stream, *this, FInternalDIB->GetImageInfo(), x, y, width, height, &FSaveParam);
}
