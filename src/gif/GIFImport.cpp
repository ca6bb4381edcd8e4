// From picture to GIF: assigning images, frames, bitmaps and other graphics, the bitmap importers, mask
// transparency, and the colour table optimisation (sort by usage, drop unused entries).

#include <algorithm>
#include <array>
#include <span>

#include "gif/GIFImport.h"

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "gif/reduce/GIFReduce.h"
#include "platform/PackedRows.h"
#include "platform/Picture.h"

namespace {

// Progress of an import: start, every 32nd row, and an end on every exit.
class TImportProgress : public TGIFProgress {
public:
  TImportProgress(TGIFImage* image, TObject* sender, int height)
      : TGIFProgress(image, sender, GIFText::sProgressConverting), FHeight(height)
  {
  }
  // Called before each row.
  void Row(int y)
  {
    if (y % 32 == 0)
      Step(std::uint8_t(MulDiv(y, 100, FHeight)));
  }

private:
  int FHeight;
};

}  // namespace

// --- TGIFImage.Assign ----------------------------------------------------------------------------

void TGIFImage::Assign(TPersistent* source)
{
  if (source == this)
    return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (auto* other = dynamic_cast<TGIFImage*>(source)) {
    Clear();
    // The copy reports through the source's handlers; afterwards this image has none.
    OnProgress = other->OnProgress;
    OnWarning = other->OnWarning;
    // Declared before the progress run: the handlers are dropped after its end report, on every exit.
    const TScopeExit dropHandlers([this] {
      OnProgress = nullptr;
      OnWarning = nullptr;
    });
    TGIFProgress progress(this, this, GIFText::sProgressCopying);
    FHeader->Assign(&other->GetHeader());
    FThreadPriority = other->FThreadPriority;
    FPaintBackgroundColor = other->FPaintBackgroundColor;
    FDrawOptions = other->FDrawOptions;
    FColorReduction = other->FColorReduction;
    FDitherMode = other->FDitherMode;
    FForceFrame = other->FForceFrame;
    OnWarning = other->OnWarning;
    OnStartPaint = other->OnStartPaint;
    OnPaint = other->OnPaint;
    OnAfterPaint = other->OnAfterPaint;
    OnLoop = other->OnLoop;
    OnEndPaint = other->OnEndPaint;
    const int count = other->GetImages().GetCount();
    for (int i = 0; i < count; ++i) {
      auto frame = std::make_unique<TGIFSubImage>(this);
      frame->Assign(other->GetImages().GetImage(i));
      Add(std::move(frame));
      progress.Step(std::uint8_t(MulDiv(i + 1, 100, count)));
    }
    FixHeaderWidthHeight();
    progress.Finish();
    return;
  }
  Clear();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->Assign(source);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::Assign(source);
    return;
  }
  Add(std::move(frame));
}


// --- TGIFSubImage.Assign -------------------------------------------------------------------------

void TGIFSubImage::Assign(TPersistent* source)
{
  if (source == this)
    return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (auto* other = dynamic_cast<TGIFSubImage*>(source)) {
    Clear();
    if (!other->GetEmpty()) {
      FDescriptor = other->FDescriptor;
      FTransparent = other->FTransparent;
      NewImage();
      if (FDataSize > 0 && other->FDataSize > 0)
        std::copy_n(other->FData.Data(), std::min(FDataSize, other->FDataSize), FData.Data());
    }
    FLocalColorMap->Assign(other->FLocalColorMap.get());
    if (other->FExtensions->GetCount() > 0) {
      // Written out and read back: the copies are new objects owned by this frame.
      TMemoryStream stream;
      other->FExtensions->SaveToStream(stream);
      // The reader stops at a byte that starts no extension.
      const std::uint8_t trailer = bsTrailer;
      stream.WriteBuffer(&trailer, 1);
      stream.SetPosition(0);
      FExtensions->LoadFromStream(stream, this);
    }
    if (other->FBitmap)
      NewBitmap().Assign(other->FBitmap.get());
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    ImportBitmap(*this, *bitmap);
    return;
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    ImportGraphic(*this, *graphic);
    return;
  }
  if (auto* picture = dynamic_cast<TPicture*>(source)) {
    Assign(picture->GetGraphic());
    return;
  }
  TGIFItem::Assign(source);
}

// --- bitmap import -------------------------------------------------------------------------------

namespace {

void ImportRows8(TDIB& reader, std::uint8_t* pixels, int width, int height, TImportProgress& progress)
{
  for (int y = 0; y < height; ++y) {
    progress.Row(y);
    std::copy_n(reader.ScanRow(y), width, pixels + std::size_t(y) * std::size_t(width));
  }
}

// Rows of 1 or 4 bits per pixel, one index per byte.
void ImportRowsPacked(TDIB& reader, int bits, std::uint8_t* pixels, int width, int height, TImportProgress& progress)
{
  const std::size_t rowBytes = std::size_t((std::int64_t(width) * bits + 7) / 8);
  for (int y = 0; y < height; ++y) {
    progress.Row(y);
    UnpackRow(std::span<const std::uint8_t>(reader.ScanRow(y), rowBytes), bits,
              std::span<std::uint8_t>(pixels + std::size_t(y) * std::size_t(width), std::size_t(width)), width);
  }
}

// Builds the table from the pixels in order of first appearance. The 8 colours added last are kept in a
// small ring searched backwards from the newest, which catches runs and small repeating patterns without
// a table search. Colours are handled with red and blue swapped (blue in the low byte) and put right
// once at the end.
void ImportRows24(TDIB& reader, std::uint8_t* pixels, int width, int height, TGIFColorMap& colorMap,
                  TImportProgress& progress)
{
  struct TSlot {
    TColor Colour = 0;
    int Index = -1;
  };
  std::array<TSlot, 8> cache{};
  int cursor = 0;
  for (int y = 0; y < height; ++y) {
    progress.Row(y);
    const std::uint8_t* p = reader.ScanRow(y);
    std::uint8_t* out = pixels + std::size_t(y) * std::size_t(width);
    for (int x = 0; x < width; ++x, p += 3) {
      const TColor colour = TColor(p[0]) | (TColor(p[1]) << 8) | (TColor(p[2]) << 16);
      int i = cursor;
      int found = -1;
      do {
        if (cache[std::size_t(i)].Index < 0)
          break;
        if (cache[std::size_t(i)].Colour == colour) {
          found = i;
          break;
        }
        i = (i + 7) % 8;
      } while (i != cursor);
      if (found >= 0) {
        out[x] = std::uint8_t(cache[std::size_t(found)].Index);
        cursor = found;
        continue;
      }
      const int index = colorMap.AddUnique(colour);
      out[x] = std::uint8_t(index);
      cursor = (cursor + 1) % 8;
      cache[std::size_t(cursor)] = {colour, index};
    }
  }
  TGIFColor* entries = colorMap.Data();
  for (int i = 0; i < colorMap.GetCount(); ++i)
    std::swap(entries[i].Red, entries[i].Blue);
}

// The pixels that a transparent bitmap's mask marks take a new entry (black) made transparent by a control
// extension; nothing changes when the table has no room or no pixel is marked.
void ApplyMaskTransparency(TGIFSubImage& frame, TBitmap* mask)
{
  if (mask == nullptr)
    return;
  TBitmap copy;
  copy.Assign(mask);
  TGIFLocalColorMap& colorMap = frame.GetColorMap();
  colorMap.Optimize();
  const int count = colorMap.GetCount();
  if (count == 0 || count == 256)
    return;
  const int transparent = colorMap.Add(clBlack);
  bool any = false;
  {
    TDIBReader reader(copy, pf8bit);
    const int width = std::min(frame.GetWidth(), copy.GetWidth());
    const int height = std::min(frame.GetHeight(), copy.GetHeight());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = reader.ScanRow(y);
      std::uint8_t* out = frame.GetData() + std::size_t(y) * std::size_t(frame.GetWidth());
      for (int x = 0; x < width; ++x)
        if (row[x] != 0) {
          out[x] = std::uint8_t(transparent);
          any = true;
        }
    }
  }
  if (!any) {
    colorMap.Delete(transparent);
    return;
  }
  auto gce = std::make_unique<TGIFGraphicControlExtension>(&frame);
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(transparent);
  frame.GetExtensions().Add(std::move(gce));
}

// A graphic that a bitmap does not take by assignment, drawn on a 24-bit bitmap of its size.
void ImportViaDraw(TBitmap& bitmap, TGraphic& graphic)
{
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(graphic.GetWidth(), graphic.GetHeight());
  bitmap.Canvas().Draw(0, 0, &graphic);
}

}  // namespace

void ImportBitmap(TGIFSubImage& frame, TBitmap& bitmap)
{
  frame.Clear();
  // No cached palette: the table changes below must not drop the bitmap being read.
  frame.SetPalette(TPalette());
  if (bitmap.GetEmpty())
    return;
  // A GIF frame's sides are 16-bit numbers.
  if (bitmap.GetWidth() > 0xFFFF || bitmap.GetHeight() > 0xFFFF)
    RaiseGIFError(GIFText::sBadDimension);
  frame.SetWidth(bitmap.GetWidth());
  frame.SetHeight(bitmap.GetHeight());

  TGIFImage* image = frame.GetImage();
  TPixelFormat format = bitmap.GetPixelFormat();
  TBitmap* cached = nullptr;
  if (format == pf1bit || format == pf4bit || format == pf8bit) {
    cached = &frame.NewBitmap();
    cached->Assign(&bitmap);
  } else {
    const TColorReduction reduction = image != nullptr ? image->GetColorReduction() : GIFImageDefaultColorReduction;
    const TDitherMode dither = image != nullptr ? image->GetDitherMode() : GIFImageDefaultDitherMode;
    const int bits = image != nullptr ? image->GetReductionBits() : GIFImageDefaultColorReductionBits;
    frame.FreeBitmap();
    cached = frame.AdoptBitmap(ReduceColors(bitmap, reduction, dither, bits, nullptr));
    format = cached->GetPixelFormat();
  }

  frame.NewImage();
  const int width = frame.GetWidth();
  const int height = frame.GetHeight();
  TImportProgress progress(image, &frame, height);
  if (format != pf1bit && format != pf4bit && format != pf8bit)
    format = pf24bit;
  {
    TDIBReader reader(*cached, format);
    std::uint8_t* pixels = frame.GetData();
    TGIFLocalColorMap& colorMap = frame.GetColorMap();
    switch (format) {
    case pf8bit:
      if (cached->GetHandleType() == bmDIB)
        colorMap.ImportDIBColors(*cached);
      else
        colorMap.ImportPalette(cached->GetPalette());
      ImportRows8(reader, pixels, width, height, progress);
      break;
    case pf4bit:
      colorMap.ImportPalette(cached->GetPalette());
      ImportRowsPacked(reader, 4, pixels, width, height, progress);
      break;
    case pf1bit:
      colorMap.ImportPalette(cached->GetPalette());
      ImportRowsPacked(reader, 1, pixels, width, height, progress);
      break;
    default: ImportRows24(reader, pixels, width, height, colorMap, progress); break;
    }
    // A palette shorter than the indices its pixels use: the missing entries are black, as the bitmap
    // shows them, so every index of the frame is in its table.
    if (format != pf24bit)
      for (const int covered = CoveredPaletteCount(*cached->GetImage()); colorMap.GetCount() < covered;)
        colorMap.Add(clBlack);
  }
  if (bitmap.GetTransparent()) {
    std::unique_ptr<TBitmap> mask = bitmap.MaskHandle();
    ApplyMaskTransparency(frame, mask.get());
  }
  progress.Finish();
}

// --- graphic import ------------------------------------------------------------------------------

void ImportGraphic(TGIFSubImage& frame, TGraphic& graphic)
{
  frame.Clear();
  if (graphic.GetEmpty())
    return;
  // This platform has no icons or metafiles: every graphic is first taken by assignment, then drawn.
  TBitmap bitmap;
  try {
    bitmap.Assign(&graphic);
  } catch (const Exception&) {
    TBitmap drawn;
    ImportViaDraw(drawn, graphic);
    bitmap.Assign(&drawn);
  }
  ImportBitmap(frame, bitmap);
}

// --- colour table optimisation -------------------------------------------------------------------

namespace {

// Sorts by usage count, largest first. Equal counts keep whatever order this partitioning leaves, which
// decides the final table order: it is kept exactly as it is.
void SortHistogram(TColorMapHistogram& h, int l, int r)
{
  int i;
  do {
    i = l;
    int j = r;
    const int pivot = h[std::size_t((l + r) / 2)].Count;
    do {
      while (h[std::size_t(i)].Count > pivot)
        ++i;
      while (h[std::size_t(j)].Count < pivot)
        --j;
      if (i <= j) {
        std::swap(h[std::size_t(i)], h[std::size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j)
      SortHistogram(h, l, j);
    l = i;
  } while (i < r);
}

void CountPixels(TColorMapHistogram& histogram, int count, const TGIFSubImage& frame)
{
  const std::uint8_t* p = frame.GetData();
  const int size = frame.GetDataSize();
  if (p == nullptr)
    return;
  for (int k = 0; k < size; ++k) {
    if (p[k] >= count)
      RaiseGIFError(GIFText::sInvalidColor);
    ++histogram[p[k]].Count;
  }
}

void MapFrame(TGIFSubImage& frame, const TColorMapReduction& map)
{
  std::uint8_t* p = frame.GetData();
  const int size = frame.GetDataSize();
  if (p != nullptr)
    for (int k = 0; k < size; ++k)
      p[k] = map[p[k]];
  TGIFGraphicControlExtension* gce = frame.GetGraphicControlExtension();
  if (frame.GetTransparent() && gce != nullptr) {
    std::uint8_t& index = gce->ControlRecord().TransparentColorIndex;
    index = map[index];
  }
}

void ResetHistogram(TColorMapHistogram& histogram, int count)
{
  histogram = TColorMapHistogram{};
  for (int i = 0; i < count; ++i)
    histogram[std::size_t(i)] = {0, i};
}

}  // namespace

bool TGIFColorMap::DoOptimize()
{
  if (FCount <= 1)
    return false;
  FSortFlag = true;
  TColorMapHistogram histogram;
  BuildHistogram(histogram);
  SortHistogram(histogram, 0, FCount - 1);
  bool inOrder = true;
  for (int n = 0; n < FCount && inOrder; ++n)
    inOrder = histogram[std::size_t(n)].Index == n;
  if (inOrder)
    return true;
  TColorMapReduction map{};
  for (int n = 0; n < FCount; ++n)
    map[std::size_t(histogram[std::size_t(n)].Index)] = std::uint8_t(n);
  MapImages(map);
  const std::vector<TGIFColor> old(FEntries.begin(), FEntries.begin() + FCount);
  for (int k = 0; k < FCount; ++k)
    FEntries[map[std::size_t(k)]] = old[std::size_t(k)];
  // Unused entries sorted to the end are dropped.
  for (int n = 0; n < FCount; ++n)
    if (histogram[std::size_t(n)].Count == 0) {
      FCount = n;
      break;
    }
  Changed();
  return true;
}

void TGIFGlobalColorMap::BuildHistogram(TColorMapHistogram& histogram)
{
  ResetHistogram(histogram, FCount);
  TGIFImage* image = FOwnerHeader->GetImage();
  for (int i = 0; i < image->GetImages().GetCount(); ++i) {
    const TGIFSubImage* frame = image->GetImages().GetImage(i);
    if (&frame->GetActiveColorMap() == this)
      CountPixels(histogram, FCount, *frame);
  }
}

void TGIFGlobalColorMap::MapImages(const TColorMapReduction& map)
{
  TGIFImage* image = FOwnerHeader->GetImage();
  for (int i = 0; i < image->GetImages().GetCount(); ++i) {
    TGIFSubImage* frame = image->GetImages().GetImage(i);
    if (&frame->GetActiveColorMap() == this)
      MapFrame(*frame, map);
  }
}

bool TGIFGlobalColorMap::Optimize()
{
  if (FOwnerHeader->GetImage()->GetImages().GetCount() == 0)
    return false;
  return DoOptimize();
}

void TGIFLocalColorMap::BuildHistogram(TColorMapHistogram& histogram)
{
  ResetHistogram(histogram, FCount);
  CountPixels(histogram, FCount, *FOwnerSubImage);
}

void TGIFLocalColorMap::MapImages(const TColorMapReduction& map)
{
  MapFrame(*FOwnerSubImage, map);
}

bool TGIFLocalColorMap::Optimize()
{
  return DoOptimize();
}
