#pragma once
// The GIF object model: TGIFImage (a platform graphic) holding a header with the logical screen and the
// global colour table, a list of frames (TGIFSubImage), and per frame its image descriptor, local colour
// table, decoded pixel indices and extensions. Reading fills the tree (GIFRead.cpp, GIFDecode.cpp), rendering
// turns it into a TBitmap (GIFRender.cpp), the writing side fills it from a bitmap and writes it out
// (GIFImport.cpp, GIFOptimize.cpp, GIFWrite.cpp).

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"
#include "platform/Types.h"

#include "gif/GIFTexts.h"

// ---------------------------------------------------------------------------------------------------------
// Enumerations and sets

enum class TGIFVersion : std::uint8_t { gvUnknown, gv87a, gv89a };
using enum TGIFVersion;

enum class TGIFSeverity : std::uint8_t { gsInfo, gsWarning, gsError };
using enum TGIFSeverity;

// Values 4 to 7 of a file are kept as they are (TDisposalMethod(5) and so on).
enum class TDisposalMethod : std::uint8_t { dmNone, dmNoDisposal, dmBackground, dmPrevious };
using enum TDisposalMethod;

enum class TGIFCompression : std::uint8_t { gcLZW, gcRLE };
using enum TGIFCompression;

enum class TColorReduction : std::uint8_t {
  rmNone, rmWindows20, rmWindows256, rmWindowsGray, rmMonochrome, rmGrayScale, rmNetscape, rmQuantize,
  rmQuantizeWindows, rmPalette
};
using enum TColorReduction;

enum class TDitherMode : std::uint8_t {
  dmNearest, dmFloydSteinberg, dmStucki, dmSierra, dmJaJuNI, dmSteveArche, dmBurkes
};
using enum TDitherMode;

enum class TGIFOptimizeOption : std::uint8_t { ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors };
using enum TGIFOptimizeOption;

enum class TGIFDrawOption : std::uint8_t {
  goAsync, goTransparent, goAnimate, goLoop, goLoopContinously, goValidateCanvas, goDirectDraw, goClearOnLoop,
  goTile, goDither, goAutoDither
};
using enum TGIFDrawOption;

// The platform's seven thread priorities, idle first. Kept as a setting only: the unit starts no threads.
enum class TThreadPriority : std::uint8_t {
  tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical
};
using enum TThreadPriority;

// A set of enumeration values, bit n standing for value n.
template <typename E, typename Bits>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> values)
  {
    for (E v : values)
      FBits = Bits(FBits | Bit(v));
  }
  static constexpr TEnumSet FromBits(Bits bits)
  {
    TEnumSet s;
    s.FBits = bits;
    return s;
  }
  constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
  constexpr void Include(E v) { FBits = Bits(FBits | Bit(v)); }
  constexpr void Exclude(E v) { FBits = Bits(FBits & ~Bit(v)); }
  constexpr Bits GetBits() const { return FBits; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  friend constexpr bool operator==(const TEnumSet&, const TEnumSet&) = default;

private:
  static constexpr Bits Bit(E v) { return Bits(Bits(1) << unsigned(v)); }
  Bits FBits = 0;
};

using TGIFDrawOptions = TEnumSet<TGIFDrawOption, std::uint16_t>;
using TGIFOptimizeOptions = TEnumSet<TGIFOptimizeOption, std::uint8_t>;

// ---------------------------------------------------------------------------------------------------------
// Records as they stand in the file (packed, little-endian fields)

#pragma pack(push, 1)
struct TGIFColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};

struct TScreenDescriptor {
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t PackedFields = 0;
  std::uint8_t BackgroundColorIndex = 0;
  std::uint8_t AspectRatio = 0;
};

struct TImageDescriptor {
  std::uint8_t Separator = 0x2C;
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t PackedFields = 0;
};

struct TGIFGCERec {
  std::uint8_t BlockSize = 4;
  std::uint8_t PackedFields = 0;
  std::uint16_t Delay = 0;
  std::uint8_t TransparentColorIndex = 0;
  std::uint8_t Terminator = 0;
};

struct TGIFPlainTextExtensionRec {
  std::uint8_t BlockSize = 12;
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t CellWidth = 0;
  std::uint8_t CellHeight = 0;
  std::uint8_t TextFGColorIndex = 0;
  std::uint8_t TextBGColorIndex = 0;
};

using TGIFIdentifierCode = std::array<char, 8>;
using TGIFAuthenticationCode = std::array<char, 3>;

struct TGIFApplicationRec {
  TGIFIdentifierCode Identifier{};
  TGIFAuthenticationCode Authentication{};
  friend bool operator==(const TGIFApplicationRec&, const TGIFApplicationRec&) = default;
};
#pragma pack(pop)

static_assert(sizeof(TGIFColor) == 3);
static_assert(sizeof(TScreenDescriptor) == 7);
static_assert(sizeof(TImageDescriptor) == 10);
static_assert(sizeof(TGIFGCERec) == 6);
static_assert(sizeof(TGIFPlainTextExtensionRec) == 13);
static_assert(sizeof(TGIFApplicationRec) == 11);

// Block bytes of the file.
inline constexpr std::uint8_t bsPlainTextExtension = 0x01;
inline constexpr std::uint8_t bsGraphicControlExtension = 0xF9;
inline constexpr std::uint8_t bsCommentExtension = 0xFE;
inline constexpr std::uint8_t bsApplicationExtension = 0xFF;
inline constexpr std::uint8_t bsExtensionIntroducer = 0x21;
inline constexpr std::uint8_t bsImageDescriptor = 0x2C;
inline constexpr std::uint8_t bsTrailer = 0x3B;

// ---------------------------------------------------------------------------------------------------------
// Unit-wide settings (their names are part of the unit's interface)

struct TGIFVersionRec {
  std::array<char, 3> Text{};
};

extern TGIFDrawOptions GIFImageDefaultDrawOptions;
extern TColorReduction GIFImageDefaultColorReduction;
extern int GIFImageDefaultColorReductionBits;
extern TDitherMode GIFImageDefaultDitherMode;
extern TGIFCompression GIFImageDefaultCompression;
extern TThreadPriority GIFImageDefaultThreadPriority;
extern int GIFImageDefaultAnimationSpeed;
extern bool DoAutoDither;
extern bool PaletteDevice;
extern bool GIFImageRenderOnLoad;
extern bool GIFImageOptimizeOnStream;
extern const TGIFVersionRec GIFVersions[3];  // indexed by gv87a, gv89a (gvUnknown has no text)
extern int GIFDelayExp;
extern int GIFDefaultDelay;
extern int GIFMinimumDelay;
extern int GIFMaximumDelay;
extern unsigned CF_GIF;
// The pixel indices that the frames of one file may hold together when it is loaded (1 GiB). Each frame is
// also bound by the platform's picture limit on its own; this bounds a file of many large frames.
inline constexpr std::int64_t GIFMaximumLoadPixels = std::int64_t(1) << 30;

// Unit start: registers TGIFImage with TPicture for "GIF" ("GIF Image") and for the clipboard format
// "GIF Image"; PaletteDevice and DoAutoDither stay false (there is no palette screen). Safe to call again.
void InitializeGIFUnit();
// Unit end: unregisters TGIFImage from TPicture.
void FinalizeGIFUnit();
// Removes goLoop from GIFImageDefaultDrawOptions.
void Register();

// ---------------------------------------------------------------------------------------------------------
// Unit-level helpers

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;

constexpr TColor RGB2Color(const TGIFColor& c) { return RGB(c.Red, c.Green, c.Blue); }
constexpr TGIFColor Color2RGB(TColor c) { return TGIFColor{GetRValue(c), GetGValue(c), GetBValue(c)}; }

// Reads n bytes; fewer → "Premature end of data".
void ReadCheck(TStream& stream, void* buffer, std::int64_t n);
// Reads one byte; 0 at the end of the stream (which ends every loop that uses it).
std::uint8_t ReadByte(TStream& stream);
void WriteByte(TStream& stream, std::uint8_t b);
// Data sub-blocks into strings (one per sub-block, cut at the first zero byte) / strings into sub-blocks.
void ReadStrings(TStream& stream, std::vector<std::string>& list);
void WriteStrings(TStream& stream, const std::vector<std::string>& list);
// 0 for n = 0, else the smallest b >= 1 with 2^b >= n.
int BitsForColorCount(int n);
// The 216-colour palette: entry 36r + 6g + b = (51r, 51g, 51b).
TPalette WebPalette();

using TGIFWarning = std::function<void(TObject* Sender, TGIFSeverity Severity, const std::string& Message)>;

// ---------------------------------------------------------------------------------------------------------
// Colour tables

struct TUsageCount {
  int Count = 0;
  int Index = 0;
};
using TColorMapHistogram = std::array<TUsageCount, 256>;
using TColorMapReduction = std::array<std::uint8_t, 256>;

class TGIFColorMap : public TPersistent {
public:
  TGIFColorMap() = default;
  std::string ClassName() const override { return "TGIFColorMap"; }

  void Clear();
  void SetCapacity(int n);
  // Reads n entries (3 bytes each); no change notification.
  void LoadFromStream(TStream& stream, int n);
  // The entries, then black entries up to 2^GetBitsPerPixel; nothing when empty.
  void SaveToStream(TStream& stream) const;

  int GetCount() const { return FCount; }
  int GetCapacity() const { return FCapacity; }
  bool GetSortFlag() const { return FSortFlag; }
  void SetSortFlag(bool value) { FSortFlag = value; }
  int GetBitsPerPixel() const { return BitsForColorCount(FCount); }
  // The entries as stored (Capacity entries); Data()[i] for i < Count is a used entry.
  const TGIFColor* Data() const { return FEntries.data(); }
  TGIFColor* Data() { return FEntries.data(); }

  int IndexOf(TColor colour) const;
  int Add(TColor colour);
  int AddUnique(TColor colour);
  void Delete(int index);
  // Out of range: warning "Invalid color index", then entry 0 ("Color table is empty" when there is none).
  TColor GetColor(int index) const;
  void SetColor(int index, TColor colour);

  void ImportPalette(const TPalette& palette);
  void ImportColorMap(const TGIFColor* entries, int n);
  // n entries of 4 bytes: blue, green, red, reserved.
  void ImportColorTable(const std::uint8_t* table, int n);
  // The colour table of a palette bitmap (what a selected DIB's colour table is on the platform).
  void ImportDIBColors(const TBitmap& bitmap);
  // Empty table → empty palette; else Count entries with flags 4 (no-collapse).
  TPalette ExportPalette() const;

  void Assign(TPersistent* source) override;

  virtual void Warning(TGIFSeverity severity, const std::string& message) const = 0;
  virtual void BuildHistogram(TColorMapHistogram& histogram) = 0;
  virtual void MapImages(const TColorMapReduction& map) = 0;
  virtual bool Optimize() = 0;
  virtual void Changed() = 0;

protected:
  // Sorts by usage and drops unused entries (writing side).
  bool DoOptimize();

  std::vector<TGIFColor> FEntries;
  int FCount = 0;
  int FCapacity = 0;
  bool FSortFlag = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
  explicit TGIFGlobalColorMap(TGIFHeader* header) : FOwnerHeader(header) {}
  std::string ClassName() const override { return "TGIFGlobalColorMap"; }
  void Warning(TGIFSeverity severity, const std::string& message) const override;
  void BuildHistogram(TColorMapHistogram& histogram) override;
  void MapImages(const TColorMapReduction& map) override;
  bool Optimize() override;
  void Changed() override;
  TGIFHeader* GetOwnerHeader() const { return FOwnerHeader; }

private:
  TGIFHeader* FOwnerHeader;  // not owned
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
  explicit TGIFLocalColorMap(TGIFSubImage* subImage) : FOwnerSubImage(subImage) {}
  std::string ClassName() const override { return "TGIFLocalColorMap"; }
  void Warning(TGIFSeverity severity, const std::string& message) const override;
  void BuildHistogram(TColorMapHistogram& histogram) override;
  void MapImages(const TColorMapReduction& map) override;
  bool Optimize() override;
  void Changed() override;
  TGIFSubImage* GetOwnerSubImage() const { return FOwnerSubImage; }

private:
  TGIFSubImage* FOwnerSubImage;  // not owned
};

// ---------------------------------------------------------------------------------------------------------
// Items and lists

class TGIFItem : public TPersistent {
public:
  explicit TGIFItem(TGIFImage* image) : FImage(image) {}
  std::string ClassName() const override { return "TGIFItem"; }

  virtual TGIFVersion GetVersion() const { return gv87a; }
  virtual void Warning(TGIFSeverity severity, const std::string& message) const;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToFile(const std::string& fileName);
  virtual void LoadFromFile(const std::string& fileName);

  TGIFImage* GetImage() const { return FImage; }

protected:
  TGIFImage* FImage;  // OwnerImage, not owned
};

class TGIFList : public TPersistent {
public:
  explicit TGIFList(TGIFImage* image) : FImage(image) {}
  ~TGIFList() override;
  std::string ClassName() const override { return "TGIFList"; }

  TGIFItem* GetItem(int index) const;
  // Replaces the item at index (the old one is freed).
  void SetItem(int index, std::unique_ptr<TGIFItem> item);
  int GetCount() const { return int(FItems.size()); }
  int Add(std::unique_ptr<TGIFItem> item);
  void Insert(int index, std::unique_ptr<TGIFItem> item);
  // Frees the item.
  void Delete(int index);
  // Takes the item out without freeing it; nullptr when it is not in the list.
  std::unique_ptr<TGIFItem> Remove(TGIFItem* item);
  // Deletes from index 0 until the list is empty.
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  int IndexOf(const TGIFItem* item) const;
  TGIFItem* First() const;
  TGIFItem* Last() const;

  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream, TObject* parent) = 0;
  virtual void Warning(TGIFSeverity severity, const std::string& message) const;

  TGIFImage* GetImage() const { return FImage; }

protected:
  std::vector<std::unique_ptr<TGIFItem>> FItems;  // ItemList, owned
  TGIFImage* FImage;                              // OwnerImage, not owned
};

class TGIFImageList : public TGIFList {
public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFImageList"; }
  TGIFSubImage* GetImage(int index) const;
  void SetImage(int index, std::unique_ptr<TGIFSubImage> image);
  void SaveToStream(TStream& stream) override;
  // All blocks up to the trailer; parent is the TGIFImage.
  void LoadFromStream(TStream& stream, TObject* parent) override;
  using TGIFList::GetImage;
};

class TGIFExtensionList : public TGIFList {
public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFExtensionList"; }
  TGIFExtension* GetExtension(int index) const;
  void SetExtension(int index, std::unique_ptr<TGIFExtension> extension);
  // The extension blocks in front of an image block; parent is the TGIFSubImage.
  void LoadFromStream(TStream& stream, TObject* parent) override;
};

// ---------------------------------------------------------------------------------------------------------
// Header, frame, trailer

class TGIFHeader : public TGIFItem {
public:
  explicit TGIFHeader(TGIFImage* image);
  ~TGIFHeader() override;
  std::string ClassName() const override { return "TGIFHeader"; }

  void Clear();
  void Assign(TPersistent* source) override;
  TGIFVersion GetVersion() const override;
  void Prepare();
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);
  std::uint8_t GetBackgroundColorIndex() const { return FScreenDescriptor.BackgroundColorIndex; }
  void SetBackgroundColorIndex(int index);
  int GetBitsPerPixel() const;
  int GetColorResolution() const;
  std::uint8_t GetAspectRatio() const { return FScreenDescriptor.AspectRatio; }
  void SetAspectRatio(std::uint8_t value) { FScreenDescriptor.AspectRatio = value; }
  int GetWidth() const { return FScreenDescriptor.Width; }
  int GetHeight() const { return FScreenDescriptor.Height; }
  void SetWidth(int value) { FScreenDescriptor.Width = std::uint16_t(value); }
  void SetHeight(int value) { FScreenDescriptor.Height = std::uint16_t(value); }

  TScreenDescriptor& ScreenDescriptor() { return FScreenDescriptor; }
  const TScreenDescriptor& ScreenDescriptor() const { return FScreenDescriptor; }
  TGIFGlobalColorMap& GetColorMap() const { return *FColorMap; }

private:
  TScreenDescriptor FScreenDescriptor;
  std::unique_ptr<TGIFGlobalColorMap> FColorMap;  // GlobalColorMap, owned
};

class TGIFSubImage : public TGIFItem {
public:
  explicit TGIFSubImage(TGIFImage* image);
  ~TGIFSubImage() override;
  std::string ClassName() const override { return "TGIFSubImage"; }

  void Clear();
  bool GetEmpty() const;
  TGIFVersion GetVersion() const override;

  // Bounds: index 1 left, 2 top, 3 width, 4 height.
  int GetBounds(int index) const;
  void SetBounds(int index, int value);
  int GetLeft() const { return FDescriptor.Left; }
  int GetTop() const { return FDescriptor.Top; }
  int GetWidth() const { return FDescriptor.Width; }
  int GetHeight() const { return FDescriptor.Height; }
  void SetLeft(int value) { SetBounds(1, value); }
  void SetTop(int value) { SetBounds(2, value); }
  void SetWidth(int value) { SetBounds(3, value); }
  void SetHeight(int value) { SetBounds(4, value); }
  void DoSetBounds(int left, int top, int width, int height);
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& rect);
  TRect GetClientRect() const;

  // Pixel indices: width × height bytes, rows from the top, no padding.
  void NewImage();
  void FreeImage();
  void NeedImage();
  std::uint8_t* GetData() { return FData.Data(); }
  const std::uint8_t* GetData() const { return FData.Data(); }
  int GetDataSize() const { return FDataSize; }
  std::uint8_t* GetScanline(int y);
  std::uint8_t GetPixel(int x, int y);
  void SetPixel(int x, int y, std::uint8_t index);

  TGIFColorMap& GetActiveColorMap() const;
  TGIFLocalColorMap& GetColorMap() const { return *FLocalColorMap; }
  bool GetInterlaced() const { return (FDescriptor.PackedFields & 0x40) != 0; }
  void SetInterlaced(bool value);
  int GetBitsPerPixel() const;
  int GetColorResolution() const;

  TImageDescriptor& Descriptor() { return FDescriptor; }
  const TImageDescriptor& Descriptor() const { return FDescriptor; }
  TGIFExtensionList& GetExtensions() const { return *FExtensions; }
  TGIFGraphicControlExtension* GetGraphicControlExtension() const { return FGCE; }
  void SetGraphicControlExtension(TGIFGraphicControlExtension* gce) { FGCE = gce; }
  bool GetTransparent() const { return FTransparent; }
  void SetTransparent(bool value) { FTransparent = value; }

  // Palette and rendering (GIFRender.cpp).
  TPalette GetPalette() const;
  void SetPalette(const TPalette& palette);
  TBitmap* GetBitmap();
  void SetBitmap(TBitmap* bitmap);
  bool GetHasBitmap() const { return FBitmap != nullptr; }
  void SetHasBitmap(bool value);
  TBitmap& NewBitmap();
  void FreeBitmap();
  void FreeMask();
  bool HasMask();
  const TBitmap* GetMask() const { return FMask.get(); }
  bool GetMaskPending() const { return FNeedMask; }
  void Draw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  void StretchDraw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  TRect ScaleRect(const TRect& rect) const;

  void AssignTo(TPersistent* dest) override;

  // Reading (GIFRead.cpp, GIFDecode.cpp).
  void LoadFromStream(TStream& stream) override;
  void Decompress(TStream& stream);

  // Writing side (GIFImport.cpp, GIFOptimize.cpp, GIFWrite.cpp).
  void Assign(TPersistent* source) override;
  void Crop();
  void Merge(TGIFSubImage* previous);
  void Compress(TStream& stream);
  void Prepare();
  void SaveToStream(TStream& stream) override;

private:
  std::unique_ptr<TBitmap> DoGetBitmap();
  std::unique_ptr<TBitmap> DoGetDitherBitmap();
  void MakeMask(const std::vector<std::uint8_t>& bits, bool any);
  void ImportBitmap(TBitmap& bitmap);
  void ImportGraphic(TGraphic& graphic);
  void ImportViaDraw(TBitmap& bitmap, TGraphic& graphic);
  void ApplyMaskTransparency(TBitmap* mask);

  TImageDescriptor FDescriptor;
  std::unique_ptr<TGIFLocalColorMap> FLocalColorMap;  // owned
  std::unique_ptr<TGIFExtensionList> FExtensions;     // ExtensionList, owned
  TPixelBuffer FData;                                 // PixelData
  int FDataSize = 0;                                  // PixelDataSize
  TGIFGraphicControlExtension* FGCE = nullptr;        // ControlExtension, owned by FExtensions
  bool FTransparent = false;                          // TransparentFlag
  std::unique_ptr<TBitmap> FBitmap;                   // CachedBitmap
  std::unique_ptr<TBitmap> FMask;                     // TransparencyMask
  bool FNeedMask = true;                              // MaskPending
  mutable TPalette FPalette;                          // CachedPalette (empty: none)
};

class TGIFTrailer : public TGIFItem {
public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
};

// ---------------------------------------------------------------------------------------------------------
// Extensions and their class registries

// A class of extension as the registries hold it: its name, its label, its virtual constructor and its
// refinement of a lookup (FindSubExtension).
struct TGIFExtensionClassInfo;
using TGIFExtensionClass = const TGIFExtensionClassInfo*;
struct TGIFExtensionClassInfo {
  const char* Name;
  std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* subImage);
  // Refines a class found by label; the stream is read on from the current position. self is the class
  // asked; returns self to confirm it.
  TGIFExtensionClass (*FindSubExtension)(TGIFExtensionClass self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
public:
  explicit TGIFExtension(TGIFSubImage* subImage);
  std::string ClassName() const override { return "TGIFExtension"; }

  TGIFVersion GetVersion() const override { return gv89a; }
  virtual std::uint8_t GetExtensionType() const = 0;
  virtual TGIFExtensionClass GetClass() const = 0;
  // Writes the introducer and the label.
  void SaveToStream(TStream& stream) override;
  // Reads the introducer and the label: "Invalid extension introducer" /
  // "Internal error: Extension Instance does not match Extension Label".
  void LoadFromStream(TStream& stream) override;

  // Peeks at the label (and for applications the identifier) after an introducer that was already read;
  // the position is unchanged afterwards. nullptr: no class for it.
  static TGIFExtensionClass FindExtension(TStream& stream);
  static TGIFExtensionClass DefaultFindSubExtension(TGIFExtensionClass self, TStream& stream);
  static void RegisterExtension(std::uint8_t label, TGIFExtensionClass extensionClass);

  TGIFSubImage* GetSubImage() const { return FSubImage; }

protected:
  TGIFSubImage* FSubImage;  // OwnerSubImage, not owned
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
  explicit TGIFGraphicControlExtension(TGIFSubImage* subImage);
  ~TGIFGraphicControlExtension() override;
  std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsGraphicControlExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  bool GetTransparent() const { return (FGCExtension.PackedFields & 0x01) != 0; }
  void SetTransparent(bool value);
  bool GetUserInput() const { return (FGCExtension.PackedFields & 0x02) != 0; }
  void SetUserInput(bool value);
  TDisposalMethod GetDisposal() const { return TDisposalMethod((FGCExtension.PackedFields >> 2) & 7); }
  void SetDisposal(TDisposalMethod value);
  int GetDelay() const { return FGCExtension.Delay; }
  void SetDelay(int value) { FGCExtension.Delay = std::uint16_t(value); }
  std::uint8_t GetTransparentColorIndex() const { return FGCExtension.TransparentColorIndex; }
  void SetTransparentColorIndex(int index);
  TColor GetTransparentColor() const;
  void SetTransparentColor(TColor colour);

  TGIFGCERec& ControlRecord() { return FGCExtension; }
  const TGIFGCERec& ControlRecord() const { return FGCExtension; }

private:
  TGIFGCERec FGCExtension;
};

class TGIFTextExtension : public TGIFExtension {
public:
  explicit TGIFTextExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFTextExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsPlainTextExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  // index 1 left, 2 top, 3 width, 4 height of the text grid.
  int GetBounds(int index) const;
  void SetBounds(int index, int value);
  // index 1 cell width, 2 cell height.
  int GetCharWidthHeight(int index) const;
  void SetCharWidthHeight(int index, int value);
  // index 1 foreground, 2 background.
  int GetColorIndex(int index) const;
  void SetColorIndex(int index, int value);
  TColor GetForegroundColor() const;
  void SetForegroundColor(TColor colour);
  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);

  TGIFPlainTextExtensionRec& PlainTextRecord() { return FPlainTextExtension; }
  std::vector<std::string>& Text() { return FText; }
  const std::vector<std::string>& Text() const { return FText; }

private:
  TGIFPlainTextExtensionRec FPlainTextExtension;
  std::vector<std::string> FText;  // TextLines
};

class TGIFCommentExtension : public TGIFExtension {
public:
  explicit TGIFCommentExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFCommentExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsCommentExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  std::vector<std::string>& Text() { return FText; }
  const std::vector<std::string>& Text() const { return FText; }

private:
  std::vector<std::string> FText;  // TextLines
};

class TGIFApplicationExtension : public TGIFExtension {
public:
  explicit TGIFApplicationExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFApplicationExtension"; }
  // The abstract base: its Create is null; lookups that end on it give TGIFUnknownAppExtension.
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsApplicationExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  static TGIFExtensionClass FindSubExtension(TGIFExtensionClass self, TStream& stream);
  static void RegisterExtension(const TGIFApplicationRec& ident, TGIFExtensionClass extensionClass);

  std::string GetIdentifier() const;
  void SetIdentifier(const std::string& value);
  std::string GetAuthentication() const;
  void SetAuthentication(const std::string& value);
  TGIFApplicationRec& AppIdent() { return FIdent; }
  const TGIFApplicationRec& AppIdent() const { return FIdent; }

  virtual void SaveData(TStream& stream) = 0;
  virtual void LoadData(TStream& stream) = 0;

protected:
  TGIFApplicationRec FIdent;
};

// One raw data sub-block.
class TGIFBlock : public TObject {
public:
  explicit TGIFBlock(int size);
  std::string ClassName() const override { return "TGIFBlock"; }
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  std::uint8_t GetSize() const { return FSize; }
  std::uint8_t* GetData() { return FData.data(); }
  const std::uint8_t* GetData() const { return FData.data(); }

private:
  std::uint8_t FSize;              // ByteCount
  std::vector<std::uint8_t> FData;  // Bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
  explicit TGIFUnknownAppExtension(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage) {}
  std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  void SaveData(TStream& stream) override;
  void LoadData(TStream& stream) override;
  std::vector<std::unique_ptr<TGIFBlock>>& Blocks() { return FBlocks; }
  const std::vector<std::unique_ptr<TGIFBlock>>& Blocks() const { return FBlocks; }

private:
  std::vector<std::unique_ptr<TGIFBlock>> FBlocks;  // DataBlocks, owned
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* subImage);
  std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  void SaveData(TStream& stream) override;
  void LoadData(TStream& stream) override;
  std::uint16_t GetLoops() const { return FLoops; }
  void SetLoops(std::uint16_t value) { FLoops = value; }
  std::uint32_t GetBufferSize() const { return FBufferSize; }
  void SetBufferSize(std::uint32_t value) { FBufferSize = value; }

private:
  std::uint16_t FLoops = 0;       // LoopCount
  std::uint32_t FBufferSize = 0;  // StreamBufferSize
};

struct TExtensionRecord {
  TGIFExtensionClass ExtensionClass = nullptr;
  std::uint8_t ExtensionLabel = 0;
};
struct TAppExtensionRecord {
  TGIFExtensionClass ExtensionClass = nullptr;
  TGIFApplicationRec Ident;
};
using TExtensionList = std::vector<TExtensionRecord>;
using TAppExtensionList = std::vector<TAppExtensionRecord>;

// The registries, created on first use with their initial entries; lookups scan from the last entry.
TExtensionList& ExtensionRegistry();
TAppExtensionList& AppExtensionRegistry();

// ---------------------------------------------------------------------------------------------------------
// The image

class TGIFImage : public TGraphic {
public:
  TGIFImage();
  ~TGIFImage() override;
  std::string ClassName() const override { return "TGIFImage"; }

  void Clear();
  void NewImage();
  bool GetEmpty() const override { return FImages->GetCount() == 0; }
  int GetWidth() const override;
  int GetHeight() const override;
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  TGIFVersion GetVersion() const;
  int GetColorResolution() const;
  int GetBitsPerPixel() const;
  std::uint8_t GetBackgroundColorIndex() const;
  void SetBackgroundColorIndex(int index);
  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);
  std::uint8_t GetAspectRatio() const;
  void SetAspectRatio(std::uint8_t value);
  bool GetIsTransparent() const;
  bool Equals(const TGraphic* graphic) const { return graphic == this; }
  TGIFColorMap& GetColorMap() const;
  bool GetDoDither() const;

  TGIFDrawOptions GetDrawOptions() const { return FDrawOptions; }
  void SetDrawOptions(TGIFDrawOptions value);
  bool GetAnimate() const { return FDrawOptions.Contains(goAnimate); }
  void SetAnimate(bool value);
  int GetForceFrame() const { return FForceFrame; }
  void SetForceFrame(int value);
  int GetAnimationSpeed() const { return FAnimationSpeed; }
  void SetAnimationSpeed(int value);
  int GetReductionBits() const { return FReductionBits; }
  void SetReductionBits(int value);
  TColorReduction GetColorReduction() const { return FColorReduction; }
  void SetColorReduction(TColorReduction value) { FColorReduction = value; }
  TDitherMode GetDitherMode() const { return FDitherMode; }
  void SetDitherMode(TDitherMode value) { FDitherMode = value; }
  TGIFCompression GetCompression() const { return FCompression; }
  void SetCompression(TGIFCompression value) { FCompression = value; }
  TThreadPriority GetThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority value) { FThreadPriority = value; }
  TColor GetPaintBackgroundColor() const { return FPaintBackgroundColor; }
  void SetPaintBackgroundColor(TColor value) { FPaintBackgroundColor = value; }

  TGIFImageList& GetImages() const { return *FImages; }
  TGIFHeader& GetHeader() const { return *FHeader; }

  // A platform graphic: a new frame assigned from it; a frame: taken as it is (the image takes ownership).
  // Anything else: "Object type not supported for operation". Returns the frame's index.
  int Add(TPersistent* source);
  int Add(std::unique_ptr<TGIFSubImage> frame);
  void Pack();
  void FixHeaderWidthHeight();

  // Rendering (GIFRender.cpp).
  TPalette GetPalette() const override;
  void SetPalette(const TPalette& palette) override;
  TBitmap* GetBitmap();
  TBitmap& NewBitmap();
  void FreeBitmap();
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Animation is not built: these only stop what a draw left cached.
  void PaintStart() {}
  void PaintStop();
  void PaintPause() {}
  void PaintResume() {}
  void PaintRestart() {}
  void StopDraw() {}

  // Reads the file into memory first: the parser reads it a few bytes at a time.
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  // Counts the pixels of a frame being loaded against GIFMaximumLoadPixels before they are allocated.
  // Beyond the limit the frames read so far are dropped and EInvalidGraphic ("画像が大きすぎます") is raised.
  void ReserveLoadPixels(std::int64_t pixels);

  // Writing side (GIFImport.cpp, GIFOptimize.cpp, GIFWrite.cpp).
  void Assign(TPersistent* source) override;
  void SaveToStream(TStream& stream) override;
  void WriteData(TStream& stream);
  void Optimize(TGIFOptimizeOptions options, TColorReduction colorReduction, TDitherMode ditherMode,
                int reductionBits);
  void OptimizeColorMap();

  virtual void Warning(TObject* sender, TGIFSeverity severity, const std::string& message);
  TGIFWarning OnWarning;

  // The five painter callbacks, kept for assignment only (the unit never animates).
  TNotifyEvent OnStartPaint;
  TNotifyEvent OnPaint;
  TNotifyEvent OnAfterPaint;
  TNotifyEvent OnLoop;
  TNotifyEvent OnEndPaint;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  std::unique_ptr<TGIFImageList> FImages;  // FrameList, owned
  std::unique_ptr<TGIFHeader> FHeader;     // ScreenHeader, owned
  std::unique_ptr<TBitmap> FBitmap;        // CachedBitmap
  mutable TPalette FGlobalPalette;         // CachedPalette (empty: none)
  TGIFDrawOptions FDrawOptions;
  TColorReduction FColorReduction = rmNetscape;
  int FReductionBits = 8;
  TDitherMode FDitherMode = dmNearest;
  TGIFCompression FCompression = gcLZW;
  TThreadPriority FThreadPriority = tpNormal;
  int FAnimationSpeed = 100;
  int FForceFrame = -1;
  TColor FPaintBackgroundColor = clNone;
  bool FDrawing = false;                // DrawingFlag
  mutable bool FPaletteGuard = false;  // PaletteGuardFlag
  std::int64_t FLoadPixels = -1;        // pixels of the frames read by the running load; -1: none runs
};
