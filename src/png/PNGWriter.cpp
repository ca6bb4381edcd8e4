// Placeholder until the encoder is written.
#include "PNGWriter.h"

#include "PNGTexts.h"

void PNGSave(TStream&, const TGLDCustomDIB&, const TGLDImageInfo&, int, int, int, int, const TGLDSavePNGParam*)
{
  throw EGSVPNG("PNG SaveStream: not built yet");
}
