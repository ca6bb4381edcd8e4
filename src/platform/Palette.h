#pragma once
// Logical palettes as value objects: entries of red, green, blue and flags. A copy is independent.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Types.h"

struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

class TPalette {
public:
  TPalette() = default;
  explicit TPalette(std::vector<TPaletteEntry> entries);
  explicit TPalette(std::span<const TPaletteEntry> entries);

  int Count() const { return int(FEntries.size()); }
  bool IsEmpty() const { return FEntries.empty(); }
  const TPaletteEntry& operator[](int index) const { return FEntries[std::size_t(index)]; }
  TPaletteEntry& operator[](int index) { return FEntries[std::size_t(index)]; }
  const std::vector<TPaletteEntry>& Entries() const { return FEntries; }
  std::vector<TPaletteEntry>& Entries() { return FEntries; }

  // Entries [start, start + count) copied out; entries past the end are not returned.
  std::vector<TPaletteEntry> GetEntries(int start, int count) const;
  void SetEntries(int start, std::span<const TPaletteEntry> entries);
  void Resize(int count) { FEntries.resize(std::size_t(count)); }

  // Index of the entry closest to colour (smallest sum of squared channel differences, lowest index
  // on ties); 0 for an empty palette.
  int GetNearestPaletteIndex(TColor colour) const;
  TColor ColorOf(int index) const;

  friend bool operator==(const TPalette&, const TPalette&) = default;

private:
  std::vector<TPaletteEntry> FEntries;
};

// The 20 static colours of the default palette: 10 dark ones then 10 light ones.
const TPalette& DefaultPalette();
// 256 entries: the 10 first static colours, a 6 x 6 x 6 colour cube (levels 0, 51, ..., 255, index
// 10 + 36r + 6g + b), 20 greys, the 10 last static colours.
const TPalette& HalftonePalette();
// The 16 standard colours used when a picture becomes 4 bits without a palette of its own.
const TPalette& StandardPalette16();
// Black and white.
const TPalette& MonochromePalette();

// Maps colours to the nearest palette entry quickly; exact (same answer as GetNearestPaletteIndex).
// The halftone palette is searched through its colour cube, any other palette through a cache.
class TNearestColorCache {
public:
  explicit TNearestColorCache(const TPalette& palette);
  int Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b);

private:
  void PrepareHalftone();
  int LookupHalftone(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

  static constexpr std::size_t kSlots = 1u << 14;
  const TPalette& FPalette;  // not owned
  std::vector<std::uint32_t> FKeys;
  std::vector<std::uint8_t> FValues;
  // Halftone palette: the cube level nearest to each channel value, and per cube cell the entries
  // that can be nearest to some colour of the cell (FCellStart[c] .. FCellStart[c + 1] in FCellEntries).
  bool FHalftone = false;
  std::array<std::uint8_t, 256> FLevel{};
  std::array<std::uint16_t, 217> FCellStart{};
  std::vector<std::uint8_t> FCellEntries;
};
