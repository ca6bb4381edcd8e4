#pragma once
// The PNG encoder: writes the image of a container, or a rectangle of it, as one PNG file.

#include "dib/GLDDIB.h"
#include "platform/Streams.h"
#include "png/PNGCommon.h"

// Writes info (the image of owner) to the stream. A width or height of 0 writes the whole image.
// owner supplies the background and transparent colours and the text; param may be nullptr (all 0).
// Raises EGSVPNG, or the platform's stream and memory errors.
void PNGSave(TStream& stream, const TGLDCustomDIB& owner, const TGLDImageInfo& info, int x, int y, int width,
             int height, const TGLDSavePNGParam* param);
