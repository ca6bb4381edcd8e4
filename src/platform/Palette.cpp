#include "platform/Palette.h"

#include <algorithm>

TPalette::TPalette(std::vector<TPaletteEntry> entries) : FEntries(std::move(entries)) {}

TPalette::TPalette(std::span<const TPaletteEntry> entries) : FEntries(entries.begin(), entries.end()) {}

std::vector<TPaletteEntry> TPalette::GetEntries(int start, int count) const
{
  std::vector<TPaletteEntry> result;
  for (int i = std::max(start, 0); i < start + count && i < Count(); ++i)
    result.push_back(FEntries[std::size_t(i)]);
  return result;
}

void TPalette::SetEntries(int start, std::span<const TPaletteEntry> entries)
{
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t index = std::size_t(start) + i;
    if (index < FEntries.size())
      FEntries[index] = entries[i];
  }
}

int TPalette::GetNearestPaletteIndex(TColor colour) const
{
  const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < Count(); ++i) {
    const TPaletteEntry& e = FEntries[std::size_t(i)];
    const int dr = r - e.peRed, dg = g - e.peGreen, db = b - e.peBlue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0)
        break;
    }
  }
  return best;
}

TColor TPalette::ColorOf(int index) const
{
  if (index < 0 || index >= Count())
    return clBlack;
  const TPaletteEntry& e = FEntries[std::size_t(index)];
  return RGB(e.peRed, e.peGreen, e.peBlue);
}

namespace {

constexpr TPaletteEntry kStatic20[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

}  // namespace

const TPalette& DefaultPalette()
{
  static const TPalette palette{std::span<const TPaletteEntry>(kStatic20)};
  return palette;
}

const TPalette& HalftonePalette()
{
  static const TPalette palette = [] {
    std::vector<TPaletteEntry> entries(kStatic20, kStatic20 + 10);
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          entries.push_back({std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51), 0});
    for (int i = 1; i <= 20; ++i) {
      const auto v = std::uint8_t(i * 255 / 21);
      entries.push_back({v, v, v, 0});
    }
    entries.insert(entries.end(), kStatic20 + 10, kStatic20 + 20);
    return TPalette(std::move(entries));
  }();
  return palette;
}

const TPalette& StandardPalette16()
{
  static const TPalette palette(std::vector<TPaletteEntry>{{0, 0, 0, 0},
                                                           {128, 0, 0, 0},
                                                           {0, 128, 0, 0},
                                                           {128, 128, 0, 0},
                                                           {0, 0, 128, 0},
                                                           {128, 0, 128, 0},
                                                           {0, 128, 128, 0},
                                                           {192, 192, 192, 0},
                                                           {128, 128, 128, 0},
                                                           {255, 0, 0, 0},
                                                           {0, 255, 0, 0},
                                                           {255, 255, 0, 0},
                                                           {0, 0, 255, 0},
                                                           {255, 0, 255, 0},
                                                           {0, 255, 255, 0},
                                                           {255, 255, 255, 0}});
  return palette;
}

const TPalette& MonochromePalette()
{
  static const TPalette palette(std::vector<TPaletteEntry>{{0, 0, 0, 0}, {255, 255, 255, 0}});
  return palette;
}

TNearestColorCache::TNearestColorCache(const TPalette& palette) : FPalette(palette)
{
  if (palette == HalftonePalette()) {
    PrepareHalftone();
    return;
  }
  FKeys.assign(kSlots, 0);
  FValues.assign(kSlots, 0);
}

// The halftone palette holds a 6 x 6 x 6 cube of levels 0, 51, ..., 255 at index 10 + 36r + 6g + b.
// The cube entry nearest to a colour is found channel by channel (the distance is a sum over the
// channels, and no integer lies halfway between two levels). Only the 40 entries outside the cube can
// beat it, and for each cell of the cube (the colours whose nearest cube entry is the same) only those
// are kept that come at least as close to some colour of the cell as the cell's cube entry can be far.
void TNearestColorCache::PrepareHalftone()
{
  FHalftone = true;
  for (int v = 0; v < 256; ++v)
    FLevel[std::size_t(v)] = std::uint8_t((v + 25) / 51);
  auto low = [](int level) { return std::max(0, 51 * level - 25); };
  auto high = [](int level) { return std::min(255, 51 * level + 25); };
  // Squared distance from v to the nearest point of [lo, hi], and to the farthest.
  auto nearest = [](int v, int lo, int hi) {
    const int d = v < lo ? lo - v : v > hi ? v - hi : 0;
    return d * d;
  };
  auto farthest = [](int v, int lo, int hi) {
    const int d = std::max(v - lo, hi - v);
    return d * d;
  };
  for (int cell = 0; cell < 216; ++cell) {
    FCellStart[std::size_t(cell)] = std::uint16_t(FCellEntries.size());
    const int level[3] = {cell / 36, cell / 6 % 6, cell % 6};
    int reach = 0;  // the farthest a colour of the cell is from the cube entry
    for (int c = 0; c < 3; ++c)
      reach += farthest(51 * level[c], low(level[c]), high(level[c]));
    const int cubeIndex = 10 + cell;
    for (int index = 0; index < 256; ++index) {
      if (index >= 10 && index < 226) {
        if (index == cubeIndex)
          FCellEntries.push_back(std::uint8_t(index));
        continue;
      }
      const TPaletteEntry& e = FPalette[index];
      const int channel[3] = {e.peRed, e.peGreen, e.peBlue};
      int closest = 0;
      for (int c = 0; c < 3; ++c)
        closest += nearest(channel[c], low(level[c]), high(level[c]));
      if (closest <= reach)
        FCellEntries.push_back(std::uint8_t(index));
    }
  }
  FCellStart[216] = std::uint16_t(FCellEntries.size());
}

int TNearestColorCache::LookupHalftone(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
{
  const std::size_t cell = std::size_t(36 * FLevel[r] + 6 * FLevel[g] + FLevel[b]);
  int best = 0;
  int bestDistance = 1 << 30;
  // Entries are listed by index, so the first of equally near entries wins.
  for (std::size_t i = FCellStart[cell]; i < FCellStart[cell + 1]; ++i) {
    const TPaletteEntry& e = FPalette[FCellEntries[i]];
    const int dr = r - e.peRed, dg = g - e.peGreen, db = b - e.peBlue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = FCellEntries[i];
    }
  }
  return best;
}

int TNearestColorCache::Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
  if (FHalftone)
    return LookupHalftone(r, g, b);
  const std::uint32_t colour = std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16);
  const std::uint32_t key = colour | 0x80000000u;  // the high bit marks a filled slot
  const std::size_t slot = ((colour * 2654435761u) >> 18) & (kSlots - 1);
  if (FKeys[slot] != key) {
    FKeys[slot] = key;
    FValues[slot] = std::uint8_t(FPalette.GetNearestPaletteIndex(colour));
  }
  return FValues[slot];
}
