#pragma once
// The PNG encoder: writes the image of a container, or a rectangle of it, as one PNG file.

#include <functional>

#include "png/dib/GLDDIB.h"
#include "platform/Streams.h"
#include "png/PNGCommon.h"

// Running progress of a save, in percent: called on the calling thread, only when the percentage rises.
using TPNGSaveProgress = std::function<void(int percent)>;

// Writes info (the image of owner) to the stream. A width or height of 0 writes the whole image.
// owner supplies the background and transparent colours and the text; param may be nullptr (all 0).
// The file is written as it is made: the image data follows the other chunks as its parts are deflated.
// Raises EGSVPNG, or the platform's stream and memory errors.
void PNGSave(TStream& stream, const TGLDCustomDIB& owner, const TGLDImageInfo& info, int x, int y, int width,
             int height, const TGLDSavePNGParam* param, const TPNGSaveProgress& onProgress = {});
