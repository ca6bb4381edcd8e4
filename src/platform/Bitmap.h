#pragma once
// TBitmap and its TCanvas. Pixels are shared between bitmaps by Assign and copied on the first change.
// Rows are stored top-down, each padded to 4 bytes, in the DIB layouts: 1 bit MSB first, 4 bits high
// nibble first, 8 bits one index, 15/16 bits little-endian words (5-5-5 / 5-6-5), 24 bits B,G,R,
// 32 bits B,G,R,X.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"

enum class TPixelFormat : std::uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
using enum TPixelFormat;

enum class TBitmapHandleType : std::uint8_t { bmDIB, bmDDB };
using enum TBitmapHandleType;

enum class TTransparentMode : std::uint8_t { tmAuto, tmFixed };
using enum TTransparentMode;

enum class TBrushStyle : std::uint8_t { bsSolid, bsClear };
using enum TBrushStyle;

// Raster operations of CopyRect and Draw, with the platform's values.
using TCopyMode = std::uint32_t;
inline constexpr TCopyMode cmBlackness = 0x00000042;
inline constexpr TCopyMode cmDstInvert = 0x00550009;
inline constexpr TCopyMode cmMergePaint = 0x00BB0226;
inline constexpr TCopyMode cmNotSrcCopy = 0x00330008;
inline constexpr TCopyMode cmNotSrcErase = 0x001100A6;
inline constexpr TCopyMode cmSrcAnd = 0x008800C6;
inline constexpr TCopyMode cmSrcCopy = 0x00CC0020;
inline constexpr TCopyMode cmSrcErase = 0x00440328;
inline constexpr TCopyMode cmSrcInvert = 0x00660046;
inline constexpr TCopyMode cmSrcPaint = 0x00EE0086;
inline constexpr TCopyMode cmWhiteness = 0x00FF0062;

// Bits per pixel stored for a format (pfDevice is stored as 32 bits; pfCustom has none: 0).
int BitsPerPixelOf(TPixelFormat format);

// The pixels of a bitmap, shared by reference between bitmaps. Format is never pfDevice or pfCustom.
struct TBitmapImage {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = pf32bit;
  TPalette Palette;
  std::size_t Stride = 0;
  TPixelBuffer Pixels;

  std::uint8_t* Row(int y) { return Pixels.Data() + std::size_t(y) * Stride; }
  const std::uint8_t* Row(int y) const { return Pixels.Data() + std::size_t(y) * Stride; }

  // A new zeroed image (the fourth byte of 32-bit pixels 255) after the size check. A caller that
  // writes every byte itself passes opaque = false and saves a pass over the picture, and with pcAny also the
  // zeroing (the memory then holds anything).
  static std::shared_ptr<TBitmapImage> Create(int width, int height, TPixelFormat format, TPalette palette = {},
                                              bool opaque = true, TPixelContent content = pcZero);
};

class TBitmap;

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

class TCanvas : public TObject {
public:
  explicit TCanvas(TBitmap& owner) : FOwner(&owner) {}
  std::string ClassName() const override { return "TCanvas"; }

  // Pixels[x, y]: R + G*256 + B*65536 (palette formats through the palette); 0xFFFFFFFF outside.
  TColor GetPixel(int x, int y) const;
  // Stores a colour (the nearest palette entry for palette formats); ignored outside the clip rectangle.
  void SetPixel(int x, int y, TColor colour);

  void Draw(int x, int y, TGraphic* graphic);
  void StretchDraw(const TRect& rect, TGraphic* graphic);
  // Copies src of source stretched into dest of this canvas with CopyMode.
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& src);
  void FillRect(const TRect& rect);

  TRect GetClipRect() const;
  void SetClipRect(const TRect& rect);
  void ResetClipRect() { FClipSet = false; }

  TBitmap& Owner() const { return *FOwner; }

  TBrush Brush;
  TCopyMode CopyMode = cmSrcCopy;
  TNotifyEvent OnChange;

private:
  TBitmap* FOwner;  // not owned
  TRect FClip;
  bool FClipSet = false;
};

class TBitmap : public TGraphic {
public:
  TBitmap();
  TBitmap(int width, int height, TPixelFormat format = pfDevice);
  ~TBitmap() override;
  std::string ClassName() const override { return "TBitmap"; }

  int GetWidth() const override;
  int GetHeight() const override;
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  // Resizes keeping the overlapping pixels; new pixels are zero (the fourth byte of 32-bit pixels 255).
  void SetSize(int width, int height);
  bool GetEmpty() const override;

  // pfDevice while the handle type is device-dependent; otherwise the stored depth.
  TPixelFormat GetPixelFormat() const;
  // Converts the pixels. pfDevice makes a 32-bit device-dependent bitmap; pfCustom raises EInvalidGraphic.
  void SetPixelFormat(TPixelFormat value);
  TBitmapHandleType GetHandleType() const { return FHandleType; }
  // bmDIB keeps the pixels (a device bitmap reports pf32bit); bmDDB converts to 32 bits.
  void SetHandleType(TBitmapHandleType value);
  // Bits per pixel of the storage: 1, 4, 8, 16, 24 or 32 (15-bit pixels occupy 16).
  int GetBitsPerPixel() const;
  bool GetMonochrome() const;

  // Address of row `row` counted from the top; raises EInvalidGraphicOperation outside the bitmap.
  // The writable form unshares the pixels first.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  // Distance in bytes between consecutive rows (ScanLine(y + 1) - ScanLine(y)).
  std::ptrdiff_t GetRowStride() const;

  TCanvas& Canvas() { return FCanvas; }

  TPalette GetPalette() const override;
  void SetPalette(const TPalette& palette) override;

  TColor GetTransparentColor() const;
  void SetTransparentColor(TColor value);
  TTransparentMode GetTransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode value);
  // A new 1-bit mask: bit 1 (white) where a pixel has the transparent colour, 0 elsewhere.
  std::unique_ptr<TBitmap> MaskHandle();

  void Assign(TPersistent* source) override;
  // Reads a BMP file image (the picture is replaced only when the whole file was read).
  void LoadFromStream(TStream& stream) override;
  // Writes a BMP file in the current pixel format (device format as 32 bits).
  void SaveToStream(TStream& stream) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;

  // The shared pixels, for the platform's codecs. SetImage adopts an image as a device-independent bitmap.
  const std::shared_ptr<TBitmapImage>& GetImage() const { return FImage; }
  void SetImage(std::shared_ptr<TBitmapImage> image, TBitmapHandleType handleType = bmDIB);
  // Makes the pixels this bitmap's own (copy on write) and returns them.
  TBitmapImage& UniqueImage();

protected:
  void AssignTo(TPersistent* dest) override;

private:
  void Convert(TPixelFormat target);

  std::shared_ptr<TBitmapImage> FImage;
  TBitmapHandleType FHandleType = bmDDB;
  TCanvas FCanvas{*this};
  TColor FTransparentColor = clDefault;
  TTransparentMode FTransparentMode = tmAuto;
};

// The entries a colour table needs to show a palette picture as the bitmap shows it: the palette's own (at
// most 2^bits), or more when a pixel uses an index past them. Those further entries are black, as the
// bitmap shows such pixels; a table of this many entries covers every index, so no reader sees an index
// past its table. 0 for a picture without a palette format.
int CoveredPaletteCount(const TBitmapImage& image);

// Decodes row y of image into 32-bit B,G,R,X pixels (X 255): dest holds image.Width pixels.
void ReadRowBGRA(const TBitmapImage& image, int y, std::uint8_t* dest);
