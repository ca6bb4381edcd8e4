// Colour tables: a global one owned by the header, a local one per frame.

#include <algorithm>

#include "gif/GIFColorMap.h"

#include "gif/GIFTexts.h"

// Drops the entries, the capacity and the sort flag together and does not call Changed, so a
// caller that needs its owner told must do that itself.
void TGIFColorMap::Clear()
{
  FEntries.clear();
  FCount = 0;
  FCapacity = 0;
  FSortFlag = false;
}

void TGIFColorMap::SetCapacity(int n)
{
  // The table only grows here: a smaller request is ignored, and Clear is what brings the capacity
  // back to 0.
  if (n < FCapacity)
    return;
  // Capacities are 16, then multiples of 32, never above 256.
  int capacity = n <= 16 ? 16 : ((n + 31) / 32) * 32;
  // A request for 17 gives 32 and one for 33 gives 64; 300 would round up to 320 and is cut to
  // 256.
  capacity = std::min(capacity, 256);
  FEntries.resize(std::size_t(capacity));
  FCapacity = capacity;
}

void TGIFColorMap::SetEntries(std::span<const TGIFColor> entries)
{
  // The span must not view this table's own entries, because they are dropped here before the copy
  // below reads them.
  Clear();
  const int n = int(std::min<std::size_t>(entries.size(), 256));
  SetCapacity(n);
  std::copy(entries.begin(), entries.begin() + n, FEntries.begin());
  FCount = n;
}

// With duplicates the sort flag decides which index comes back: for equal colours at 2 and 5, a
// table flagged as sorted gives 2 and any other gives 5. Both scans are linear and stop at FCount,
// so spare black slots are never matched.
int TGIFColorMap::IndexOf(TColor colour) const
{
  const TGIFColor c = Color2RGB(colour);
  if (FSortFlag) {
    for (int i = 0; i < FCount; ++i)
      if (FEntries[std::size_t(i)] == c)
        return i;
    return -1;
  }
  for (int i = FCount - 1; i >= 0; --i)
    if (FEntries[std::size_t(i)] == c)
      return i;
  return -1;
}

int TGIFColorMap::Add(TColor colour)
{
  if (FCount >= 256)
    RaiseGIFError(GIFText::sTooManyColors);
  // A full table of 16 asks for 17 and gets 32 slots.
  if (FCount >= FCapacity)
    SetCapacity(FCount + 1);
  FEntries[std::size_t(FCount)] = Color2RGB(colour);
  const int index = FCount++;
  FSortFlag = false;
  Changed();
  return index;
}

int TGIFColorMap::AddUnique(TColor colour)
{
  const int index = IndexOf(colour);
  return index >= 0 ? index : Add(colour);
}

void TGIFColorMap::Delete(int index)
{
  if (index < 0 || index >= FCount)
    RaiseGIFError(GIFText::sBadColorIndex);
  // Later entries move down one index, and the black entry appended next keeps the vector as long
  // as FCapacity. No pixel indices are adjusted in this method.
  FEntries.erase(FEntries.begin() + index);
  FEntries.push_back(TGIFColor{});
  --FCount;
  FSortFlag = false;
  Changed();
}

TColor TGIFColorMap::GetColor(int index) const
{
  if (index < 0 || index >= FCount) {
    Warning(gsWarning, GIFText::sBadColorIndex);
    // An empty table has no entry 0 to fall back on, so the warning is followed by an error.
    if (FCount == 0)
      RaiseGIFError(GIFText::sEmptyColorMap);
    return RGB2Color(FEntries[0]);
  }
  return RGB2Color(FEntries[std::size_t(index)]);
}

void TGIFColorMap::SetColor(int index, TColor colour)
{
  if (index < 0 || index >= FCount)
    RaiseGIFError(GIFText::sBadColorIndex);
  FEntries[std::size_t(index)] = Color2RGB(colour);
  Changed();
}

void TGIFColorMap::ImportPalette(const TPalette& palette)
{
  Clear();
  const int n = std::min(palette.Count(), 256);
  if (n == 0)
    return;
  SetCapacity(n);
  for (int i = 0; i < n; ++i)
    FEntries[std::size_t(i)] = TGIFColor{palette[i].peRed, palette[i].peGreen, palette[i].peBlue};
  FCount = n;
  Changed();
}

void TGIFColorMap::ImportColorMap(const TGIFColor* entries, int n)
{
  // A private copy first: the source may be this table's own entries.
  std::array<TGIFColor, 256> copy{};
  // Clamping comes before the copy, since it bounds both the read from entries and the write into
  // the 256-slot array.
  n = std::clamp(n, 0, 256);
  std::copy(entries, entries + n, copy.begin());
  Clear();
  if (n == 0)
    return;
  SetCapacity(n);
  std::copy(copy.begin(), copy.begin() + n, FEntries.begin());
  FCount = n;
  Changed();
}

void TGIFColorMap::ImportColorTable(const std::uint8_t* table, int n)
{
  Clear();
  n = std::clamp(n, 0, 256);
  if (n == 0)
    return;
  SetCapacity(n);
  for (int i = 0; i < n; ++i)
    FEntries[std::size_t(i)] = TGIFColor{table[4 * i + 2], table[4 * i + 1], table[4 * i]};
  FCount = n;
  Changed();
}

void TGIFColorMap::ImportDIBColors(const TBitmap& bitmap)
{
  const TPalette palette = bitmap.GetPalette();
  const int n = std::min(palette.Count(), 256);
  std::vector<std::uint8_t> table(std::size_t(n) * 4);
  for (int i = 0; i < n; ++i) {
    table[std::size_t(4 * i)] = palette[i].peBlue;
    table[std::size_t(4 * i + 1)] = palette[i].peGreen;
    table[std::size_t(4 * i + 2)] = palette[i].peRed;
  }
  ImportColorTable(table.data(), n);
  // For an empty palette ImportColorTable returns before its own notification, so this is the only
  // one; otherwise the owner is notified twice.
  Changed();
}

TPalette TGIFColorMap::ExportPalette() const
{
  if (FCount == 0)
    return {};
  // Sized by FCount rather than FCapacity, so spare slots do not reach the palette.
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(FCount));
  for (int i = 0; i < FCount; ++i) {
    const TGIFColor& c = FEntries[std::size_t(i)];
    entries[std::size_t(i)] = TPaletteEntry{c.Red, c.Green, c.Blue, 4};
  }
  return TPalette(std::move(entries));
}

void TGIFColorMap::Assign(TPersistent* source)
{
  // The cast is to the base class, so global and local tables can be assigned to each other; each
  // keeps its own owner.
  if (auto* other = dynamic_cast<TGIFColorMap*>(source)) {
    if (other == this)
      return;
    FEntries = other->FEntries;
    FCapacity = other->FCapacity;
    FCount = other->FCount;
    FSortFlag = other->FSortFlag;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TGIFGlobalColorMap::Warning(TGIFSeverity severity, const std::string& message) const
{
  // Without an owner the warning is dropped silently.
  if (FOwner != nullptr)
    FOwner->ColorMapWarning(*this, severity, message);
}

void TGIFGlobalColorMap::Changed()
{
  if (FOwner != nullptr)
    FOwner->ColorMapChanged();
}

void TGIFLocalColorMap::Warning(TGIFSeverity severity, const std::string& message) const
{
  if (FOwner != nullptr)
    FOwner->ColorMapWarning(*this, severity, message);
}

void TGIFLocalColorMap::Changed()
{
  if (FOwner != nullptr)
    FOwner->ColorMapChanged();
}

int BitsForColorCount(int n)
{
  if (n <= 0)
    return 0;
  // Starting at 1 gives a single colour one bit. For n = 5 the loop passes 2 and 4 and stops at 8,
  // giving 3.
  int bits = 1;
  while ((1 << bits) < n)
    ++bits;
  return bits;
}
