// Optimising the object tree (cropping, merging, clean-up). Placeholder bodies until the optimiser lands.

#include "GIFImage.h"

void TGIFImage::Optimize(TGIFOptimizeOptions, TColorReduction, TDitherMode, int) {}

void TGIFSubImage::Crop() {}

void TGIFSubImage::Merge(TGIFSubImage*) {}
