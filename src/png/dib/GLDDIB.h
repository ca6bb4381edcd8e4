#pragma once
// The PNG image container: a device-independent image with its own pixel memory in the DIB layout
// (rows bottom-up, each padded to 4 bytes), a 256-entry colour table, one flag and one alpha byte per
// entry, transparency, background, resolution and gamma. TGLDCustomDIB objects share one
// TGLDCustomInternalDIB by reference and copy it before a change (copy on write).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"
#include "platform/Types.h"

enum class TGLDPixelFormat : std::uint8_t { GLpf1bit, GLpf4bit, GLpf8bit, GLpf24bit };
using enum TGLDPixelFormat;

// One colour-table entry, in the byte order of the table.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

struct TBitmapInfoHeader {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// The control block of one image: colour flags, palette alpha, header and colour table, in this order,
// so that header and table together form a BITMAPINFO.
struct TGLDControlBlock {
  std::array<std::uint8_t, 512> PaletteExtra{};  // 0-255 colour flags, 256-511 palette alpha
  TBitmapInfoHeader InfoHeader;
  std::array<TRGBQuad, 256> ColorTBL{};
};

// Flags of TGLDImageInfo: transparency kind (bits 0-1), background kind (bits 2-3), alpha kind (bits 4-6).
inline constexpr std::uint32_t GLDTransMask = 0x03;
inline constexpr std::uint32_t GLDTransIndex = 0x01;
inline constexpr std::uint32_t GLDTransColor = 0x02;
inline constexpr std::uint32_t GLDBGMask = 0x0C;
inline constexpr std::uint32_t GLDBGIndex = 0x04;
inline constexpr std::uint32_t GLDBGColor = 0x08;
inline constexpr std::uint32_t GLDAlphaMask = 0x70;
inline constexpr std::uint32_t GLDAlphaShift = 4;
// Alpha kinds as GetAlphaFlag reports them and SetAlphaFlag takes them.
inline constexpr int GLDAlphaNone = 0;
inline constexpr int GLDAlphaPalette = 1;  // one alpha byte per colour-table entry
inline constexpr int GLDAlphaChannel = 2;  // the fourth byte of every 32-bit pixel

// Describes one image and owns its memory. Moving it hands the memory over; the pointers stay valid
// because they point into heap blocks that move with the record.
//
// The rows are either the record's own (Rows, bottom-up) or a bitmap's, shared without a copy
// (SharedRows, top-down as the bitmap stores them). Shared rows are only read: the bitmap copies its
// pixels before its next change, and the container makes them its own (UniqueDIB) before one of its own.
struct TGLDImageInfo {
  int Width = 0;
  int Height = 0;         // always positive
  int BitCount = 0;       // 1, 4, 8, 24 or 32
  int PaletteLength = 0;  // 0 to 256
  TBitmapInfoHeader* InfoHeader = nullptr;
  TRGBQuad* ColorTBL = nullptr;
  std::uint8_t* PaletteExtra = nullptr;  // 512 bytes: flags of entries 0-255, then their alpha
  std::uint8_t* DIBits = nullptr;        // the bottom picture row (first in memory unless TopDown)
  std::uint8_t* BottomDIBits = nullptr;  // picture row 0, the top (last in memory unless TopDown)
  int DIBLineSize = 0;
  int UnitSpecifier = 0;  // 0 aspect ratio only, 1 pixels per metre, 2 pixels per inch
  int WidthSpecific = 0;
  int HeightSpecific = 0;
  int Gamma = 0;  // gamma x 100000; 0 = none
  std::uint32_t Flags = 0;
  std::uint32_t TransValue = 0;
  std::uint32_t BGValue = 0;
  int PaletteAlphaCount = 0;

  // The memory behind the pointers.
  std::unique_ptr<TGLDControlBlock> Control;
  TPixelBuffer Rows;
  // A bitmap's pixels whose rows this image reads in place of Rows; its rows run top-down.
  std::shared_ptr<const TBitmapImage> SharedRows;
  bool TopDown = false;

  TGLDImageInfo() = default;
  TGLDImageInfo(TGLDImageInfo&& other) noexcept { Swap(other); }
  TGLDImageInfo& operator=(TGLDImageInfo&& other) noexcept;
  void Swap(TGLDImageInfo& other) noexcept;

  bool HasMemory() const { return Control != nullptr; }
  // Address of picture row y (0 = top).
  std::uint8_t* Row(int y) const
  {
    const std::ptrdiff_t step = TopDown ? DIBLineSize : -std::ptrdiff_t(DIBLineSize);
    return BottomDIBits + std::ptrdiff_t(y) * step;
  }
  // Whether the rows are a bitmap's, read in place.
  bool RowsShared() const { return SharedRows != nullptr; }
  std::uint8_t* PaletteAlpha() const { return PaletteExtra + 256; }
  int AlphaKind() const { return int((Flags & GLDAlphaMask) >> GLDAlphaShift); }
};

// Row size in bytes: the packed row rounded up to a multiple of 4.
int GetLineSize(int width, int bitCount);
// Bytes of all rows: row size x |height|.
std::int64_t GetDIBMemLen(int width, int height, int bitCount);
// Exchanges the low and third bytes of a colour value (colour value <-> blue, green, red order).
constexpr TColor SwapBR(TColor c)
{
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF) | (c & 0xFF000000);
}
// x * 10000 / 254, truncated toward zero.
int ConvertInchToMeter(int x);
// Index of the entry with the smallest |db| + |dg| + |dr|; the first on ties; -1 without a palette.
int GetNearestColorIndex(const TGLDImageInfo& info, TColor colour);
// Copies count pixels of a source row, starting at pixel firstPixel, to the start of dest. 1- and 4-bit
// pixels are repacked so the first copied pixel is the destination's most significant bit / high
// nibble; 8-, 24- and 32-bit pixels are copied as bytes; other bit counts copy nothing.
void CopyPixelLine(std::uint8_t* dest, const std::uint8_t* source, int bitCount, int count, int firstPixel);
// Fills 256 colour-table entries with the halftone palette.
void SetHalfTonePalette(TRGBQuad* table);
// The halftone palette as a platform palette (256 entries).
TPalette GetHfTonePaletteHandle();
// The palette length an image of bitCount bits gets for a requested length: 2^bits below 8 bits; a
// request of 0 gives 256 entries at 8 bits and none above; 1 or more than 256 gives 256.
int SettledPaletteLength(int bitCount, int requested);
// The format of the bitmap that takes an image of bitCount bits: 1, 4 and 8 bits keep their depth with
// the palette, 24- and 32-bit images become 24-bit bitmaps (alpha is dropped).
TPixelFormat BitmapFormatOf(int bitCount);
// True when the screen is a palette device of at most 256 colours; never on this platform.
bool PaletteDisplay();

// Owns one image and is shared between TGLDCustomDIB objects (the holders count the references).
class TGLDCustomInternalDIB : public TObject {
public:
  // An 8 x 8 1-bit image with two black entries and no alpha.
  TGLDCustomInternalDIB();
  ~TGLDCustomInternalDIB() override;
  std::string ClassName() const override { return "TGLDCustomInternalDIB"; }

  // Allocates a new image into info without touching any object's image. A 24-bit image with alpha
  // becomes 32-bit. Refuses sizes over the platform limit before allocating (EInvalidGraphic).
  static void GetImageMemory(TGLDImageInfo& info, int width, int height, int bitCount, int paletteLength,
                             const TRGBQuad* palette, bool alpha);
  // Like GetImageMemory without a palette or alpha, but the rows are those of rows, read in place: its
  // format must have bitCount bits and its row stride the container's row size.
  static void GetSharedImageMemory(TGLDImageInfo& info, std::shared_ptr<const TBitmapImage> rows, int bitCount);
  // Releases info's memory and clears its pointers; a record without memory is left alone.
  static void FreeImageMemory(TGLDImageInfo& info);

  // Frees the current image and adopts info (which is left empty).
  virtual void NewImage(TGLDImageInfo& info);
  // GetImageMemory into a local record, then NewImage; a failure leaves the current image untouched.
  virtual void CreateImage(int width, int height, int bitCount, int paletteLength, const TRGBQuad* palette, bool alpha);
  virtual void FreeImage();
  // Gives other a copy of this image (size, format, palette block, rows, unit, gamma, flags, values).
  virtual void AssignTo(TGLDCustomInternalDIB& other) const;

  bool GetHasImage() const { return FHasImage; }
  bool GetPaletteChanged() const { return FPaletteChanged; }
  void SetPaletteChanged(bool value) { FPaletteChanged = value; }

  const TGLDImageInfo& GetImageInfo() const { return FImageInfo; }
  TGLDImageInfo& GetImageInfo() { return FImageInfo; }
  TBitmapInfoHeader* GetInfoHeader() const { return FImageInfo.InfoHeader; }
  TRGBQuad* GetColorTBL() const { return FImageInfo.ColorTBL; }
  std::uint8_t* GetDIBitsPtr() const { return FImageInfo.DIBits; }
  std::uint8_t* GetBottomDIBitsPtr() const { return FImageInfo.BottomDIBits; }
  int GetWidth() const { return FImageInfo.Width; }
  int GetHeight() const { return FImageInfo.Height; }
  int GetBitCount() const { return FImageInfo.BitCount; }
  int GetDIBLineSize() const { return FImageInfo.DIBLineSize; }
  int GetPaletteLength() const { return FImageInfo.PaletteLength; }
  int GetAlphaFlag() const { return FImageInfo.AlphaKind(); }
  void SetAlphaFlag(int kind);
  // Address of the palette alpha bytes when the image has an alpha kind, else nullptr.
  std::uint8_t* GetPaletteAlphaPtr() const;

  int GetTransIndex() const { return FTransIndex; }
  TColor GetTransColorValue() const { return FTransColor; }
  int GetBGIndex() const { return FBGIndex; }
  TColor GetBGColorValue() const { return FBGColor; }

  // Colour value of a table entry; 0 without a palette; an index outside the palette fails.
  TColor GetPaletteColor(int index) const;
  // -1 without a palette, else the nearest entry.
  int GetNearestPaletteIndex(TColor colour) const;
  // The image's palette (made on first use); empty when the palette length is 0.
  TPalette GetPaletteHandle();
  // Takes up to 256 entries of palette into the colour table; an empty palette only drops the cached one.
  void SetPaletteHandle(const TPalette& palette);
  // A value above 0xFFFFFF clears the setting; any other sets a colour value.
  void SetTransRGB(TColor colour);
  void SetBGRGB(TColor colour);

private:
  // TransIndex/TransColor and BGIndex/BGColor from Flags and the values.
  void UpdateDerived();
  TPalette MakePalette() const;

  bool FHasImage = false;
  bool FPaletteChanged = false;
  TGLDImageInfo FImageInfo;
  int FTransIndex = -1;
  TColor FTransColor = TColor(-1);
  int FBGIndex = -1;
  TColor FBGColor = TColor(-1);
  TPalette FPalette;
  bool FPaletteMade = false;
};

// What a descendant records about the file it loaded; CopyInfo copies it as a whole.
struct TGLDLoadInfo {
  int OffsetX = 0;
  int OffsetY = 0;
  bool SignatureSkipped = false;  // the signature was found at byte 256
  int FormatCode = 0;             // 13 after a PNG load
  int Interlace = 0;
  int HeaderWidth = 0;
  int HeaderHeight = 0;
  int SourceBitsPerPixel = 0;  // bits per pixel of the file without alpha
  int Grey = 0;                // 1 for grey files
  std::string Text;            // "$#" keyword CR LF text, entries separated by CR LF
  // Details of the file header beyond the block above, for information displays.
  int ColorType = 0;  // as the file declares it, 0, 2, 3, 4 or 6
  int BitDepth = 0;
  int PaletteEntries = 0;  // entries of the file's PLTE; 0 without one
};

// Placeholder between TGraphic and the container; adds nothing.
class TSSGraphic : public TGraphic {
public:
  std::string ClassName() const override { return "TSSGraphic"; }
};

class TGLDCustomDIB : public TSSGraphic {
public:
  TGLDCustomDIB();
  ~TGLDCustomDIB() override;
  std::string ClassName() const override { return "TGLDCustomDIB"; }

  // nullptr (a new 8 x 8 image), another TGLDCustomDIB (shares its image) or a TBitmap (copies it).
  void Assign(TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;

  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  // Resizes keeping the overlapping pixels and the palette.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  int GetBitCount() const;
  int GetPaletteSize() const;
  bool GetAlphaFlag() const;
  int GetUnitSpecifier() const;
  void SetUnitSpecifier(int value);
  int GetWidthSpecific() const;
  int GetHeightSpecific() const;
  double GetGamma() const;
  void SetGamma(double value);
  // -1 (as TColor 0xFFFFFFFF) when not set.
  TColor GetTransColor() const;
  void SetTransColor(TColor colour);
  TColor GetBGColor() const;
  void SetBGColor(TColor colour);

  TPalette GetPalette() const override;
  void SetPalette(const TPalette& palette) override;

  // BMP streams through the platform bitmap.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  virtual void RectSaveToStream(TStream& stream, int x, int y, int width, int height);
  void RectSaveToFile(const std::string& fileName, int x, int y, int width, int height);

  // Gives the picture to bitmap as Assign would (the same format, palette and bytes, and the bitmap's
  // change event) and leaves this graphic empty. When the image is this graphic's alone, the bitmap takes
  // its pixel memory: the rows are turned top-down in place, and 32-bit pixels are narrowed to 24 bits in
  // place and the spare tail is given back, so the picture is never held twice. A shared image is copied.
  // Fails with EGLDCustomDIB "AssignTo: not Image" without an image. After any other failure this
  // graphic is empty and the bitmap unchanged.
  void TakeInto(TBitmap& bitmap);

  virtual void CopyInfo(TGLDCustomDIB& dest) const;
  const TGLDLoadInfo& GetLoadInfo() const { return FLoadInfo; }

  // Fails with EGLDCustomDIB "<name>: not Image" when there is no image.
  void CheckImage(const char* name) const;
  // Makes the image private when it is shared with another graphic or reads a bitmap's rows; returns
  // whether it copied.
  bool UniqueDIB();
  // The shared image object and how many graphics hold it.
  const std::shared_ptr<TGLDCustomInternalDIB>& GetInternalDIB() const { return FInternalDIB; }
  long GetRefCount() const { return FInternalDIB.use_count(); }

protected:
  void AssignTo(TPersistent* dest) override;
  virtual std::shared_ptr<TGLDCustomInternalDIB> CreateInternalDIB();
  void ReleaseInternalDIB();
  void UpdatePaletteModified();
  // Replaces the image by a copy of the bitmap's picture.
  void AssignFromBitmap(TBitmap& bitmap);
  // Writes the image into the bitmap as 1/4/8 bits with the palette or as 24 bits.
  void AssignToBitmap(TBitmap& bitmap) const;
  // Adopts a freshly loaded image and its load information (the previous image is released).
  void AdoptImage(std::shared_ptr<TGLDCustomInternalDIB> internalDIB, TGLDLoadInfo loadInfo);

  std::shared_ptr<TGLDCustomInternalDIB> FInternalDIB;
  TGLDLoadInfo FLoadInfo;
};
