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
int PixelBytes(const TBitmap& bitmap) { return bitmap.GetBitsPerPixel() / 8; }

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

TBitmap* TTurboImage::BeginEffect(const char* kind, bool precondition, TPixelFormat& remembered)
{
  FKind = kind;
  Amend();
  // 1- and 4-bit pictures and pictures without a bitmap are left alone.
  if (!precondition || GetBitCount() < 8)
    return nullptr;
  TBitmap& bitmap = Picture().Bitmap();
  remembered = bitmap.GetPixelFormat();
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
  return &bitmap;
}

void TTurboImage::EndEffect(TBitmap& bitmap, TPixelFormat remembered)
{
  // 8-bit pictures return through the platform's conversion with their own palette; 15- and 16-bit
  // ones stay at 24 bits; 32-bit ones are there already and report the change of their return.
  if (remembered == pf8bit)
    bitmap.SetPixelFormat(remembered);
  else if (remembered == pf32bit)
    bitmap.Changed(&bitmap);
  Invalidate();
  Amended();
}

void TTurboImage::GrayScale()
{
  TPixelFormat remembered = pf24bit;
  TBitmap* bitmap = BeginEffect("GrayScale", true, remembered);
  if (bitmap == nullptr)
    return;
  EffectKernels::GrayScaleRows(WritableRows(*bitmap), bitmap->GetWidth(), PixelBytes(*bitmap));
  EndEffect(*bitmap, remembered);
}

void TTurboImage::Sepia()
{
  TPixelFormat remembered = pf24bit;
  TBitmap* bitmap = BeginEffect("Sepia", true, remembered);
  if (bitmap == nullptr)
    return;
  EffectKernels::SepiaRows(WritableRows(*bitmap), bitmap->GetWidth(), PixelBytes(*bitmap));
  EndEffect(*bitmap, remembered);
}

void TTurboImage::Negative()
{
  TPixelFormat remembered = pf24bit;
  TBitmap* bitmap = BeginEffect("Negative", true, remembered);
  if (bitmap == nullptr)
    return;
  EffectKernels::NegativeRows(WritableRows(*bitmap), bitmap->GetWidth(), PixelBytes(*bitmap));
  EndEffect(*bitmap, remembered);
}

void TTurboImage::Blur()
{
  TPixelFormat remembered = pf24bit;
  TBitmap* source = BeginEffect("Blur", true, remembered);
  if (source == nullptr)
    return;
  // Every mean comes from unblurred pixels. The rows are blurred in the picture's own (unshared)
  // memory, then a new bitmap takes those pixels and the picture takes a copy of it: the same result as
  // blurring into a new bitmap, without a second picture-sized allocation whose pages the system
  // would have to clear.
  EffectKernels::BlurRows(WritableRows(*source), source->GetWidth(), PixelBytes(*source));
  auto blurred = std::make_unique<TBitmap>();
  blurred->SetImage(source->GetImage(), bmDIB);
  if (remembered == pf8bit)
    blurred->SetPixelFormat(remembered);
  Picture().SetGraphic(blurred.get());
  Invalidate();
  Amended();
}

void TTurboImage::Mosaic(int size)
{
  TPixelFormat remembered = pf24bit;
  TBitmap* bitmap = BeginEffect("Mosaic", size >= 2 && size <= 50, remembered);
  if (bitmap == nullptr)
    return;
  EffectKernels::MosaicRows(WritableRows(*bitmap), bitmap->GetWidth(), size, PixelBytes(*bitmap));
  EndEffect(*bitmap, remembered);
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
  EffectKernels::MirrorRows(WritableRows(source), std::size_t(source.GetRowStride()), source.GetWidth(), bits);
  auto mirrored = std::make_unique<TBitmap>();
  mirrored->SetImage(source.GetImage(), bmDIB);
  Picture().SetGraphic(mirrored.get());
  Invalidate();
  Amended();
}
