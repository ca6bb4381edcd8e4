#pragma once
// Colour reduction: any bitmap becomes an 8-bit palette bitmap (a 24-bit copy for rmNone) whose colour
// table is a fixed palette (web cube, grey ramps, black and white, the platform's default and halftone
// palettes), a caller's palette, or one computed from the picture by an octree quantizer.

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/reduce/GIFBitmapRows.h"
#include "gif/GIFTypes.h"
#include "platform/Bitmap.h"
#include "platform/Palette.h"

// The 216-colour palette: entry 36 r + 6 g + b = (51 r, 51 g, 51 b), flags 0.
TPalette WebPalette();
// 256 greys (i, i, i), flags 4 (no-collapse).
TPalette GrayRampPalette();
// Black and white, flags 4.
TPalette BlackWhitePalette();
// Greys 0, 128, 192, 255, flags 4.
TPalette FourGrayPalette();
// The platform's halftone palette.
TPalette SystemHalftonePalette();

// A palette of `colors` entries from the octree of the reader's 24-bit rows. With windowsColors the first
// and last 10 entries are the platform's static colours and at most 236 quantized colours lie between.
TPalette QuantizedPalette(TDIB& reader, int colors, int depth, bool windowsColors);
// The same for a bitmap, which is switched to 24 bits per pixel on the way.
TPalette QuantizedPaletteOfBitmap(TBitmap& bitmap, int colors, int depth, bool windowsColors);
// One palette for all bitmaps of the list (each switched to 24 bits per pixel); none or an empty list
// raises "Invalid bitmap list".
TPalette CreateOptimizedPaletteFromManyBitmaps(const std::vector<TBitmap*>* list, int colors, int depth,
                                               bool windowsColors);

// A new bitmap with at most 256 colours made from bitmap, which is left at 24 bits per pixel (rmNone: a
// 24-bit copy, the source untouched). reductionBits is used by rmQuantize only, customPalette by
// rmPalette only (a copy is used). A lookup without colours (rmPalette without a palette) gives an empty
// bitmap.
std::unique_ptr<TBitmap> ReduceColors(TBitmap& bitmap, TColorReduction reduction, TDitherMode ditherMode,
                                      int reductionBits, const TPalette* customPalette);

// The octree colour quantizer.
class TOctreeNode {
public:
  bool Terminal = false;
  std::int32_t Hits = 0;
  std::int32_t SumRed = 0;
  std::int32_t SumGreen = 0;
  std::int32_t SumBlue = 0;
  TOctreeNode* NextInLevel = nullptr;  // not owned
  std::unique_ptr<TOctreeNode> Child[8];
};

class TColorQuantizer {
public:
  TColorQuantizer(int colorLimit, int depth) : FColorLimit(colorLimit), FDepth(depth) {}
  // Counts every pixel of the reader's 24-bit rows, merging leaves while there are too many.
  void AddImage(TDIB& reader);
  // One (blue, green, red, 0) entry per leaf, depth first, children in index order.
  void CollectColors(std::vector<std::uint8_t>& table) const;
  int GetLeafTotal() const { return FLeafTotal; }

private:
  void InsertColor(std::unique_ptr<TOctreeNode>& node, int red, int green, int blue, int level);
  void MergeDeepest();

  std::unique_ptr<TOctreeNode> FRoot;
  int FLeafTotal = 0;
  TOctreeNode* FReducibleLists[8] = {};  // not owned
  int FColorLimit;
  int FDepth;
};
