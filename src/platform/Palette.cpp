#include "Palette.h"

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
  static const TPalette palette(std::vector<TPaletteEntry>{
      {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
      {0, 0, 128, 0},   {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
      {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
      {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}});
  return palette;
}

const TPalette& MonochromePalette()
{
  static const TPalette palette(std::vector<TPaletteEntry>{{0, 0, 0, 0}, {255, 255, 255, 0}});
  return palette;
}

TNearestColorCache::TNearestColorCache(const TPalette& palette)
    : FPalette(palette), FKeys(kSlots, 0), FValues(kSlots, 0)
{
}

int TNearestColorCache::Lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
  const std::uint32_t colour = std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16);
  const std::uint32_t key = colour | 0x80000000u;  // the high bit marks a filled slot
  const std::size_t slot = ((colour * 2654435761u) >> 18) & (kSlots - 1);
  if (FKeys[slot] != key) {
    FKeys[slot] = key;
    FValues[slot] = std::uint8_t(FPalette.GetNearestPaletteIndex(colour));
  }
  return FValues[slot];
}
