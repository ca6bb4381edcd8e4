// From bitmap to GIF: assigning pictures to frames and images, and colour table optimisation.
// Placeholder bodies until the import lands.

#include "GIFImage.h"

void TGIFSubImage::Assign(TPersistent* source)
{
  if (source == this)
    return;
  if (source == nullptr) {
    Clear();
    return;
  }
  TGIFItem::Assign(source);
}

void TGIFImage::Assign(TPersistent* source)
{
  if (source == this)
    return;
  if (source == nullptr) {
    Clear();
    return;
  }
  TGraphic::Assign(source);
}

void TGIFImage::OptimizeColorMap() {}

bool TGIFColorMap::DoOptimize()
{
  return false;
}

void TGIFGlobalColorMap::BuildHistogram(TColorMapHistogram& histogram)
{
  histogram = TColorMapHistogram{};
}

void TGIFGlobalColorMap::MapImages(const TColorMapReduction&) {}

bool TGIFGlobalColorMap::Optimize()
{
  return false;
}

void TGIFLocalColorMap::BuildHistogram(TColorMapHistogram& histogram)
{
  histogram = TColorMapHistogram{};
}

void TGIFLocalColorMap::MapImages(const TColorMapReduction&) {}

bool TGIFLocalColorMap::Optimize()
{
  return false;
}
