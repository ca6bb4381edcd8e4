#pragma once
// Basic value types of the platform layer: colours, points, rectangles, the object roots and events.

#include <cstdint>
#include <functional>
#include <string>

using TColor = std::uint32_t;  // red in bits 0-7, green 8-15, blue 16-23

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
// What Canvas.Pixels reads outside its bitmap: every channel 255.
inline constexpr TColor clOutside = 0xFFFFFFFF;

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr std::uint8_t GetRValue(TColor c)
{
  return std::uint8_t(c);
}
constexpr std::uint8_t GetGValue(TColor c)
{
  return std::uint8_t(c >> 8);
}
constexpr std::uint8_t GetBValue(TColor c)
{
  return std::uint8_t(c >> 16);
}

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(int left, int top, int right, int bottom)
{
  return TRect{left, top, right, bottom};
}

// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

// Root of every class that reports its class name (assignment errors name both classes).
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Objects that copy themselves from another object of a related class.
class TPersistent : public TObject {
public:
  // Copies Source into this object. The base asks Source to AssignTo this object; a source that
  // cannot do that raises EConvertError naming both classes.
  virtual void Assign(TPersistent* Source);
  std::string ClassName() const override { return "TPersistent"; }

protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(const TPersistent* Source) const;

  friend class TPersistentAccess;
};

// Lets one class call another's protected AssignTo, as Assign does.
class TPersistentAccess {
public:
  static void AssignTo(TPersistent* source, TPersistent* dest) { source->AssignTo(dest); }
};
