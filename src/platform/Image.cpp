/*
 * Ties a picture to the control's bounds and repaint hook. Picture changes arrive in
 * PictureChanged, which may resize the control before it asks for a repaint.
 */
#include "platform/Image.h"

#include "platform/Bitmap.h"

TImage::TImage()
{
  FPicture.OnChange = [this](TObject* sender) { PictureChanged(sender); };
}

TImage::~TImage()
{
  // The handler captures this, and FPicture is destroyed only after this body, so it is unhooked
  // first.
  FPicture.OnChange = nullptr;
}

TCanvas& TImage::Canvas()
{
  if (FPicture.GetGraphic() == nullptr) {
    TBitmap& bitmap = FPicture.Bitmap();
    bitmap.SetSize(FWidth, FHeight);
    return bitmap.Canvas();
  }
  return FPicture.Bitmap().Canvas();
}

void TImage::SetAutoSize(bool value)
{
  FAutoSize = value;
  PictureChanged(this);
}

void TImage::SetCenter(bool value)
{
  FCenter = value;
  Invalidate();
}

void TImage::SetStretch(bool value)
{
  FStretch = value;
  Invalidate();
}

void TImage::SetBounds(int left, int top, int width, int height)
{
  Left = left;
  Top = top;
  FWidth = width;
  FHeight = height;
  Invalidate();
}

TRect TImage::DestRect() const
{
  const int w = FPicture.GetWidth(), h = FPicture.GetHeight();
  if (FStretch)
    return TRect{0, 0, FWidth, FHeight};
  if (FCenter) {
    // A larger picture overhangs evenly: width 205 in a control of 105 gives left -50 and right
    // 155.
    const int left = (FWidth - w) / 2, top = (FHeight - h) / 2;
    return TRect{left, top, left + w, top + h};
  }
  return TRect{0, 0, w, h};
}

void TImage::Invalidate()
{
  if (OnRepaint)
    OnRepaint();
}

void TImage::PictureChanged(TObject*)
{
  // An empty picture keeps the control's size, and an equal size skips OnResize.
  if (FAutoSize && FPicture.GetWidth() > 0 && FPicture.GetHeight() > 0 &&
      (FPicture.GetWidth() != FWidth || FPicture.GetHeight() != FHeight)) {
    FWidth = FPicture.GetWidth();
    FHeight = FPicture.GetHeight();
    if (OnResize)
      OnResize();
  }
  Invalidate();
}
