#pragma once
// What every part of the GIF unit shares: the enumerations and flag sets of its interface, the records and
// block bytes of the file format, and the colour conversions of a colour table entry.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/ByteOrder.h"
#include "platform/Types.h"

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
// Records as they stand in the file. Load and Store go field by field over the file's bytes (little-endian
// 16-bit fields), so nothing depends on the machine's byte order or on the records' layout in memory.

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

  static constexpr int kSize = 7;
  void Load(const std::uint8_t* p)
  {
    Width = LoadLE16(p);
    Height = LoadLE16(p + 2);
    PackedFields = p[4];
    BackgroundColorIndex = p[5];
    AspectRatio = p[6];
  }
  void Store(std::uint8_t* p) const
  {
    StoreLE16(p, Width);
    StoreLE16(p + 2, Height);
    p[4] = PackedFields;
    p[5] = BackgroundColorIndex;
    p[6] = AspectRatio;
  }
};

struct TImageDescriptor {
  std::uint8_t Separator = 0x2C;
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t PackedFields = 0;

  static constexpr int kSize = 10;
  void Load(const std::uint8_t* p)
  {
    Separator = p[0];
    Left = LoadLE16(p + 1);
    Top = LoadLE16(p + 3);
    Width = LoadLE16(p + 5);
    Height = LoadLE16(p + 7);
    PackedFields = p[9];
  }
  void Store(std::uint8_t* p) const
  {
    p[0] = Separator;
    StoreLE16(p + 1, Left);
    StoreLE16(p + 3, Top);
    StoreLE16(p + 5, Width);
    StoreLE16(p + 7, Height);
    p[9] = PackedFields;
  }
};

struct TGIFGCERec {
  std::uint8_t BlockSize = 4;
  std::uint8_t PackedFields = 0;
  std::uint16_t Delay = 0;
  std::uint8_t TransparentColorIndex = 0;
  std::uint8_t Terminator = 0;

  static constexpr int kSize = 6;
  void Load(const std::uint8_t* p)
  {
    BlockSize = p[0];
    PackedFields = p[1];
    Delay = LoadLE16(p + 2);
    TransparentColorIndex = p[4];
    Terminator = p[5];
  }
  void Store(std::uint8_t* p) const
  {
    p[0] = BlockSize;
    p[1] = PackedFields;
    StoreLE16(p + 2, Delay);
    p[4] = TransparentColorIndex;
    p[5] = Terminator;
  }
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

  static constexpr int kSize = 13;
  void Load(const std::uint8_t* p)
  {
    BlockSize = p[0];
    Left = LoadLE16(p + 1);
    Top = LoadLE16(p + 3);
    Width = LoadLE16(p + 5);
    Height = LoadLE16(p + 7);
    CellWidth = p[9];
    CellHeight = p[10];
    TextFGColorIndex = p[11];
    TextBGColorIndex = p[12];
  }
  void Store(std::uint8_t* p) const
  {
    p[0] = BlockSize;
    StoreLE16(p + 1, Left);
    StoreLE16(p + 3, Top);
    StoreLE16(p + 5, Width);
    StoreLE16(p + 7, Height);
    p[9] = CellWidth;
    p[10] = CellHeight;
    p[11] = TextFGColorIndex;
    p[12] = TextBGColorIndex;
  }
};

using TGIFIdentifierCode = std::array<char, 8>;
using TGIFAuthenticationCode = std::array<char, 3>;

struct TGIFApplicationRec {
  TGIFIdentifierCode Identifier{};
  TGIFAuthenticationCode Authentication{};
  friend bool operator==(const TGIFApplicationRec&, const TGIFApplicationRec&) = default;
};
#pragma pack(pop)

// The colour table and the application identifier are byte arrays: they are read and written as they lie.
static_assert(sizeof(TGIFColor) == 3);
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
// Shared names

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;

constexpr TColor RGB2Color(const TGIFColor& c) { return RGB(c.Red, c.Green, c.Blue); }
constexpr TGIFColor Color2RGB(TColor c) { return TGIFColor{GetRValue(c), GetGValue(c), GetBValue(c)}; }

using TGIFWarning = std::function<void(TObject* Sender, TGIFSeverity Severity, const std::string& Message)>;

struct TGIFVersionRec {
  std::array<char, 3> Text{};
};
