/*
 * Turns red, green and blue values into palette indices, with or without error diffusion. The
 * caller passes the pixels of a row to DitherPixel in walking order and then calls EndRow. A
 * diffusing engine adds the stored error to the pixel, clamps it, lets the base DitherPixel ask
 * the lookup, and takes the new error from FChosen. Errors are stored as weighted sums and divided
 * only when read. The base class moves FX, and the diffusing engines move their own FSlot by the
 * same FStep.
 */
#include "gif/reduce/GIFDither.h"

#include <algorithm>
#include <cstdlib>

namespace {

int Clamp255(int v)
{
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

// --- lookups -------------------------------------------------------------------------------------

TNetscapeColorLookup::TNetscapeColorLookup(const TPalette& palette) : TColorLookup(palette)
{
  // Fixed at 6 x 6 x 6 whatever palette is passed; Match never looks at the palette, so the one in
  // use must have the cube's order.
  FColorCount = 216;
}

int TNetscapeColorLookup::Match(int red, int green, int blue, TChosenColor& chosen)
{
  // For 200, 100, 50 the levels are 3, 2 and 1, which gives the colour 153, 102, 51 and the index
  // 108 + 12 + 1 = 121.
  const int r = Level(red);
  const int g = Level(green);
  const int b = Level(blue);
  chosen = {51 * r, 51 * g, 51 * b};
  return 36 * r + 6 * g + b;
}

namespace {

int CellOf(int red, int green, int blue)
{
  // Drops the low three bits of each component. Components must lie in 0 to 255: white gives 31 +
  // 992 + 31744 = 32767, the last slot of the map.
  return (red >> 3) + (green >> 3) * 32 + (blue >> 3) * 1024;
}

}  // namespace

TFastColorLookup::TFastColorLookup(const TPalette& palette) : TColorLookup(palette)
{
  const int n = std::min(palette.Count(), 256);
  FPaletteCopy.assign(palette.Entries().begin(), palette.Entries().begin() + n);
  FColorCount = n;
  FCellMap.assign(32768, -1);
  // The first entry that falls into a cell owns it.
  for (int i = 0; i < n; ++i) {
    // Seeds the map so that palette colours need no search. Reds of 8 and 15 with equal green and
    // blue share a cell, so the later entry is not returned for that cell, even for its exact
    // colour.
    const TPaletteEntry& e = FPaletteCopy[std::size_t(i)];
    std::int16_t& cell = FCellMap[std::size_t(CellOf(e.peRed, e.peGreen, e.peBlue))];
    if (cell == -1)
      cell = std::int16_t(i);
  }
}

int TFastColorLookup::Match(int red, int green, int blue, TChosenColor& chosen)
{
  std::int16_t& cell = FCellMap[std::size_t(CellOf(red, green, blue))];
  if (cell < 0) {
    // City-block distance; only a strictly smaller distance wins, so the lowest index takes ties.
    int best = 0x30000;
    int index = 0;
    for (int i = 0; i < FColorCount; ++i) {
      const TPaletteEntry& e = FPaletteCopy[std::size_t(i)];
      // The distance is at most 3 x 255 = 765, far below the starting value of best, so the first
      // entry is always accepted.
      const int d = std::abs(red - e.peRed) + std::abs(green - e.peGreen) + std::abs(blue - e.peBlue);
      if (d < best) {
        best = d;
        index = i;
      }
    }
    // Stored for the whole cell, so the answer for a colour can depend on which colour of its cell
    // was asked first.
    cell = std::int16_t(index);
  }
  const TPaletteEntry& e = FPaletteCopy[std::size_t(cell)];
  chosen = {e.peRed, e.peGreen, e.peBlue};
  return cell;
}

TSlowColorLookup::TSlowColorLookup(const TPalette& palette) : TColorLookup(palette)
{
  // An empty palette leaves FNearest null, so GetColorCount has to be checked before Match is
  // called.
  FColorCount = palette.Count();
  if (FColorCount > 0) {
    FPaletteCopy = palette;
    FNearest = std::make_unique<TNearestColorCache>(FPaletteCopy);
  }
}

int TSlowColorLookup::Match(int red, int green, int blue, TChosenColor& chosen)
{
  // The casts keep only the low byte, so the components must already be in 0 to 255; the diffusing
  // engines clamp for this reason.
  const int index = FNearest->Lookup(std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue));
  const TPaletteEntry& e = FPaletteCopy[index];
  chosen = {e.peRed, e.peGreen, e.peBlue};
  return index;
}

TGrayScaleLookup::TGrayScaleLookup(const TPalette& palette) : TColorLookup(palette)
{
  // The index returned is the grey level itself, so the palette in use has to be a ramp from black
  // at 0 to white at 255.
  FColorCount = 256;
}

int TGrayScaleLookup::Match(int red, int green, int blue, TChosenColor& chosen)
{
  // The weights add up to 256, so the shift brings the sum back to 0 to 255. White stays 255, and
  // pure red gives 19635 >> 8 = 76.
  const int grey = (77 * red + 150 * green + 29 * blue) >> 8;
  chosen = {grey, grey, grey};
  return grey;
}

TMonochromeLookup::TMonochromeLookup(const TPalette& palette) : TColorLookup(palette)
{
  FColorCount = 2;
}

int TMonochromeLookup::Match(int red, int green, int blue, TChosenColor& chosen)
{
  // The threshold is 127 x 256, compared before any shift: a grey of 127 is still black and 128 is
  // white.
  if (77 * red + 150 * green + 29 * blue > 32512) {
    chosen = {255, 255, 255};
    return 1;
  }
  chosen = {0, 0, 0};
  return 0;
}

// --- plain engine --------------------------------------------------------------------------------

int TDitherEngine::DitherPixel(int red, int green, int blue)
{
  const int index = FMatcher->Match(red, green, blue, FChosen);
  FX += FStep;
  return index;
}

void TDitherEngine::EndRow()
{
  FStep = -FStep;
  // FX has run one step past the row by now. With a width of 10 it goes from 10 to 9 for a
  // leftward row, and from -1 to 0 for a rightward one.
  FX = FStep == 1 ? 0 : FRowWidth - 1;
}

// --- Floyd-Steinberg -----------------------------------------------------------------------------
//
// One error row per channel. The 7/16 share for the next pixel travels in Carry; the shares for the row
// below are collected in Below (this pixel) and BelowBehind (the pixel behind) and land in the buffer one
// pixel late, so each slot is written once per row.

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int rowWidth, TColorLookup& lookup) : TDitherEngine(rowWidth, lookup)
{
  for (TChannel& channel : FChannels)
    channel.Errors.assign(std::size_t(rowWidth) + 2, 0);
}

int TFloydSteinbergDitherer::DitherPixel(int red, int green, int blue)
{
  const int input[3] = {red, green, blue};
  int wanted[3];
  // The stored sums are in sixteenths, and the 8 added rounds them. A carry of 70 with no stored
  // error adds 78 / 16 = 4 to the input.
  for (int c = 0; c < 3; ++c) {
    const TChannel& channel = FChannels[std::size_t(c)];
    wanted[c] = Clamp255(input[c] + (channel.Errors[std::size_t(FSlot)] + channel.Carry + 8) / 16);
  }
  const int index = TDitherEngine::DitherPixel(wanted[0], wanted[1], wanted[2]);
  const int chosen[3] = {FChosen.Red, FChosen.Green, FChosen.Blue};
  for (int c = 0; c < 3; ++c) {
    TChannel& channel = FChannels[std::size_t(c)];
    // Measured from the clamped value, so the part cut off at 0 or 255 is dropped and not passed
    // on to the neighbours.
    const int e = wanted[c] - chosen[c];
    if (e != 0) {
      channel.Errors[std::size_t(FSlot)] = channel.BelowBehind + 3 * e;
      channel.BelowBehind = channel.Below + 5 * e;
      channel.Below = e;
      channel.Carry = 7 * e;
    } else {
      channel.Carry = 0;
    }
  }
  FSlot += FStep;
  return index;
}

void TFloydSteinbergDitherer::EndRow()
{
  for (TChannel& channel : FChannels) {
    // The last share of the row is still pending and must be stored while FSlot has its old
    // position. The resets keep error from leaking into the next row, and only then does the base
    // class turn the direction.
    channel.Errors[std::size_t(FSlot)] = channel.BelowBehind;
    channel.Carry = 0;
    channel.Below = 0;
    channel.BelowBehind = 0;
  }
  TDitherEngine::EndRow();
  FSlot = FStep == 1 ? 0 : FRowWidth + 1;
}

// --- engines over several rows -------------------------------------------------------------------

TMultiRowDitherer::TMultiRowDitherer(int rowWidth, TColorLookup& lookup, const TDitherKernel& kernel)
    : TDitherEngine(rowWidth, lookup), FKernel(kernel), FSlot(kernel.Margin)
{
  // The margin on both sides lets taps fall outside the row without a bounds check: a width of 10
  // and a margin of 2 give 14 slots, and pixel 9 in slot 11 reaches slot 13. FKernel is a
  // reference, so the kernel must outlive the engine.
  FBuffers.resize(std::size_t(kernel.Rows));
  for (auto& row : FBuffers)
    for (auto& channel : row)
      channel.assign(std::size_t(rowWidth) + 2 * std::size_t(kernel.Margin), 0);
}

int TMultiRowDitherer::DitherPixel(int red, int green, int blue)
{
  const int input[3] = {red, green, blue};
  const int divisor = FKernel.Divisor;
  // Half the divisor rounds the quotient. With a divisor of 42, an error of 10 at weight 8 adds
  // (80 + 21) / 42 = 2.
  const int bias = divisor / 2;
  int wanted[3];
  for (int c = 0; c < 3; ++c)
    wanted[c] = Clamp255(input[c] + (FBuffers[0][std::size_t(c)][std::size_t(FSlot)] + bias) / divisor);
  const int index = TDitherEngine::DitherPixel(wanted[0], wanted[1], wanted[2]);
  const int chosen[3] = {FChosen.Red, FChosen.Green, FChosen.Blue};
  for (int c = 0; c < 3; ++c) {
    const int e = wanted[c] - chosen[c];
    if (e != 0)
      Spread(c, e);
  }
  FSlot += FStep;
  return index;
}

// Spreads with the step of the pixel just matched: EndRow, which turns the direction, comes after.
void TMultiRowDitherer::Spread(int channel, int e)
{
  // Multiplying the offset by FStep mirrors the kernel on leftward rows, so a tap ahead stays
  // ahead. In the kernels defined here, taps on row 0 have positive offsets and never reach a slot
  // already read.
  for (const TDitherTap& tap : FKernel.Taps)
    FBuffers[std::size_t(tap.Row)][std::size_t(channel)][std::size_t(FSlot + tap.Offset * FStep)] += e * tap.Weight;
}

void TMultiRowDitherer::EndRow()
{
  // Row 0 is cleared and becomes the last row; the others move up.
  for (auto& channel : FBuffers.front())
    std::fill(channel.begin(), channel.end(), 0);
  // Moves the row buffers without reallocating them. The cleared buffer must go last, where it
  // collects errors for the furthest row the kernel reaches.
  std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
  TDitherEngine::EndRow();
  // Uses the direction already turned by the base class. A width of 10 and a margin of 2 start a
  // leftward row at slot 11 and a rightward one at slot 2.
  FSlot = FStep == 1 ? FKernel.Margin : FRowWidth - 1 + FKernel.Margin;
}
