/*
 * Holds pictures in memory as device-independent bitmaps and lets several graphics share one
 * picture until one of them changes it. An image record describes the pixels, palette and flags;
 * an internal container owns one record plus a cached palette and the colours derived from its
 * flags; the graphic class points at a container through a shared pointer. Assigning one graphic
 * to another shares the container, so setters call UniqueDIB before they write. New pictures are
 * built aside and swapped in when complete, after which palette and change notices go out.
 * Conversions to a platform bitmap copy the rows or, in TakeInto, hand the memory over.
 */
#include "png/dib/GLDDIB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "png/dib/DIBTexts.h"
#include "platform/PackedRows.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"

// ---- TGLDImageInfo

TGLDImageInfo& TGLDImageInfo::operator=(TGLDImageInfo&& other) noexcept
{
  // The old contents travel through the temporary and are released when it goes out of scope.
  // Going through it also makes a move onto itself harmless: the record is taken out and then
  // swapped back.
  TGLDImageInfo taken(std::move(other));
  Swap(taken);
  return *this;
}

// Must list every field of the record, because move assignment relies on it: a field left out
// would stay behind with the wrong image. The raw pointers stay valid, since they point into the
// control block and row memory, whose owners are swapped along with them.
void TGLDImageInfo::Swap(TGLDImageInfo& other) noexcept
{
  std::swap(Width, other.Width);
  std::swap(Height, other.Height);
  std::swap(BitCount, other.BitCount);
  std::swap(PaletteLength, other.PaletteLength);
  std::swap(InfoHeader, other.InfoHeader);
  std::swap(ColorTBL, other.ColorTBL);
  std::swap(PaletteExtra, other.PaletteExtra);
  std::swap(DIBits, other.DIBits);
  std::swap(BottomDIBits, other.BottomDIBits);
  std::swap(DIBLineSize, other.DIBLineSize);
  std::swap(UnitSpecifier, other.UnitSpecifier);
  std::swap(WidthSpecific, other.WidthSpecific);
  std::swap(HeightSpecific, other.HeightSpecific);
  std::swap(Gamma, other.Gamma);
  std::swap(Flags, other.Flags);
  std::swap(TransValue, other.TransValue);
  std::swap(BGValue, other.BGValue);
  std::swap(PaletteAlphaCount, other.PaletteAlphaCount);
  std::swap(Control, other.Control);
  std::swap(Rows, other.Rows);
  std::swap(SharedRows, other.SharedRows);
  std::swap(TopDown, other.TopDown);
}

// ---- free functions

int GetLineSize(int width, int bitCount)
{
  // Rows are padded to whole four-byte units as in any device-independent bitmap: 3 pixels of 24
  // bits take 9 bytes and occupy 12.
  return int(DIBRowBytes(width, bitCount));
}

// The height is widened before its sign is dropped and the product is formed in 64 bits, so
// neither step can overflow. A top-down (negative) height gives the same length as a positive one.
std::int64_t GetDIBMemLen(int width, int height, int bitCount)
{
  return std::int64_t(GetLineSize(width, bitCount)) * std::abs(std::int64_t(height));
}

// Turns a per-inch density into a per-metre one, as an inch is 254/10000 of a metre. The division
// truncates: 96 gives 960000 / 254 = 3779.
int ConvertInchToMeter(int x)
{
  return int(std::int64_t(x) * 10000 / 254);
}

// Linear search by the sum of the three channel differences. With black and white entries, the
// grey 200,200,200 is 600 away from black and 165 from white, so index 1 wins. On a tie the lower
// index stays, because a later entry must be strictly closer. Returns -1 without a palette.
int GetNearestColorIndex(const TGLDImageInfo& info, TColor colour)
{
  if (info.PaletteLength == 0 || info.ColorTBL == nullptr)
    return -1;
  const int r = GetRValue(colour);
  const int g = GetGValue(colour);
  const int b = GetBValue(colour);
  int best = -1;
  // Larger than any possible sum (3 * 255 = 765), so the first entry is always accepted.
  int bestSum = 0x1000000;
  for (int i = 0; i < info.PaletteLength; ++i) {
    const TRGBQuad& q = info.ColorTBL[i];
    const int sum = std::abs(q.rgbBlue - b) + std::abs(q.rgbGreen - g) + std::abs(q.rgbRed - r);
    if (sum < bestSum) {
      bestSum = sum;
      best = i;
      if (sum == 0)
        break;
    }
  }
  return best;
}

// Copies count pixels starting at firstPixel to the start of dest. Whole bytes are copied when the
// first pixel begins a byte; the last byte then brings along whatever bits follow in the source. A
// bit count not listed here copies nothing.
void CopyPixelLine(std::uint8_t* dest, const std::uint8_t* source, int bitCount, int count, int firstPixel)
{
  if (count <= 0)
    return;
  switch (bitCount) {
  case 1: {
    if (firstPixel % 8 == 0) {
      std::memcpy(dest, source + firstPixel / 8, std::size_t(count + 7) / 8);
      return;
    }
    break;
  }
  case 4: {
    if (firstPixel % 2 == 0) {
      std::memcpy(dest, source + firstPixel / 2, std::size_t(count + 1) / 2);
      return;
    }
    break;
  }
  case 8:
  case 24:
  case 32: {
    const std::size_t bytes = std::size_t(bitCount / 8);
    std::memcpy(dest, source + std::size_t(firstPixel) * bytes, std::size_t(count) * bytes);
    return;
  }
  default: return;
  }
  // 1 or 4 bits from a pixel inside a byte: pixel by pixel, the unused low bits of the last byte zero.
  const std::size_t bytes = (std::size_t(count) * std::size_t(bitCount) + 7) / 8;
  // The input span reaches to the last pixel read, counted from the row's start: 4 pixels of 4
  // bits from pixel 3 need (7 * 4 + 7) / 8 = 4 source bytes but fill only 2 in dest.
  const std::span<const std::uint8_t> in(source, (std::size_t(firstPixel + count) * std::size_t(bitCount) + 7) / 8);
  const std::span<std::uint8_t> out(dest, bytes);
  std::memset(dest, 0, bytes);
  for (int i = 0; i < count; ++i)
    SetPackedPixel(out, bitCount, i, PackedPixel(in, bitCount, firstPixel + i));
}

// The table must have room for 256 entries. Red and blue change places on the way, since a quad
// begins with blue.
void SetHalfTonePalette(TRGBQuad* table)
{
  const TPalette& halftone = HalftonePalette();
  for (int i = 0; i < 256; ++i)
    table[i] = TRGBQuad{halftone[i].peBlue, halftone[i].peGreen, halftone[i].peRed, 0};
}

TPalette GetHfTonePaletteHandle()
{
  return HalftonePalette();
}

// Below 8 bits the request is ignored and the full table is used: 4 bits give 16 entries. From 8
// bits up, 0 means the default (256 at 8 bits, none above), 2 to 256 is taken as asked, and
// anything else becomes 256.
int SettledPaletteLength(int bitCount, int requested)
{
  if (bitCount < 8)
    return 1 << bitCount;
  if (requested == 0)
    return bitCount == 8 ? 256 : 0;
  if (requested < 2 || requested > 256)
    return 256;
  return requested;
}

// 32-bit images map to 24 bits here, so whoever uses this format for a bitmap has to drop the
// fourth byte of each pixel.
TPixelFormat BitmapFormatOf(int bitCount)
{
  switch (bitCount) {
  case 1: return pf1bit;
  case 4: return pf4bit;
  case 8: return pf8bit;
  default: return pf24bit;
  }
}

bool PaletteDisplay()
{
  // The display is a true-colour screen.
  return false;
}

// ---- TGLDCustomInternalDIB

TGLDCustomInternalDIB::TGLDCustomInternalDIB()
{
  // A new container starts with a real 8 by 8 one-bit picture, not an empty one, so a freshly made
  // graphic passes CheckImage. An empty container comes from FreeImage.
  CreateImage(8, 8, 1, 2, nullptr, false);
}

TGLDCustomInternalDIB::~TGLDCustomInternalDIB() = default;

namespace {

// The control block and the description of a new image, without its rows.
void FillImageInfo(TGLDImageInfo& info, int width, int height, int bitCount, int paletteLength, const TRGBQuad* palette)
{
  auto control = std::make_unique<TGLDControlBlock>();
  // The first 256 bytes hold the palette entries' flags and stay zero; the second half starts at
  // 255.
  std::fill(control->PaletteExtra.begin() + 256, control->PaletteExtra.end(), std::uint8_t(255));

  paletteLength = SettledPaletteLength(bitCount, paletteLength);

  TBitmapInfoHeader& header = control->InfoHeader;
  header = TBitmapInfoHeader{};
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = std::uint16_t(bitCount);
  header.biClrUsed = std::uint32_t(paletteLength);
  // The settled length is copied, not the requested one, so the caller's table must hold that many
  // entries. A 4-bit image reads 16 quads whatever length was passed.
  if (palette != nullptr)
    std::copy_n(palette, paletteLength, control->ColorTBL.begin());

  info.Width = width;
  info.Height = height;
  info.BitCount = bitCount;
  info.PaletteLength = paletteLength;
  info.InfoHeader = &control->InfoHeader;
  info.ColorTBL = control->ColorTBL.data();
  info.PaletteExtra = control->PaletteExtra.data();
  info.DIBLineSize = GetLineSize(width, bitCount);
  info.UnitSpecifier = 0;
  info.WidthSpecific = 1;
  info.HeightSpecific = 1;
  // The pointers set above lead into this heap block. Moving its owner into the record leaves the
  // block where it is, so they stay valid for as long as the record keeps it.
  info.Control = std::move(control);
}

}  // namespace

// Fills info with a new image in its own memory, replacing what it held. 24 bits with alpha
// becomes a 32-bit image with an alpha channel; other depths with alpha get a palette alpha. A bit
// count of 32 without alpha keeps four-byte pixels but sets no alpha flag, which AssignTo relies
// on before it copies the flags itself.
void TGLDCustomInternalDIB::GetImageMemory(TGLDImageInfo& info, int width, int height, int bitCount, int paletteLength,
                                           const TRGBQuad* palette, bool alpha)
{
  info = TGLDImageInfo{};
  if (bitCount == 24 && alpha)
    bitCount = 32;
  height = std::abs(height);
  // Refused before anything is allocated: sizes whose rows or image would not fit in 32 bits, or
  // pictures over the platform's limit.
  CheckPictureSize(width, height, bitCount);

  const int lineSize = GetLineSize(width, bitCount);
  TPixelBuffer rows(std::size_t(GetDIBMemLen(width, height, bitCount)));
  FillImageInfo(info, width, height, bitCount, paletteLength, palette);
  info.DIBits = rows.Data();
  // Rows lie bottom-up: memory begins with the picture's bottom row and BottomDIBits points at the
  // last row in memory, the top of the picture. With 3 rows of 12 bytes that is offset 24.
  info.BottomDIBits = height > 0 ? rows.Data() + std::size_t(lineSize) * std::size_t(height - 1) : rows.Data();
  info.Rows = std::move(rows);

  if (alpha) {
    if (bitCount == 32) {
      info.Flags |= std::uint32_t(GLDAlphaChannel) << GLDAlphaShift;
      // Opaque black: one row is filled, the others are copies of it.
      std::uint8_t* first = info.Rows.Data();
      for (int x = 0; x < width; ++x)
        first[4 * std::size_t(x) + 3] = 0xFF;
      for (int y = 1; y < height; ++y)
        std::memcpy(first + std::size_t(y) * std::size_t(lineSize), first, std::size_t(lineSize));
    } else {
      info.Flags |= std::uint32_t(GLDAlphaPalette) << GLDAlphaShift;
      info.PaletteAlphaCount = info.PaletteLength;
    }
  }
}

// Describes a bitmap's rows without copying them. This works only if the bitmap's depth and row
// size equal the container's, so a mismatch raises EInvalidGraphic.
void TGLDCustomInternalDIB::GetSharedImageMemory(TGLDImageInfo& info, std::shared_ptr<const TBitmapImage> rows,
                                                 int bitCount)
{
  info = TGLDImageInfo{};
  CheckPictureSize(rows->Width, rows->Height, bitCount);
  if (BitsPerPixelOf(rows->Format) != bitCount || rows->Stride != std::size_t(GetLineSize(rows->Width, bitCount)))
    throw EInvalidGraphic(PlatformText::SInvalidBitmap);
  FillImageInfo(info, rows->Width, rows->Height, bitCount, 0, nullptr);
  // The bitmap's first row in memory is the top one. Its rows are only read through the record.
  std::uint8_t* top = const_cast<std::uint8_t*>(rows->Pixels.Data());
  // The pointers keep their meaning from the bottom-up layout: BottomDIBits is the picture's top
  // row, DIBits its bottom row. Only their order in memory is reversed.
  info.TopDown = true;
  info.BottomDIBits = top;
  info.DIBits = rows->Height > 0 ? top + rows->Stride * std::size_t(rows->Height - 1) : top;
  // Holding the bitmap image here keeps its pixels alive for as long as the record points at them.
  info.SharedRows = std::move(rows);
}

void TGLDCustomInternalDIB::FreeImageMemory(TGLDImageInfo& info)
{
  if (!info.HasMemory())
    return;
  info = TGLDImageInfo{};
}

// The new image is allocated into a local record first. If the size is refused or memory runs out,
// the exception leaves before NewImage frees the current picture.
void TGLDCustomInternalDIB::CreateImage(int width, int height, int bitCount, int paletteLength, const TRGBQuad* palette,
                                        bool alpha)
{
  TGLDImageInfo info;
  GetImageMemory(info, width, height, bitCount, paletteLength, palette, alpha);
  NewImage(info);
}

// Drops the cached palette along with the pixels, as it was made from this image's colour table.
void TGLDCustomInternalDIB::FreeImage()
{
  FPalette = TPalette();
  FPaletteMade = false;
  FreeImageMemory(FImageInfo);
  FHasImage = false;
}

// Takes the contents out of info, which the caller should not use afterwards. The current image is
// freed first, so info must not be this container's own record.
void TGLDCustomInternalDIB::NewImage(TGLDImageInfo& info)
{
  FreeImage();
  FImageInfo = std::move(info);
  FPaletteChanged = true;
  FHasImage = true;

  // A palette whose alpha marks exactly one entry fully transparent and all others opaque is the same
  // as a transparent index; keeping it that way lets plain-transparency consumers use it.
  if (FImageInfo.BitCount <= 8 && FImageInfo.AlphaKind() == GLDAlphaPalette) {
    int transparent = 0;
    int opaque = 0;
    int entry = -1;
    const std::uint8_t* alpha = FImageInfo.PaletteAlpha();
    for (int i = 0; i < FImageInfo.PaletteLength; ++i) {
      if (alpha[i] == 0) {
        ++transparent;
        entry = i;
      } else if (alpha[i] == 255) {
        ++opaque;
      }
    }
    // Both counts must cover the whole palette, so one half-transparent entry prevents the change.
    // Alphas 255, 0, 255 give one transparent and two opaque entries out of three, and TransValue
    // becomes 1.
    if (transparent == 1 && transparent + opaque == FImageInfo.PaletteLength) {
      // Keeping just the background bits also clears the palette alpha flag, so the image now
      // reports a transparent index instead.
      FImageInfo.Flags = (FImageInfo.Flags & GLDBGMask) | GLDTransIndex;
      FImageInfo.TransValue = std::uint32_t(entry);
    }
  }
  // Has to come after the flags are settled and FHasImage is set: it may call GetPaletteColor,
  // which raises when there is no image.
  UpdateDerived();
}

// Recomputes the background and transparent index and colour from the flags, so it must run after
// any change to those flags, their values or the palette. Kind 1 stores an index and looks up its
// colour; kind 2 stores a colour and looks for the nearest entry up to 8 bits; otherwise both are
// -1. An index past the end of the palette raises through GetPaletteColor.
void TGLDCustomInternalDIB::UpdateDerived()
{
  const TGLDImageInfo& info = FImageInfo;
  const auto derive = [&](std::uint32_t kind, std::uint32_t value, int& index, TColor& colour) {
    if (kind == 1) {
      colour = GetPaletteColor(int(value));
      index = int(value);
    } else if (kind == 2) {
      colour = value;
      index = info.BitCount <= 8 ? GetNearestColorIndex(info, value) : -1;
    } else {
      colour = TColor(-1);
      index = -1;
    }
  };
  // The background bits sit two places above the transparency bits; shifting them down lets both
  // use the same kinds 1 and 2.
  derive((info.Flags & GLDBGMask) >> 2, info.BGValue, FBGIndex, FBGColor);
  derive(info.Flags & GLDTransMask, info.TransValue, FTransIndex, FTransColor);
}

// Deep copy into memory of its own, which always comes out bottom-up even if this image reads a
// bitmap's rows. The cached palette is not copied; other makes one again when asked.
void TGLDCustomInternalDIB::AssignTo(TGLDCustomInternalDIB& other) const
{
  const TGLDImageInfo& src = FImageInfo;
  TGLDImageInfo copy;
  GetImageMemory(copy, src.Width, src.Height, src.BitCount, src.PaletteLength, src.ColorTBL, false);
  copy.UnitSpecifier = src.UnitSpecifier;
  copy.WidthSpecific = src.WidthSpecific;
  copy.HeightSpecific = src.HeightSpecific;
  copy.InfoHeader->biXPelsPerMeter = src.InfoHeader->biXPelsPerMeter;
  copy.InfoHeader->biYPelsPerMeter = src.InfoHeader->biYPelsPerMeter;
  std::memcpy(copy.PaletteExtra, src.PaletteExtra, 512);
  // Row by row: the source's rows may be a bitmap's, in the other order.
  for (int y = 0; y < src.Height; ++y)
    std::memcpy(copy.Row(y), src.Row(y), std::size_t(src.DIBLineSize));
  copy.Gamma = src.Gamma;
  copy.Flags = src.Flags;
  copy.TransValue = src.TransValue;
  copy.BGValue = src.BGValue;
  copy.PaletteAlphaCount = src.PaletteAlphaCount;
  other.NewImage(copy);
}

// Changes just the alpha bits of the flags; pixels, alpha bytes and PaletteAlphaCount are left
// alone.
void TGLDCustomInternalDIB::SetAlphaFlag(int kind)
{
  FImageInfo.Flags = (FImageInfo.Flags & ~GLDAlphaMask) | ((std::uint32_t(kind) << GLDAlphaShift) & GLDAlphaMask);
}

std::uint8_t* TGLDCustomInternalDIB::GetPaletteAlphaPtr() const
{
  if (FImageInfo.AlphaKind() == GLDAlphaNone || FImageInfo.PaletteExtra == nullptr)
    return nullptr;
  return FImageInfo.PaletteAlpha();
}

// Without a palette the answer is 0 (black) for any index; the range check applies only when there
// is one.
TColor TGLDCustomInternalDIB::GetPaletteColor(int index) const
{
  if (!FHasImage)
    throw EGLDCustomDIB(DIBText::SGetPaletteColorNoImage);
  if (FImageInfo.PaletteLength == 0)
    return 0;
  if (index < 0 || index >= FImageInfo.PaletteLength)
    throw EGLDCustomDIB(DIBText::SGetPaletteColorIndexOver);
  const TRGBQuad& q = FImageInfo.ColorTBL[index];
  return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

int TGLDCustomInternalDIB::GetNearestPaletteIndex(TColor colour) const
{
  if (!FHasImage)
    throw EGLDCustomDIB(DIBText::SGetNearestPaletteIndexNoImage);
  if (FImageInfo.PaletteLength == 0)
    return -1;
  return GetNearestColorIndex(FImageInfo, colour);
}

TPalette TGLDCustomInternalDIB::MakePalette() const
{
  std::vector<TPaletteEntry> entries;
  entries.reserve(std::size_t(FImageInfo.PaletteLength));
  for (int i = 0; i < FImageInfo.PaletteLength; ++i) {
    const TRGBQuad& q = FImageInfo.ColorTBL[i];
    entries.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, FImageInfo.PaletteExtra[i]});
  }
  return TPalette(std::move(entries));
}

// The palette is built on first request and then kept until a new image or palette replaces it.
TPalette TGLDCustomInternalDIB::GetPaletteHandle()
{
  if (!FHasImage)
    throw EGLDCustomDIB(DIBText::SGetPaletteHandleNoImage);
  if (!FPaletteMade) {
    FPalette = MakePalette();
    FPaletteMade = true;
  }
  return FPalette;
}

// Copies up to 256 entries into the image's colour table and caches them as the palette. An empty
// palette changes no colours: it just drops the cached one, which GetPaletteHandle then rebuilds
// from the table.
void TGLDCustomInternalDIB::SetPaletteHandle(const TPalette& palette)
{
  if (!FHasImage)
    throw EGLDCustomDIB(DIBText::SSetPaletteHandleNoImage);
  if (palette.IsEmpty()) {
    FPalette = TPalette();
    FPaletteMade = false;
    return;
  }
  const int count = std::min(palette.Count(), 256);
  FImageInfo.PaletteLength = count;
  FImageInfo.InfoHeader->biClrUsed = std::uint32_t(count);
  for (int i = 0; i < count; ++i) {
    const TPaletteEntry& e = palette[i];
    FImageInfo.ColorTBL[i] = TRGBQuad{e.peBlue, e.peGreen, e.peRed, 0};
    FImageInfo.PaletteExtra[i] = e.peFlags;
  }
  FPalette = TPalette(palette.GetEntries(0, count));
  FPaletteMade = true;
  FPaletteChanged = true;
  // A stored index now stands for another colour, and a stored colour may have another nearest
  // entry.
  UpdateDerived();
}

// A value above 0xFFFFFF, such as TColor(-1), means no transparent colour and clears the setting.
// SetBGRGB follows the same rule.
void TGLDCustomInternalDIB::SetTransRGB(TColor colour)
{
  FImageInfo.Flags &= ~GLDTransMask;
  if (colour > 0xFFFFFF) {
    FImageInfo.TransValue = 0;
  } else {
    FImageInfo.Flags |= GLDTransColor;
    FImageInfo.TransValue = colour;
  }
  UpdateDerived();
}

void TGLDCustomInternalDIB::SetBGRGB(TColor colour)
{
  FImageInfo.Flags &= ~GLDBGMask;
  if (colour > 0xFFFFFF) {
    FImageInfo.BGValue = 0;
  } else {
    FImageInfo.Flags |= GLDBGColor;
    FImageInfo.BGValue = colour;
  }
  UpdateDerived();
}

// ---- TGLDCustomDIB

TGLDCustomDIB::TGLDCustomDIB() : FInternalDIB(CreateInternalDIB())
{
  UpdatePaletteModified();
}

TGLDCustomDIB::~TGLDCustomDIB()
{
  ReleaseInternalDIB();
}

std::shared_ptr<TGLDCustomInternalDIB> TGLDCustomDIB::CreateInternalDIB()
{
  return std::make_shared<TGLDCustomInternalDIB>();
}

void TGLDCustomDIB::ReleaseInternalDIB()
{
  FInternalDIB.reset();
}

// Gives this graphic a container it may write to, and returns whether a copy was made. Rows
// borrowed from a bitmap force a copy even for a sole owner, since writing would change the
// bitmap. References to the image info taken before the call may belong to the old container, so
// fetch them afterwards.
bool TGLDCustomDIB::UniqueDIB()
{
  if (FInternalDIB.use_count() == 1 && !FInternalDIB->GetImageInfo().RowsShared())
    return false;
  auto copy = CreateInternalDIB();
  FInternalDIB->AssignTo(*copy);
  FInternalDIB = std::move(copy);
  return true;
}

// Passes the container's change mark on to the graphic and clears it, so one palette change is
// reported once.
void TGLDCustomDIB::UpdatePaletteModified()
{
  if (FInternalDIB && FInternalDIB->GetPaletteChanged()) {
    FInternalDIB->SetPaletteChanged(false);
    SetPaletteModified(true);
  }
}

// Guards access to FInternalDIB; the text begins with the given name, as in "GetWidth: not Image".
void TGLDCustomDIB::CheckImage(const char* name) const
{
  if (!FInternalDIB || !FInternalDIB->GetHasImage())
    throw EGLDCustomDIB(std::string(name) + DIBText::SNotImage);
}

bool TGLDCustomDIB::GetEmpty() const
{
  return !FInternalDIB || !FInternalDIB->GetHasImage();
}

int TGLDCustomDIB::GetWidth() const
{
  CheckImage("GetWidth");
  return FInternalDIB->GetWidth();
}

int TGLDCustomDIB::GetHeight() const
{
  CheckImage("GetHeight");
  return FInternalDIB->GetHeight();
}

int TGLDCustomDIB::GetBitCount() const
{
  CheckImage("GetBitCount");
  return FInternalDIB->GetBitCount();
}

int TGLDCustomDIB::GetPaletteSize() const
{
  CheckImage("GetPaletteSize");
  return FInternalDIB->GetPaletteLength();
}

bool TGLDCustomDIB::GetAlphaFlag() const
{
  CheckImage("GetAlphaFlag");
  return FInternalDIB->GetAlphaFlag() != GLDAlphaNone;
}

int TGLDCustomDIB::GetUnitSpecifier() const
{
  CheckImage("GetUnitSpecifier");
  return FInternalDIB->GetImageInfo().UnitSpecifier;
}

int TGLDCustomDIB::GetWidthSpecific() const
{
  CheckImage("GetWidthSpecific");
  return FInternalDIB->GetImageInfo().WidthSpecific;
}

int TGLDCustomDIB::GetHeightSpecific() const
{
  CheckImage("GetHeightSpecific");
  return FInternalDIB->GetImageInfo().HeightSpecific;
}

// Unit 0 makes the two values a plain 1 to 1 ratio, 1 counts per metre and 2 per inch. Between 1
// and 2 the density is converted; coming from 0 there is none to convert, so both become 0. The
// header fields count per metre, so they are filled for unit 1 alone.
void TGLDCustomDIB::SetUnitSpecifier(int value)
{
  CheckImage("SetUnitSpecifier");
  if (value < 0 || value > 2)
    throw EGLDCustomDIB(DIBText::SErrSpecificType);
  if (value == GetUnitSpecifier())
    return;
  UniqueDIB();
  TGLDImageInfo& info = FInternalDIB->GetImageInfo();
  if (value == 0) {
    info.WidthSpecific = 1;
    info.HeightSpecific = 1;
    info.InfoHeader->biXPelsPerMeter = 0;
    info.InfoHeader->biYPelsPerMeter = 0;
  } else if (info.UnitSpecifier == 2 && value == 1) {
    info.WidthSpecific = ConvertInchToMeter(info.WidthSpecific);
    info.HeightSpecific = ConvertInchToMeter(info.HeightSpecific);
    info.InfoHeader->biXPelsPerMeter = info.WidthSpecific;
    info.InfoHeader->biYPelsPerMeter = info.HeightSpecific;
  } else if (info.UnitSpecifier == 1 && value == 2) {
    // Rounding here makes up for the truncation in ConvertInchToMeter: 96 became 3779, and 3779 *
    // 0.0254 = 95.99 comes back as 96.
    info.WidthSpecific = int(std::llround(double(info.WidthSpecific) * 254.0 / 10000.0));
    info.HeightSpecific = int(std::llround(double(info.HeightSpecific) * 254.0 / 10000.0));
    info.InfoHeader->biXPelsPerMeter = 0;
    info.InfoHeader->biYPelsPerMeter = 0;
  } else {
    info.WidthSpecific = 0;
    info.HeightSpecific = 0;
    info.InfoHeader->biXPelsPerMeter = 0;
    info.InfoHeader->biYPelsPerMeter = 0;
  }
  info.UnitSpecifier = value;
  Changed(this);
}

double TGLDCustomDIB::GetGamma() const
{
  CheckImage("GetGamma");
  return FInternalDIB->GetImageInfo().Gamma / 100000.0;
}

void TGLDCustomDIB::SetGamma(double value)
{
  CheckImage("SetGamma");
  UniqueDIB();
  const double scaled = value * 100000.0;
  // Gamma is stored as an integer times 100000, so 0.5 becomes 50000. Values that are not finite
  // are stored as 0 and others are limited to the int range first, because converting an
  // out-of-range double is undefined.
  FInternalDIB->GetImageInfo().Gamma = std::isfinite(scaled) ? int(std::clamp(scaled, -2147483648.0, 2147483647.0)) : 0;
  Changed(this);
}

TColor TGLDCustomDIB::GetTransColor() const
{
  CheckImage("GetTransColor");
  return FInternalDIB->GetTransColorValue();
}

void TGLDCustomDIB::SetTransColor(TColor colour)
{
  CheckImage("SetTransColor");
  UniqueDIB();
  FInternalDIB->SetTransRGB(colour);
  Changed(this);
}

TColor TGLDCustomDIB::GetBGColor() const
{
  CheckImage("GetBGColor");
  return FInternalDIB->GetBGColorValue();
}

void TGLDCustomDIB::SetBGColor(TColor colour)
{
  CheckImage("SetBGColor");
  UniqueDIB();
  FInternalDIB->SetBGRGB(colour);
  Changed(this);
}

TPalette TGLDCustomDIB::GetPalette() const
{
  CheckImage("GetPalette");
  return FInternalDIB->GetPaletteHandle();
}

void TGLDCustomDIB::SetPalette(const TPalette& palette)
{
  CheckImage("SetPalette");
  UniqueDIB();
  FInternalDIB->SetPaletteHandle(palette);
  UpdatePaletteModified();
  Changed(this);
}

void TGLDCustomDIB::SetWidth(int value)
{
  CheckImage("SetWidth");
  if (value == GetWidth())
    return;
  // Resizing goes through a copy that keeps format, palette and overlapping pixels.
  const TGLDImageInfo& src = FInternalDIB->GetImageInfo();
  // No UniqueDIB is needed: the old container is only read, and other graphics that share it keep
  // it when this one switches over.
  auto resized = CreateInternalDIB();
  // A 32-bit image is requested as 24 bits with alpha, which yields 32 bits again with every pixel
  // opaque black, so columns added on the right are opaque.
  resized->CreateImage(value, src.Height, src.BitCount == 32 ? 24 : src.BitCount, src.PaletteLength, src.ColorTBL,
                       src.BitCount == 32);
  const TGLDImageInfo& dst = resized->GetImageInfo();
  const int count = std::min(value, src.Width);
  for (int y = 0; y < src.Height; ++y)
    CopyPixelLine(dst.Row(y), src.Row(y), src.BitCount, count, 0);
  FInternalDIB = std::move(resized);
  Changed(this);
}

void TGLDCustomDIB::SetHeight(int value)
{
  CheckImage("SetHeight");
  if (value == GetHeight())
    return;
  const TGLDImageInfo& src = FInternalDIB->GetImageInfo();
  auto resized = CreateInternalDIB();
  resized->CreateImage(src.Width, value, src.BitCount == 32 ? 24 : src.BitCount, src.PaletteLength, src.ColorTBL,
                       src.BitCount == 32);
  const TGLDImageInfo& dst = resized->GetImageInfo();
  const int rows = std::min(value, src.Height);
  // The width is unchanged, so both images have the same row size and whole rows can be copied.
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst.Row(y), src.Row(y), std::size_t(src.DIBLineSize));
  FInternalDIB = std::move(resized);
  Changed(this);
}

void TGLDCustomDIB::CopyInfo(TGLDCustomDIB& dest) const
{
  dest.FLoadInfo = FLoadInfo;
}

// A null source resets to the small default picture. Another graphic of this class shares its
// container without copying pixels; a bitmap goes through AssignFromBitmap, and other sources are
// left to the base class.
void TGLDCustomDIB::Assign(TPersistent* source)
{
  if (source == nullptr) {
    ReleaseInternalDIB();
    FInternalDIB = CreateInternalDIB();
    UpdatePaletteModified();
    Changed(this);
    return;
  }
  if (auto* other = dynamic_cast<TGLDCustomDIB*>(source)) {
    if (other == this)
      return;
    ReleaseInternalDIB();
    FInternalDIB = other->FInternalDIB;
    other->CopyInfo(*this);
    // Set directly because the shared container's change mark may already have been used up by the
    // other graphic.
    SetPaletteModified(true);
    Changed(this);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    AssignFromBitmap(*bitmap);
    return;
  }
  TSSGraphic::Assign(source);
}

void TGLDCustomDIB::AssignTo(TPersistent* dest)
{
  CheckImage("AssignTo");
  if (auto* other = dynamic_cast<TGLDCustomDIB*>(dest)) {
    other->Assign(this);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    AssignToBitmap(*bitmap);
    return;
  }
  TSSGraphic::AssignTo(dest);
}

// Expects a present image: the callers run CheckImage first, so the error carries their own
// operation's name.
void TGLDCustomDIB::AssignToBitmap(TBitmap& bitmap) const
{
  const TGLDImageInfo& info = FInternalDIB->GetImageInfo();
  auto image =
      TBitmapImage::Create(info.Width, info.Height, BitmapFormatOf(info.BitCount), FInternalDIB->GetPaletteHandle());
  // Row bands on the thread pool: the copy is where the new picture's memory is first touched, so the
  // threads also share clearing its pages.
  const std::size_t bytes = std::min(image->Stride, std::size_t(info.DIBLineSize));
  ParallelRows(info.Height, image->Stride + std::size_t(info.DIBLineSize), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      if (info.BitCount == 32) {
        // The alpha byte is dropped: the colour bytes stay as they are, nothing is blended.
        NarrowRow32To24(info.Row(y), image->Row(y), info.Width);
      } else {
        std::memcpy(image->Row(y), info.Row(y), bytes);
      }
    }
  });
  bitmap.SetImage(std::move(image), bmDIB);
}

namespace {

// Turns the rows of an image in its own memory top-down in place and, for 32 bits, narrows every pixel
// to 24 bits and packs the rows at the 24-bit row size from the start of the memory, the row padding
// zero as in a new bitmap. Returns the bytes the rows now take.
std::size_t RowsTopDownInPlace(std::uint8_t* base, int width, int height, int bitCount, std::size_t lineSize,
                               std::size_t bitmapStride)
{
  const bool narrow = bitCount == 32;
  const auto narrowInSlot = [&](std::uint8_t* row) {
    NarrowRow32To24(row, row, width);
    std::memset(row + 3 * std::size_t(width), 0, bitmapStride - 3 * std::size_t(width));
  };
  // Pairs of rows swap places in bands; each band touches its own pairs only.
  ParallelRows((height + 1) / 2, 2 * lineSize, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      std::uint8_t* top = base + std::size_t(y) * lineSize;
      std::uint8_t* bottom = base + std::size_t(height - 1 - y) * lineSize;
      if (top != bottom)
        std::swap_ranges(top, top + lineSize, bottom);
      if (narrow) {
        narrowInSlot(top);
        if (top != bottom)
          narrowInSlot(bottom);
      }
    }
  });
  if (!narrow)
    return lineSize * std::size_t(height);
  // Each row moves down to its place at the smaller row size. A row's new place ends before the next
  // row's old place begins, so going from the top, no row is overwritten before it has moved.
  for (int y = 1; y < height; ++y)
    std::memmove(base + std::size_t(y) * bitmapStride, base + std::size_t(y) * lineSize, bitmapStride);
  return bitmapStride * std::size_t(height);
}

}  // namespace

// Moves the picture into the bitmap and leaves this graphic empty, avoiding a second copy of the
// pixels where possible. The graphic is also emptied when an error occurs, and the error is passed
// on.
void TGLDCustomDIB::TakeInto(TBitmap& bitmap)
{
  // The same check and text as Assign's path through AssignTo.
  CheckImage("AssignTo");
  TGLDImageInfo& info = FInternalDIB->GetImageInfo();
  const TPixelFormat format = BitmapFormatOf(info.BitCount);
  const int bits = BitsPerPixelOf(format);
  const std::size_t stride = std::size_t(RowBytes(info.Width, bits));
  // The memory can be handed over only if nobody else uses the container, the rows are its own and
  // bottom-up, and the buffer holds exactly these rows from its first byte. Otherwise the pixels
  // are copied.
  const bool own = FInternalDIB.use_count() == 1 && !info.RowsShared() && !info.TopDown &&
                   info.Rows.Data() == info.DIBits &&
                   info.Rows.Size() == std::size_t(info.DIBLineSize) * std::size_t(info.Height);
  // 1-, 4-, 8- and 24-bit rows are laid out alike in both; 32-bit rows narrow into a smaller stride.
  const bool sameRows = info.BitCount == bits && stride == std::size_t(info.DIBLineSize);
  const bool narrows = info.BitCount == 32 && format == pf24bit;
  const auto empty = [&] {
    FInternalDIB = CreateInternalDIB();
    // A new container holds the default 8 by 8 picture, so it is freed to make GetEmpty return
    // true.
    FInternalDIB->FreeImage();
    FLoadInfo = TGLDLoadInfo{};
  };
  try {
    if (own && (sameRows || narrows)) {
      auto image = std::make_shared<TBitmapImage>();
      image->Width = info.Width;
      image->Height = info.Height;
      image->Format = format;
      // Must be fetched before the container is dropped, since it is built from the container's
      // colour table.
      image->Palette = FInternalDIB->GetPaletteHandle();
      image->Stride = stride;
      // From here the container's rows are rearranged: the graphic cannot keep them.
      const int width = info.Width;
      const int height = info.Height;
      const int bitCount = info.BitCount;
      const std::size_t lineSize = std::size_t(info.DIBLineSize);
      TPixelBuffer rows = std::move(info.Rows);
      // This destroys the container that info refers to, so the sizes were copied out and the rows
      // moved out beforehand; info must not be used below.
      empty();
      const std::size_t used = RowsTopDownInPlace(rows.Data(), width, height, bitCount, lineSize, stride);
      rows.Shrink(used);
      image->Pixels = std::move(rows);
      bitmap.SetImage(std::move(image), bmDIB);
    } else {
      AssignToBitmap(bitmap);
      // Just this graphic's reference is dropped: others sharing the container keep their picture.
      empty();
    }
  } catch (...) {
    empty();
    throw;
  }
  Changed(this);
}

// Draws through a temporary 24-bit or palette bitmap, so the alpha of a 32-bit image has no effect
// here.
void TGLDCustomDIB::Draw(TCanvas& canvas, const TRect& rect)
{
  CheckImage("Draw");
  TBitmap bitmap;
  AssignToBitmap(bitmap);
  canvas.StretchDraw(rect, &bitmap);
}

// Takes over a finished container and its load information. The palette check comes after the
// switch because it reads the mark NewImage left on the new container.
void TGLDCustomDIB::AdoptImage(std::shared_ptr<TGLDCustomInternalDIB> internalDIB, TGLDLoadInfo loadInfo)
{
  ReleaseInternalDIB();
  FInternalDIB = std::move(internalDIB);
  FLoadInfo = std::move(loadInfo);
  UpdatePaletteModified();
  Changed(this);
}

// The stream is read into a temporary bitmap first, so a failed read raises before this graphic is
// touched.
void TGLDCustomDIB::LoadFromStream(TStream& stream)
{
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  Assign(&bitmap);
}

void TGLDCustomDIB::SaveToStream(TStream& stream)
{
  CheckImage("SaveToStream");
  TBitmap bitmap;
  AssignToBitmap(bitmap);
  bitmap.SaveToStream(stream);
}

// At this level the rectangle is ignored and the whole image is written as a bitmap; TSyPNG
// overrides this to write the part asked for.
void TGLDCustomDIB::RectSaveToStream(TStream& stream, int, int, int, int)
{
  SaveToStream(stream);
}

void TGLDCustomDIB::RectSaveToFile(const std::string& fileName, int x, int y, int width, int height)
{
  // The call is virtual, so a derived class's own format and rectangle check apply to files as
  // well.
  SaveFileSafely(fileName, [&](TStream& stream) { RectSaveToStream(stream, x, y, width, height); });
}
