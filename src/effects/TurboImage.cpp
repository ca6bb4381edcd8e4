#include "effects/TurboImage.h"

#include <memory>

#include "effects/EffectKernels.h"

namespace {

// Row addresses of a bitmap, collected once, so the effects address pixels without a call per pixel.
EffectKernels::TRows WritableRows(TBitmap& bitmap)
{
  EffectKernels::TRows rows(std::size_t(bitmap.GetHeight()));
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    rows[std::size_t(y)] = bitmap.ScanLine(y);
  return rows;
}

// 4 for the 32-bit pictures the effects work on directly, else 3 (they were brought to 24 bits).
int PixelBytes(const TBitmap& bitmap)
{
  return bitmap.GetBitsPerPixel() / 8;
}

}  // namespace

TTurboImage::TTurboImage() = default;
TTurboImage::~TTurboImage() = default;

void TTurboImage::Amend()
{
  if (OnAmend)
    OnAmend(this, FKind);
}

void TTurboImage::Amended()
{
  if (OnAmended)
    OnAmended(this, FKind);
}

TPictureType TTurboImage::GetPictureType() const
{
  const TGraphic* graphic = Picture().GetGraphic();
  if (graphic == nullptr)
    return picNil;
  if (dynamic_cast<const TBitmap*>(graphic) != nullptr)
    return picBitmap;
  return picUnknown;
}

void TTurboImage::SetPictureType(TPictureType value)
{
  if (value == GetPictureType())
    return;
  switch (value) {
  case picNil: Picture().SetGraphic(nullptr); break;
  case picBitmap: {
    // Converted into a local bitmap first, so a graphic that cannot become a bitmap stays as it was.
    TBitmap bitmap;
    if (TGraphic* graphic = Picture().GetGraphic())
      bitmap.Assign(graphic);
    Picture().SetGraphic(&bitmap);
    break;
  }
  // No metafile graphics exist here to convert into; icons and unknown classes are not targets.
  case picMetafile:
  case picIcon:
  case picUnknown: break;
  }
}

int TTurboImage::GetBitCount()
{
  auto* bitmap = dynamic_cast<TBitmap*>(Picture().GetGraphic());
  if (bitmap == nullptr)
    return 0;
  bitmap->SetHandleType(bmDIB);
  return bitmap->GetBitsPerPixel();
}

void TTurboImage::WithProgress(int rows, const std::function<void(TRowProgress* progress)>& work)
{
  if (!OnEffectProgress) {
    work(nullptr);
    return;
  }
  TRowProgress progress(rows, [this](int done, int total) { OnEffectProgress(this, done, total); });
  work(&progress);
  // The rows the pool's threads did last are reported here, on this thread.
  progress.Finish();
}

void TTurboImage::ApplyEffect(const char* kind, bool precondition, bool intoNewBitmap, const TRowWork& work)
{
  FKind = kind;
  Amend();
  // 1- and 4-bit pictures and pictures without a bitmap are left alone.
  if (!precondition || GetBitCount() < 8)
    return;
  TBitmap& bitmap = Picture().Bitmap();
  TPixelFormat remembered = bitmap.GetPixelFormat();
  if (remembered == pfDevice || remembered == pfCustom) {
    // These have no depth to return to: the picture stays at 24 bits.
    bitmap.SetPixelFormat(pf24bit);
    remembered = bitmap.GetPixelFormat();
  }
  if (remembered == pf32bit) {
    // The kernels work on the 32-bit rows themselves, as on their 24-bit copy widened back. The
    // picture still reports the change its trip to 24 bits would have made, so observers see the same
    // events at every depth.
    bitmap.Changed(&bitmap);
  } else if (remembered != pf24bit) {
    bitmap.SetPixelFormat(pf24bit);
  }
  WithProgress(bitmap.GetHeight(), [&](TRowProgress* progress) {
    work(WritableRows(bitmap), bitmap.GetWidth(), PixelBytes(bitmap), progress);
  });
  if (intoNewBitmap) {
    // The rows were worked in the picture's own (unshared) memory; a new bitmap takes those pixels and
    // the picture takes a copy of it: the same result as working into a new bitmap, without a second
    // picture-sized allocation whose pages the system would have to clear. The new bitmap returns to 8
    // bits; at 32 bits it is there already, and the picture reports taking it.
    auto result = std::make_unique<TBitmap>();
    result->SetImage(bitmap.GetImage(), bmDIB);
    if (remembered == pf8bit)
      result->SetPixelFormat(remembered);
    Picture().SetGraphic(result.get());
  } else if (remembered == pf8bit) {
    // 8-bit pictures return through the platform's conversion with their own palette; 15- and 16-bit
    // ones stay at 24 bits.
    bitmap.SetPixelFormat(remembered);
  } else if (remembered == pf32bit) {
    // There already: only the change of the return is reported.
    bitmap.Changed(&bitmap);
  }
  Invalidate();
  Amended();
}

void TTurboImage::GrayScale()
{
  ApplyEffect("GrayScale", true, false, EffectKernels::GrayScaleRows);
}

void TTurboImage::Sepia()
{
  ApplyEffect("Sepia", true, false, EffectKernels::SepiaRows);
}

void TTurboImage::Negative()
{
  ApplyEffect("Negative", true, false, EffectKernels::NegativeRows);
}

// Every mean comes from unblurred pixels, blurred in place; the picture then takes a new bitmap.
void TTurboImage::Blur()
{
  ApplyEffect("Blur", true, true, EffectKernels::BlurRows);
}

void TTurboImage::Mosaic(int size)
{
  ApplyEffect("Mosaic", size >= 2 && size <= 50, false,
              [size](const EffectKernels::TRows& rows, int width, int pixelBytes, TRowProgress* progress) {
                EffectKernels::MosaicRows(rows, width, size, pixelBytes, progress);
              });
}

void TTurboImage::Reverse()
{
  FKind = "Reverse";
  Amend();
  if (GetPictureType() != picBitmap)
    return;
  TBitmap& source = Picture().Bitmap();
  source.SetHandleType(bmDIB);
  if (source.GetPixelFormat() == pfDevice || source.GetPixelFormat() == pfCustom)
    source.SetPixelFormat(pf24bit);
  const int bits = GetBitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return;
  // Pixel values move unchanged and the palette stays, so a paletted picture keeps its colours; 15- and
  // 16-bit pixels move as 16-bit units whatever their colour layout. The rows are mirrored in the
  // picture's own (unshared) memory, then a new bitmap takes those pixels and the picture takes a copy
  // of it: the same result as mirroring into a new bitmap, without a second picture-sized allocation.
  WithProgress(source.GetHeight(), [&](TRowProgress* progress) {
    EffectKernels::MirrorRows(WritableRows(source), std::size_t(source.GetRowStride()), source.GetWidth(), bits,
                              progress);
  });
  auto mirrored = std::make_unique<TBitmap>();
  mirrored->SetImage(source.GetImage(), bmDIB);
  Picture().SetGraphic(mirrored.get());
  Invalidate();
  Amended();
}
