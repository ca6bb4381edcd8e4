// From GIF to bitmap: palette resolution, the rendered frame (an 8-bit palette bitmap with its mask), the
// rendered picture of the image (the first frame on the logical screen) and drawing on a canvas.
// Animation is not built: the program never draws a GIF object animated.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "gif/GIFRender.h"

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/reduce/GIFDither.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "gif/reduce/GIFReduce.h"
#include "platform/PackedRows.h"

namespace {

// Bytes per row of the transparency mask: one bit per pixel, rows padded to 16 bits.
int MaskRowBytes(int width)
{
  return ((width + 15) / 16) * 2;
}

// The transparency mask a render collects while it writes a frame's rows: a bit set wherever a pixel holds
// the transparent index. Nothing is collected when the frame wants no mask.
struct TMaskBits {
  TMaskBits(bool wanted, std::uint8_t transparentIndex, int width, int height)
      : Wanted(wanted), TransparentIndex(transparentIndex), RowBytes(MaskRowBytes(width))
  {
    if (wanted)
      Bits.assign(std::size_t(height) * std::size_t(RowBytes), 0);
  }

  // True, with the pixel's bit set, when pixel x of row y is transparent.
  bool Mark(int y, int x, std::uint8_t index)
  {
    if (!Wanted || index != TransparentIndex)
      return false;
    SetPackedPixel(std::span<std::uint8_t>(Bits.data() + std::size_t(y) * std::size_t(RowBytes), std::size_t(RowBytes)),
                   1, x, 1);
    Any = true;
    return true;
  }

  bool Wanted = false;
  std::uint8_t TransparentIndex = 0;
  int RowBytes = 0;
  std::vector<std::uint8_t> Bits;
  bool Any = false;
};

// Every 32 rows a render reports how far it is.
void ReportRenderedRow(TGIFImage* image, TObject* sender, int y, int height)
{
  if (y % 32 == 0 && image != nullptr)
    image->Progress(sender, psRunning, std::uint8_t(std::int64_t(y) * 100 / height), false, TRect{},
                    GIFText::sProgressRendering);
}

constexpr int kLargeFramePixels = 500000;

// The bitmap a frame is rendered into: a large frame starts at 1 bit per pixel, which keeps the
// intermediate platform bitmap small before the frame's picture is loaded into it. A frame without
// pixels gets only its size and palette.
std::unique_ptr<TBitmap> NewFrameBitmap(int width, int height, const TPalette& palette, bool empty)
{
  auto bitmap = std::make_unique<TBitmap>();
  if (std::int64_t(width) * height > kLargeFramePixels)
    bitmap->SetPixelFormat(pf1bit);
  if (empty) {
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    bitmap->SetPalette(palette);
  }
  return bitmap;
}

// The entry of the palette that is black, or -1.
int BlackEntry(const TPalette& palette)
{
  for (int i = 0; i < palette.Count(); ++i)
    if (palette.ColorOf(i) == clBlack)
      return i;
  return -1;
}

// The first frame on a picture of the logical screen, for a frame that does not cover the screen exactly, at
// 32 bits: the frame at its offset at its own size with its exact colours, black (opaque) wherever it does not
// reach, as on a fresh bitmap of the platform's own format (no background colour is applied).
std::unique_ptr<TBitmap> TrueColourScreenPicture(int width, int height, TGIFSubImage& frame)
{
  CheckPictureSize(width, height, 32);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(width, height);
  const TBitmap* frameBitmap = frame.GetBitmap();
  if (frameBitmap == nullptr || frameBitmap->GetEmpty())
    return bitmap;
  const int left = std::min(frame.GetLeft(), width);
  const int top = std::min(frame.GetTop(), height);
  const int right = std::min(left + frameBitmap->GetWidth(), width);
  const int bottom = std::min(top + frameBitmap->GetHeight(), height);
  std::vector<std::uint8_t> bgra(std::size_t(frameBitmap->GetWidth()) * 4);
  for (int y = top; y < bottom; ++y) {
    ReadRowBGRA(*frameBitmap->GetImage(), y - top, bgra.data());
    std::uint8_t* out = bitmap->ScanLine(y) + std::size_t(left) * 4;
    for (int x = 0; x < right - left; ++x) {
      std::memcpy(out + std::size_t(x) * 4, &bgra[std::size_t(x) * 4], 3);
      out[std::size_t(x) * 4 + 3] = 255;
    }
  }
  return bitmap;
}

// The first frame on a picture of the logical screen, for a frame that does not cover the screen exactly:
// one 8-bit picture with the frame's palette and black, the frame at its offset at its own size. What the
// frame does not cover is black, as on a fresh picture of the platform's own format (no background colour is
// applied); black joins the palette when it is missing (the caller makes sure there is room). Every row is
// written once, a run of black by one fill.
std::shared_ptr<TBitmapImage> ScreenPicture(TPalette palette, int width, int height, TGIFSubImage& frame)
{
  CheckPictureSize(width, height, 8);
  int black = BlackEntry(palette);
  if (black < 0) {
    palette.Entries().push_back(TPaletteEntry{});
    black = palette.Count() - 1;
  }

  const TBitmap* frameBitmap = frame.GetBitmap();
  const bool drawn = frameBitmap != nullptr && !frameBitmap->GetEmpty();
  TNearestColorCache nearest(palette);
  // A rendered frame is an 8-bit picture: its indices, through its own colour table (black past its end),
  // go to the nearest screen entries by one table.
  const bool indexed = drawn && frameBitmap->GetImage()->Format == pf8bit;
  std::array<std::uint8_t, 256> map{};
  if (indexed) {
    const TPalette& framePalette = frameBitmap->GetImage()->Palette;
    for (int i = 0; i < 256; ++i) {
      const TColor c = i < framePalette.Count() ? framePalette.ColorOf(i) : clBlack;
      map[std::size_t(i)] = std::uint8_t(nearest.Lookup(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  }
  std::vector<std::uint8_t> bgra(drawn && !indexed ? std::size_t(frameBitmap->GetWidth()) * 4 : 0);

  auto image = TBitmapImage::Create(width, height, pf8bit, palette);
  // The part of the frame that lies on the screen.
  const int left = std::min(frame.GetLeft(), width);
  const int top = std::min(frame.GetTop(), height);
  const int right = drawn ? std::min(left + frameBitmap->GetWidth(), width) : left;
  const int bottom = drawn ? std::min(top + frameBitmap->GetHeight(), height) : top;
  const auto fill = std::uint8_t(black);
  auto fillRun = [fill](std::uint8_t* out, int count) {
    // Fresh picture memory is already 0.
    if (fill != 0 && count > 0)
      std::memset(out, fill, std::size_t(count));
  };
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = image->Row(y);
    if (y < top || y >= bottom || left >= right) {
      fillRun(out, width);
      continue;
    }
    fillRun(out, left);
    if (indexed) {
      const std::uint8_t* in = frameBitmap->ScanLine(y - top);
      for (int x = left; x < right; ++x)
        out[x] = map[in[x - left]];
    } else {
      ReadRowBGRA(*frameBitmap->GetImage(), y - top, bgra.data());
      for (int x = left; x < right; ++x) {
        const std::uint8_t* p = &bgra[std::size_t(x - left) * 4];
        out[x] = std::uint8_t(nearest.Lookup(p[2], p[1], p[0]));
      }
    }
    fillRun(out + right, width - right);
  }
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Frame palette and bitmap

TPalette TGIFSubImage::GetPalette() const
{
  TPalette palette = GetOwnPalette();
  if (palette.IsEmpty() && FImage != nullptr)
    return GetImage()->GetPalette();
  return palette;
}

TPalette TGIFSubImage::GetOwnPalette() const
{
  if (FBitmap != nullptr && !FBitmap->GetPalette().IsEmpty())
    return FBitmap->GetPalette();
  if (!FPalette.IsEmpty())
    return FPalette;
  if (FImage != nullptr && GetImage()->GetDoDither()) {
    FPalette = WebPalette();
    return FPalette;
  }
  if (FLocalColorMap->GetCount() == 0)
    return {};
  FPalette = FLocalColorMap->ExportPalette();
  return FPalette;
}

void TGIFSubImage::SetPalette(const TPalette& palette)
{
  if (palette == FPalette)
    return;
  FPalette = TPalette();
  if (FBitmap != nullptr && FBitmap->GetPalette() != palette) {
    FreeBitmap();
    if (FImage != nullptr) {
      GetImage()->SetPaletteModified(true);
      GetImage()->Changed(GetImage());
    }
  }
  FPalette = palette;
}

TBitmap* TGIFSubImage::GetBitmap()
{
  if (FBitmap != nullptr || GetEmpty())
    return FBitmap.get();
  TGIFImage* image = GetImage();
  TGIFProgress progress(image, this, GIFText::sProgressRendering, TGIFProgress::erIfPaletteModified);
  try {
    FBitmap = RenderFrame(*this);
  } catch (const EAbort&) {
    // The platform's silent abort ends the rendering without a message (and with the end report at 0).
    return FBitmap.get();
  }
  const bool paletteModified = image != nullptr && image->GetPaletteModified();
  progress.Finish(paletteModified);
  if (paletteModified)
    image->Changed(image);
  return FBitmap.get();
}

void TGIFSubImage::SetBitmap(TBitmap* bitmap)
{
  FreeBitmap();
  if (bitmap != nullptr)
    Assign(bitmap);
}

void TGIFSubImage::SetHasBitmap(bool value)
{
  if (value == GetHasBitmap())
    return;
  if (value)
    GetBitmap();
  else
    FreeBitmap();
}

TBitmap* TGIFSubImage::AdoptBitmap(std::unique_ptr<TBitmap> bitmap)
{
  FBitmap = std::move(bitmap);
  return FBitmap.get();
}

TBitmap& TGIFSubImage::NewBitmap()
{
  FreeBitmap();
  FBitmap = std::make_unique<TBitmap>();
  return *FBitmap;
}

void TGIFSubImage::FreeBitmap()
{
  FBitmap.reset();
}

void TGIFSubImage::FreeMask()
{
  FMask.reset();
  FNeedMask = true;
}

bool TGIFSubImage::HasMask()
{
  if (FNeedMask && FTransparent) {
    FreeBitmap();
    GetBitmap();
  }
  return FMask != nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Rendering

namespace {

// The mask bitmap from the bits a render collected.
std::unique_ptr<TBitmap> MakeMask(const TMaskBits& bits, int width, int height)
{
  auto mask = std::make_unique<TBitmap>(width, height, pf1bit);
  mask->SetPalette(MonochromePalette());
  const std::size_t copy = std::size_t((width + 7) / 8);
  for (int y = 0; y < height; ++y)
    std::memcpy(mask->ScanLine(y), bits.Bits.data() + std::size_t(y) * std::size_t(bits.RowBytes), copy);
  return mask;
}

// The web palette index that stands for a transparent pixel of the given colour in a dithered frame.
std::uint8_t DitheredTransparentFill(TColor c)
{
  return std::uint8_t(int(std::lround(36.0 * GetRValue(c) / 51.0)) + int(std::lround(6.0 * GetGValue(c) / 51.0)) +
                      GetBValue(c) / 51 + 1);
}

}  // namespace

std::unique_ptr<TBitmap> RenderFrame(TGIFSubImage& frame)
{
  const int width = frame.GetWidth();
  const int height = frame.GetHeight();
  const TPalette palette = frame.GetPalette();
  auto bitmap = NewFrameBitmap(width, height, palette, frame.GetEmpty());
  if (frame.GetEmpty())
    return bitmap;
  TGIFImage* image = frame.GetImage();
  const bool dither = image != nullptr && image->GetDoDither();
  const bool wantMask = frame.GetMaskPending() && frame.GetTransparent();
  frame.SetMaskPending(false);
  const TGIFGraphicControlExtension* control = frame.GetGraphicControlExtension();
  const std::uint8_t transparentIndex = control != nullptr ? control->GetTransparentColorIndex() : 0;
  TMaskBits mask(wantMask, transparentIndex, width, height);

  // A plain frame copies its indices; on a palette screen the colours are dithered to the web palette.
  std::unique_ptr<TNetscapeColorLookup> lookup;
  std::unique_ptr<TFloydSteinbergDitherer> ditherer;
  std::uint8_t fill = 0;
  const TGIFColorMap& colors = frame.GetActiveColorMap();
  if (dither) {
    lookup = std::make_unique<TNetscapeColorLookup>(palette);
    ditherer = std::make_unique<TFloydSteinbergDitherer>(width, *lookup);
    if (wantMask)
      fill = DitheredTransparentFill(colors.GetColor(transparentIndex));
  }
  {
    TDIBWriter writer(*bitmap, pf8bit, width, height, palette);
    const std::uint8_t* source = frame.GetData();
    for (int y = 0; y < height; ++y) {
      ReportRenderedRow(image, &frame, y, height);
      const std::uint8_t* row = source + std::size_t(y) * std::size_t(width);
      std::uint8_t* out = writer.ScanRow(y);
      if (!dither) {
        std::memcpy(out, row, std::size_t(width));
        if (wantMask)
          for (int x = 0; x < width; ++x)
            mask.Mark(y, x, row[x]);
        continue;
      }
      if (wantMask)
        std::memset(out, fill, std::size_t(width));
      for (int x = ditherer->GetX(); x >= 0 && x < width; x = ditherer->GetX()) {
        const std::uint8_t index = row[x];
        const TColor c = colors.GetColor(index);
        const int dithered = ditherer->DitherPixel(GetRValue(c), GetGValue(c), GetBValue(c));
        // The engine offers no plain step: a transparent pixel is dithered too and its result dropped, so it
        // also feeds its colour's error to its neighbours.
        if (!mask.Mark(y, x, index))
          out[x] = std::uint8_t(dithered);
      }
      ditherer->EndRow();
    }
    writer.Flush();
  }
  if (wantMask && mask.Any)
    frame.SetMask(MakeMask(mask, width, height));
  return bitmap;
}

// ---------------------------------------------------------------------------------------------------------
// Drawing a frame

TRect TGIFSubImage::ScaleRect(const TRect& rect) const
{
  const int w = FImage != nullptr ? GetImage()->GetWidth() : FDescriptor.Width;
  const int h = FImage != nullptr ? GetImage()->GetHeight() : FDescriptor.Height;
  if (w == 0 || h == 0)
    return rect;
  const int dx = rect.Right - rect.Left;
  const int dy = rect.Bottom - rect.Top;
  return Rect(rect.Left + MulDiv(FDescriptor.Left, dx, w), rect.Top + MulDiv(FDescriptor.Top, dy, h),
              rect.Left + MulDiv(FDescriptor.Left + FDescriptor.Width, dx, w),
              rect.Top + MulDiv(FDescriptor.Top + FDescriptor.Height, dy, h));
}

void TGIFSubImage::Draw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile)
{
  StretchDraw(canvas, tile ? rect : ScaleRect(rect), transparent, tile);
}

namespace {

// Copies source stretched into dest of the canvas; pixels whose mask bit is 1 leave the canvas unchanged.
void MaskedStretchDraw(TCanvas& canvas, const TRect& dest, TBitmap& source, const TBitmap& mask)
{
  const int sw = source.GetWidth();
  const int sh = source.GetHeight();
  const int dw = dest.Right - dest.Left;
  const int dh = dest.Bottom - dest.Top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
    return;
  TRect clip = canvas.GetClipRect();
  const int x0 = std::max(dest.Left, clip.Left);
  const int x1 = std::min(dest.Right, clip.Right);
  const int y0 = std::max(dest.Top, clip.Top);
  const int y1 = std::min(dest.Bottom, clip.Bottom);
  for (int y = y0; y < y1; ++y) {
    const int sy = int(std::int64_t(y - dest.Top) * sh / dh);
    const std::span<const std::uint8_t> maskRow(mask.ScanLine(sy), std::size_t((mask.GetWidth() + 7) / 8));
    for (int x = x0; x < x1; ++x) {
      const int sx = int(std::int64_t(x - dest.Left) * sw / dw);
      if (PackedPixel(maskRow, 1, sx) != 0)
        continue;
      canvas.SetPixel(x, y, source.Canvas().GetPixel(sx, sy));
    }
  }
}

}  // namespace

void TGIFSubImage::StretchDraw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile)
{
  TBitmap* bitmap = GetBitmap();
  if (bitmap == nullptr)
    return;
  const int stepX = FImage != nullptr && GetImage()->GetWidth() > 0 ? GetImage()->GetWidth() : FDescriptor.Width;
  const int stepY = FImage != nullptr && GetImage()->GetHeight() > 0 ? GetImage()->GetHeight() : FDescriptor.Height;
  const bool masked = transparent && FTransparent && HasMask();
  // HasMask may have rendered the bitmap anew.
  bitmap = GetBitmap();
  auto drawOne = [&](const TRect& r) {
    if (masked)
      MaskedStretchDraw(canvas, r, *bitmap, *FMask);
    else
      canvas.StretchDraw(r, bitmap);
  };
  if (tile && stepX > 0 && stepY > 0) {
    for (int y = rect.Top + FDescriptor.Top; y < rect.Bottom; y += stepY)
      for (int x = rect.Left + FDescriptor.Left; x < rect.Right; x += stepX)
        drawOne(Rect(x, y, x + FDescriptor.Width, y + FDescriptor.Height));
    return;
  }
  drawOne(rect);
}

// ---------------------------------------------------------------------------------------------------------
// The image

TPalette TGIFImage::GetPalette() const
{
  if (FBitmap != nullptr && !FBitmap->GetPalette().IsEmpty())
    return FBitmap->GetPalette();
  if (!FGlobalPalette.IsEmpty())
    return FGlobalPalette;
  if (GetDoDither()) {
    FGlobalPalette = WebPalette();
    return FGlobalPalette;
  }
  if (FHeader->GetColorMap().GetCount() > 0) {
    FGlobalPalette = FHeader->GetColorMap().ExportPalette();
    return FGlobalPalette;
  }
  if (FImages->GetCount() == 0)
    return {};
  // A first frame without a palette of its own would ask the image again: there is no table anywhere.
  TPalette palette = FImages->GetImage(0)->GetOwnPalette();
  if (palette.IsEmpty())
    RaiseGIFError(GIFText::sNoColorTable);
  return palette;
}

void TGIFImage::SetPalette(const TPalette& palette)
{
  if (palette == FGlobalPalette)
    return;
  FGlobalPalette = TPalette();
  if (FBitmap != nullptr && FBitmap->GetPalette() != palette) {
    FreeBitmap();
    SetPaletteModified(true);
    Changed(this);
  }
  FGlobalPalette = palette;
}

TBitmap& TGIFImage::NewBitmap()
{
  if (FBitmap != nullptr)
    return *FBitmap;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPalette(GetPalette());
  CheckPictureSize(GetWidth(), GetHeight(), 32);
  // Height and width in one step: the platform's resize of a bitmap with no pixels yet is happiest so.
  bitmap->SetSize(GetWidth(), GetHeight());
  bitmap->OnChange = [this](TObject*) { Changed(this); };
  FBitmap = std::move(bitmap);
  return *FBitmap;
}

void TGIFImage::FreeBitmap()
{
  StopDraw();
  FBitmap.reset();
}

void TGIFImage::PaintStop()
{
  FreeBitmap();
}

TScreenPicture ScreenPictureOf(int frameWidth, int frameHeight, int screenWidth, int screenHeight, int paletteCount,
                               bool paletteHasBlack)
{
  if (frameWidth == screenWidth && frameHeight == screenHeight)
    return TScreenPicture::spFrameBitmap;
  // The 8-bit picture holds every colour exactly only when the frame's palette and black fit in one.
  if (paletteCount < 256 || paletteHasBlack)
    return TScreenPicture::spIndexed;
  return TScreenPicture::spTrueColour;
}

std::unique_ptr<TBitmap> RenderScreenPicture(TGIFImage& image)
{
  TGIFSubImage* frame = image.GetImages().GetImage(0);
  const int width = image.GetWidth();
  const int height = image.GetHeight();
  const bool covers = frame->GetWidth() == width && frame->GetHeight() == height;
  // A frame that covers the screen needs no palette of its own here: its bitmap brings one.
  const TPalette palette = covers ? TPalette() : frame->GetPalette();
  auto bitmap = std::make_unique<TBitmap>();
  switch (ScreenPictureOf(frame->GetWidth(), frame->GetHeight(), width, height, palette.Count(),
                          BlackEntry(palette) >= 0)) {
  case TScreenPicture::spFrameBitmap: bitmap->Assign(frame->GetBitmap()); return bitmap;
  case TScreenPicture::spIndexed: bitmap->SetImage(ScreenPicture(palette, width, height, *frame), bmDIB); return bitmap;
  case TScreenPicture::spTrueColour: break;
  }
  return TrueColourScreenPicture(width, height, *frame);
}

TBitmap* TGIFImage::GetBitmap()
{
  if (GetEmpty())
    return nullptr;
  if (FBitmap == nullptr) {
    // A picture that fails half-way is not kept: the next request must fail the same way.
    FBitmap = RenderScreenPicture(*this);
    FBitmap->OnChange = [this](TObject*) { Changed(this); };
  }
  return FBitmap.get();
}

void TGIFImage::AssignTo(TPersistent* dest)
{
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    bitmap->Assign(GetBitmap());
    return;
  }
  TGraphic::AssignTo(dest);
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect)
{
  if (FDrawing || GetEmpty())
    return;
  FDrawing = true;
  const TScopeExit guard([this] { FDrawing = false; });
  if (FImages->GetCount() == 1 || !FDrawOptions.Contains(goAnimate)) {
    const int index = FForceFrame >= 0 && FForceFrame < FImages->GetCount() ? FForceFrame : 0;
    FImages->GetImage(index)->Draw(canvas, rect, FDrawOptions.Contains(goTransparent), FDrawOptions.Contains(goTile));
    return;
  }
  // Without animation the composed picture (the first frame on the logical screen) stands for the image.
  TBitmap* picture = GetBitmap();
  if (picture == nullptr)
    return;
  if (FDrawOptions.Contains(goTile) && GetWidth() > 0 && GetHeight() > 0) {
    for (int y = rect.Top; y < rect.Bottom; y += GetHeight())
      for (int x = rect.Left; x < rect.Right; x += GetWidth())
        canvas.StretchDraw(Rect(x, y, x + GetWidth(), y + GetHeight()), picture);
    return;
  }
  canvas.StretchDraw(rect, picture);
}
