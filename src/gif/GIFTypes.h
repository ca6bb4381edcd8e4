#pragma once
// What every part of the GIF unit shares: the enumerations and flag sets of its interface, the records and
// block bytes of the file format, and the colour conversions of a colour table entry.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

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
  rmNone,
  rmWindows20,
  rmWindows256,
  rmWindowsGray,
  rmMonochrome,
  rmGrayScale,
  rmNetscape,
  rmQuantize,
  rmQuantizeWindows,
  rmPalette
};
using enum TColorReduction;

enum class TDitherMode : std::uint8_t {
  dmNearest,
  dmFloydSteinberg,
  dmStucki,
  dmSierra,
  dmJaJuNI,
  dmSteveArche,
  dmBurkes
};
using enum TDitherMode;

enum class TGIFOptimizeOption : std::uint8_t { ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors };
using enum TGIFOptimizeOption;

enum class TGIFDrawOption : std::uint8_t {
  goAsync,
  goTransparent,
  goAnimate,
  goLoop,
  goLoopContinously,
  goValidateCanvas,
  goDirectDraw,
  goClearOnLoop,
  goTile,
  goDither,
  goAutoDither
};
using enum TGIFDrawOption;

// The platform's seven thread priorities, idle first. Kept as a setting only: the unit starts no threads.
enum class TThreadPriority : std::uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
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

// Runs a function when the scope it stands in is left, also by an exception.
template <typename TFn>
class TScopeExit {
public:
  explicit TScopeExit(TFn fn) : FFn(std::move(fn)) {}
  ~TScopeExit() { FFn(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  TFn FFn;
};

using TGIFDrawOptions = TEnumSet<TGIFDrawOption, std::uint16_t>;
using TGIFOptimizeOptions = TEnumSet<TGIFOptimizeOption, std::uint8_t>;

// One field of a record over the file's bytes; each returns the position after the field.
inline const std::uint8_t* LoadField(std::uint8_t& field, const std::uint8_t* p)
{
  field = *p;
  return p + 1;
}
inline const std::uint8_t* LoadField(std::uint16_t& field, const std::uint8_t* p)
{
  field = LoadLE16(p);
  return p + 2;
}
inline std::uint8_t* StoreField(std::uint8_t field, std::uint8_t* p)
{
  *p = field;
  return p + 1;
}
inline std::uint8_t* StoreField(std::uint16_t field, std::uint8_t* p)
{
  StoreLE16(p, field);
  return p + 2;
}

// ---------------------------------------------------------------------------------------------------------
// Records as they stand in the file. Each lists its fields in file order (Fields), and LoadRecord and
// StoreRecord go field by field over the file's kSize bytes (16-bit fields little-endian), so nothing depends
// on the machine's byte order or on the records' layout in memory.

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
  template <typename TSelf, typename TIO>
  static constexpr void Fields(TSelf& r, TIO&& io)
  {
    io(r.Width, r.Height, r.PackedFields, r.BackgroundColorIndex, r.AspectRatio);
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
  template <typename TSelf, typename TIO>
  static constexpr void Fields(TSelf& r, TIO&& io)
  {
    io(r.Separator, r.Left, r.Top, r.Width, r.Height, r.PackedFields);
  }
};

struct TGIFGCERec {
  std::uint8_t BlockSize = 4;
  std::uint8_t PackedFields = 0;
  std::uint16_t Delay = 0;
  std::uint8_t TransparentColorIndex = 0;
  std::uint8_t Terminator = 0;

  static constexpr int kSize = 6;
  template <typename TSelf, typename TIO>
  static constexpr void Fields(TSelf& r, TIO&& io)
  {
    io(r.BlockSize, r.PackedFields, r.Delay, r.TransparentColorIndex, r.Terminator);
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
  template <typename TSelf, typename TIO>
  static constexpr void Fields(TSelf& r, TIO&& io)
  {
    io(r.BlockSize, r.Left, r.Top, r.Width, r.Height, r.CellWidth, r.CellHeight, r.TextFGColorIndex,
       r.TextBGColorIndex);
  }
};

using TGIFIdentifierCode = std::array<char, 8>;
using TGIFAuthenticationCode = std::array<char, 3>;

struct TGIFApplicationRec {
  TGIFIdentifierCode Identifier{};
  TGIFAuthenticationCode Authentication{};
  friend bool operator==(const TGIFApplicationRec&, const TGIFApplicationRec&) = default;
};

// A record's fields from its kSize bytes at p, and back.
template <typename TRecord>
void LoadRecord(TRecord& record, const std::uint8_t* p)
{
  TRecord::Fields(record, [&p](auto&... fields) { ((p = LoadField(fields, p)), ...); });
}
template <typename TRecord>
void StoreRecord(const TRecord& record, std::uint8_t* p)
{
  TRecord::Fields(record, [&p](const auto&... fields) { ((p = StoreField(fields, p)), ...); });
}

template <typename TRecord>
constexpr int FieldBytes()
{
  TRecord record{};
  int n = 0;
  TRecord::Fields(record, [&n](auto&... fields) { ((n += int(sizeof(fields))), ...); });
  return n;
}
static_assert(FieldBytes<TScreenDescriptor>() == TScreenDescriptor::kSize);
static_assert(FieldBytes<TImageDescriptor>() == TImageDescriptor::kSize);
static_assert(FieldBytes<TGIFGCERec>() == TGIFGCERec::kSize);
static_assert(FieldBytes<TGIFPlainTextExtensionRec>() == TGIFPlainTextExtensionRec::kSize);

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

constexpr TColor RGB2Color(const TGIFColor& c)
{
  return RGB(c.Red, c.Green, c.Blue);
}
constexpr TGIFColor Color2RGB(TColor c)
{
  return TGIFColor{GetRValue(c), GetGValue(c), GetBValue(c)};
}

using TGIFWarning = std::function<void(TObject* Sender, TGIFSeverity Severity, const std::string& Message)>;

struct TGIFVersionRec {
  std::array<char, 3> Text{};
};
