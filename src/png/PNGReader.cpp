#include "PNGReader.h"

#include "PNGTexts.h"

TGLDPNGResult PNGLoad(TStream&)
{
  throw EGLDPNG(PNGText::SNotPNGFormat);
}
