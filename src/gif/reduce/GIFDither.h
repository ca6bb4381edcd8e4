#pragma once
// Colour lookups (which palette index, and which palette colour, stand for a red, green, blue) and dither
// engines that walk a row, ask their lookup for each pixel and, for error diffusion, spread the difference
// between the wanted and the chosen colour onto pixels not yet visited. Every engine walks serpentine:
// the first row left to right, the next right to left, and so on.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Palette.h"
#include "platform/Types.h"

// The palette colour a lookup chose.
struct TChosenColor {
  int Red = 0;
  int Green = 0;
  int Blue = 0;
};

class TColorLookup : public TObject {
public:
  explicit TColorLookup(const TPalette&) {}
  std::string ClassName() const override { return "TColorLookup"; }
  // The palette index for the colour; chosen receives that entry's colour.
  virtual int Match(int red, int green, int blue, TChosenColor& chosen) = 0;
  // Number of palette colours the lookup can return; 0 makes the lookup unusable.
  int GetColorCount() const { return FColorCount; }

protected:
  int FColorCount = 0;
};

// The 6 x 6 x 6 web cube: level = (component + 3) div 51, index = 36 r + 6 g + b.
class TNetscapeColorLookup final : public TColorLookup {
public:
  explicit TNetscapeColorLookup(const TPalette& palette);
  std::string ClassName() const override { return "TNetscapeColorLookup"; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override;
  static int Level(int component) { return (component + 3) / 51; }
};

// Nearest palette entry by city-block distance, remembered per 5-5-5 cell: the first answer found for a
// cell is given to every later colour of that cell.
class TFastColorLookup final : public TColorLookup {
public:
  explicit TFastColorLookup(const TPalette& palette);
  std::string ClassName() const override { return "TFastColorLookup"; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override;

private:
  std::vector<TPaletteEntry> FPaletteCopy;
  std::vector<std::int16_t> FCellMap;
};

// The platform's nearest palette entry.
class TSlowColorLookup final : public TColorLookup {
public:
  explicit TSlowColorLookup(const TPalette& palette);
  std::string ClassName() const override { return "TSlowColorLookup"; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override;

private:
  TPalette FPaletteCopy;
  std::unique_ptr<TNearestColorCache> FNearest;
};

class TGrayScaleLookup final : public TColorLookup {
public:
  explicit TGrayScaleLookup(const TPalette& palette);
  std::string ClassName() const override { return "TGrayScaleLookup"; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override;
};

class TMonochromeLookup final : public TColorLookup {
public:
  explicit TMonochromeLookup(const TPalette& palette);
  std::string ClassName() const override { return "TMonochromeLookup"; }
  int Match(int red, int green, int blue, TChosenColor& chosen) override;
};

// The plain engine: nearest colour, no diffusion.
class TDitherEngine : public TObject {
public:
  TDitherEngine(int rowWidth, TColorLookup& lookup) : FMatcher(&lookup), FRowWidth(rowWidth) {}
  std::string ClassName() const override { return "TDitherEngine"; }
  // The index for the pixel at column X; afterwards X has moved by Step.
  virtual int DitherPixel(int red, int green, int blue);
  // Called after each row: reverses the direction and puts X on the new row's first pixel.
  virtual void EndRow();

  int GetStep() const { return FStep; }
  int GetX() const { return FX; }
  int GetRowWidth() const { return FRowWidth; }

protected:
  int FStep = 1;
  int FX = 0;
  TColorLookup* FMatcher;  // not owned
  int FRowWidth;
  TChosenColor FChosen;  // the colour chosen by the last DitherPixel
};

class TFloydSteinbergDitherer final : public TDitherEngine {
public:
  TFloydSteinbergDitherer(int rowWidth, TColorLookup& lookup);
  std::string ClassName() const override { return "TFloydSteinbergDitherer"; }
  int DitherPixel(int red, int green, int blue) override;
  void EndRow() override;

private:
  struct TChannel {
    std::vector<int> Errors;
    int Carry = 0;
    int Below = 0;
    int BelowBehind = 0;
  };
  std::array<TChannel, 3> FChannels;
  int FSlot = 0;
};

// An error diffusion kernel: the share of a pixel's error (Weight / Divisor) that each tap receives, Offset
// pixels ahead in the walking direction on the row Row below (0: the row being walked). Margin is the
// largest offset to either side.
struct TDitherTap {
  int Row;
  int Offset;
  int Weight;
};
struct TDitherKernel {
  int Rows;
  int Margin;
  int Divisor;
  std::span<const TDitherTap> Taps;
};

inline constexpr TDitherTap kStuckiTaps[] = {{0, 1, 8}, {0, 2, 4},  {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4},
                                             {1, 2, 2}, {2, -2, 1}, {2, -1, 2}, {2, 0, 4},  {2, 1, 2}, {2, 2, 1}};
inline constexpr TDitherTap kSierraTaps[] = {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5},
                                             {1, 1, 4}, {1, 2, 2}, {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};
inline constexpr TDitherTap kJaJuNiTaps[] = {{0, 1, 7}, {0, 2, 5},  {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5},
                                             {1, 2, 3}, {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3}, {2, 2, 1}};
inline constexpr TDitherTap kSteveArcheTaps[] = {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30},
                                                 {1, 3, 16}, {2, -2, 12}, {2, 0, 26},  {2, 2, 12},
                                                 {3, -3, 5}, {3, -1, 12}, {3, 1, 12},  {3, 3, 5}};
inline constexpr TDitherTap kBurkesTaps[] = {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4},
                                             {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};

inline constexpr TDitherKernel kStuckiKernel{3, 2, 42, kStuckiTaps};
inline constexpr TDitherKernel kSierraKernel{3, 2, 32, kSierraTaps};
inline constexpr TDitherKernel kJaJuNiKernel{3, 2, 48, kJaJuNiTaps};
inline constexpr TDitherKernel kSteveArcheKernel{4, 3, 200, kSteveArcheTaps};
inline constexpr TDitherKernel kBurkesKernel{2, 2, 32, kBurkesTaps};

// Error buffers of an engine that spreads over several rows: Rows x 3 channels of RowWidth + 2 x Margin
// slots; pixel x uses slot x + Margin. Row 0 holds the errors of the row being walked.
class TMultiRowDitherer : public TDitherEngine {
public:
  TMultiRowDitherer(int rowWidth, TColorLookup& lookup, const TDitherKernel& kernel);
  int DitherPixel(int red, int green, int blue) override;
  void EndRow() override;

private:
  // Spreads the error e of one channel over the kernel's taps.
  void Spread(int channel, int e);

  const TDitherKernel& FKernel;
  int FSlot = 0;
  std::vector<std::array<std::vector<int>, 3>> FBuffers;
};

class TStuckiDitherer final : public TMultiRowDitherer {
public:
  TStuckiDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, kStuckiKernel) {}
  std::string ClassName() const override { return "TStuckiDitherer"; }
};

class TSierraDitherer final : public TMultiRowDitherer {
public:
  TSierraDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, kSierraKernel) {}
  std::string ClassName() const override { return "TSierraDitherer"; }
};

class TJaJuNiDitherer final : public TMultiRowDitherer {
public:
  TJaJuNiDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, kJaJuNiKernel) {}
  std::string ClassName() const override { return "TJaJuNiDitherer"; }
};

class TSteveArcheDitherer final : public TMultiRowDitherer {
public:
  TSteveArcheDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, kSteveArcheKernel) {}
  std::string ClassName() const override { return "TSteveArcheDitherer"; }
};

class TBurkesDitherer final : public TMultiRowDitherer {
public:
  TBurkesDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, kBurkesKernel) {}
  std::string ClassName() const override { return "TBurkesDitherer"; }
};
