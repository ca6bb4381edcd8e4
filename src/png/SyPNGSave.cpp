// Placeholder until the encoder is written.
#include "PNGTexts.h"
#include "SyPNG.h"

void TSyPNG::SaveToStream(TStream&)
{
  throw EGSVPNG("PNG SaveStream: not built yet");
}

void TSyPNG::RectSaveToStream(TStream&, int, int, int, int)
{
  throw EGSVPNG("PNG SaveStream: not built yet");
}
