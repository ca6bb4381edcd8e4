#pragma once
// The row order of an interlaced GIF image (GIF89a, appendix E): every 8th row from row 0, every 8th from
// row 4, every 4th from row 2, then every 2nd from row 1. Reading and writing walk the same table.

#include <array>

struct TInterlacePass {
  int Start;
  int Step;
};

inline constexpr std::array<TInterlacePass, 4> kInterlacePasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};

// Calls rowFn(row) for each row of a picture height rows high, in interlaced order.
template <typename TRowFn>
void ForEachInterlacedRow(int height, TRowFn&& rowFn)
{
  for (const TInterlacePass& pass : kInterlacePasses)
    for (int row = pass.Start; row < height; row += pass.Step)
      rowFn(row);
}
