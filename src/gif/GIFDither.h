#pragma once
// Colour lookups (which palette index, and which palette colour, stand for a red, green, blue) and dither
// engines that walk a row, ask their lookup for each pixel and, for error diffusion, spread the difference
// between the wanted and the chosen colour onto pixels not yet visited. Every engine walks serpentine:
// the first row left to right, the next right to left, and so on.

#include <array>
#include <cstdint>
#include <memory>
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

// Error buffers of an engine that spreads over several rows: Rows x 3 channels of RowWidth + 2 x Margin
// slots; pixel x uses slot x + Margin. Row 0 holds the errors of the row being walked.
class TMultiRowDitherer : public TDitherEngine {
public:
  TMultiRowDitherer(int rowWidth, TColorLookup& lookup, int rows, int margin, int divisor);
  int DitherPixel(int red, int green, int blue) override;
  void EndRow() override;

protected:
  // Adds error e of a channel, times weight, to the slot `offset` pixels ahead (in the walking
  // direction) in row `row`.
  void AddError(int channel, int row, int offset, int weight, int e)
  {
    FBuffers[std::size_t(row)][std::size_t(channel)][std::size_t(FSlot + offset * FStep)] += e * weight;
  }
  // Spreads the error e of one channel over the engine's kernel.
  virtual void Spread(int channel, int e) = 0;

  int FDivisor;

private:
  int FMargin;
  int FSlot = 0;
  std::vector<std::array<std::vector<int>, 3>> FBuffers;
};

class T5by3Ditherer : public TMultiRowDitherer {
public:
  T5by3Ditherer(int rowWidth, TColorLookup& lookup, int kernelSum)
      : TMultiRowDitherer(rowWidth, lookup, 3, 2, kernelSum), FKernelSum(kernelSum)
  {
  }

protected:
  int FKernelSum;
};

class TStuckiDitherer final : public T5by3Ditherer {
public:
  TStuckiDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 42) {}
  std::string ClassName() const override { return "TStuckiDitherer"; }

protected:
  void Spread(int channel, int e) override;
};

class TSierraDitherer final : public T5by3Ditherer {
public:
  TSierraDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 32) {}
  std::string ClassName() const override { return "TSierraDitherer"; }

protected:
  void Spread(int channel, int e) override;
};

class TJaJuNiDitherer final : public T5by3Ditherer {
public:
  TJaJuNiDitherer(int rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 48) {}
  std::string ClassName() const override { return "TJaJuNiDitherer"; }

protected:
  void Spread(int channel, int e) override;
};

class TSteveArcheDitherer final : public TMultiRowDitherer {
public:
  TSteveArcheDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, 4, 3, 200) {}
  std::string ClassName() const override { return "TSteveArcheDitherer"; }

protected:
  void Spread(int channel, int e) override;
};

class TBurkesDitherer final : public TMultiRowDitherer {
public:
  TBurkesDitherer(int rowWidth, TColorLookup& lookup) : TMultiRowDitherer(rowWidth, lookup, 2, 2, 32) {}
  std::string ClassName() const override { return "TBurkesDitherer"; }

protected:
  void Spread(int channel, int e) override;
};
