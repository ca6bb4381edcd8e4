// Placeholder: taking a picture from a platform bitmap is written with the encoder.
#include "DIBTexts.h"
#include "GLDDIB.h"

void TGLDCustomDIB::AssignFromBitmap(TBitmap&)
{
  throw EGLDCustomDIB("Assign: bitmap import not built yet");
}
