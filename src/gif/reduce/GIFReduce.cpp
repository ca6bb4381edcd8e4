/*
 * Turns a bitmap of any format into an 8-bit palette bitmap. ReduceColors settles the palette
 * first, either a fixed one or one computed by the octree quantizer, then builds a colour lookup
 * on it and a dither engine on the lookup, and finally walks the source's 24-bit rows to store
 * palette indices. The quantizer grows a tree of colour sums pixel by pixel and folds leaves
 * together whenever there are more than the limit; the averages of the remaining leaves become the
 * palette. Source rows hold blue, green, red in that order, while palettes and lookups take red
 * first.
 */
#include "gif/reduce/GIFReduce.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "gif/reduce/GIFDither.h"
#include "gif/GIFTexts.h"
#include "platform/ThreadPool.h"

// --- fixed palettes ------------------------------------------------------------------------------

TPalette WebPalette()
{
  // Red is the outermost loop and blue the innermost, and MapWebCube computes its indices on that
  // order. For example (255, 51, 0) has steps 5, 1, 0 and sits at 180 + 6 + 0 = 186; changing the
  // nesting here would give wrong colours there.
  std::vector<TPaletteEntry> entries;
  entries.reserve(216);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries.push_back({std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b), 0});
  return TPalette(std::move(entries));
}

namespace {

constexpr std::uint8_t kNoCollapse = 4;

TPalette GrayPalette(std::initializer_list<int> levels)
{
  std::vector<TPaletteEntry> entries;
  for (int v : levels)
    entries.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), kNoCollapse});
  return TPalette(std::move(entries));
}

}  // namespace

TPalette GrayRampPalette()
{
  // The index equals the grey value, so entry 77 is (77, 77, 77).
  std::vector<TPaletteEntry> entries(256);
  for (int i = 0; i < 256; ++i)
    entries[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), kNoCollapse};
  return TPalette(std::move(entries));
}

TPalette BlackWhitePalette()
{
  return GrayPalette({0, 255});
}

TPalette FourGrayPalette()
{
  return GrayPalette({0, 128, 192, 255});
}

TPalette SystemHalftonePalette()
{
  return HalftonePalette();
}

// --- octree quantizer ----------------------------------------------------------------------------

void TColorQuantizer::InsertColor(std::unique_ptr<TOctreeNode>& node, int red, int green, int blue, int level)
{
  // Missing nodes are created on the way down. A node at level FDepth is born a leaf; any other
  // goes to the head of its level's list, where MergeDeepest finds it. The lists have 8 slots and
  // a channel has 8 bits, so the depth must not exceed 8.
  if (!node) {
    node = std::make_unique<TOctreeNode>();
    if (level == FDepth) {
      node->Terminal = true;
      ++FLeafTotal;
    } else {
      node->NextInLevel = FReducibleLists[level];
      FReducibleLists[level] = node.get();
    }
  }
  // A leaf may also sit above FDepth, because MergeDeepest turned an inner node into one. Colours
  // that reach it stop here and are averaged with what was folded in.
  if (node->Terminal) {
    ++node->Hits;
    node->SumRed += red;
    node->SumGreen += green;
    node->SumBlue += blue;
    return;
  }
  // Each level looks at one bit of every channel, highest first, and the three bits choose the
  // child. For (200, 100, 50), level 0 tests 128 and gives bits 1, 0, 0, child 4; level 1 tests 64
  // and gives 1, 1, 0, child 6.
  const int mask = 128 >> level;
  const int shift = 7 - level;
  const int index = ((red & mask) >> shift) * 4 + ((green & mask) >> shift) * 2 + ((blue & mask) >> shift);
  InsertColor(node->Child[index], red, green, blue, level + 1);
}

// Folds the most recently added node of the deepest level that still has children into one leaf.
void TColorQuantizer::MergeDeepest()
{
  // Nodes at level FDepth are leaves and stand in no list, so the search begins one level above.
  // Since the deeper lists are empty, the children of the node found are all leaves, and adding up
  // their sums loses nothing.
  int level = FDepth - 1;
  while (level > 0 && FReducibleLists[level] == nullptr)
    --level;
  TOctreeNode* node = FReducibleLists[level];
  if (node == nullptr)
    return;
  // The node leaves the list before it becomes a leaf; otherwise a later call would pick it again.
  FReducibleLists[level] = node->NextInLevel;
  int children = 0;
  for (auto& child : node->Child) {
    if (!child)
      continue;
    node->Hits += child->Hits;
    node->SumRed += child->SumRed;
    node->SumGreen += child->SumGreen;
    node->SumBlue += child->SumBlue;
    child.reset();
    ++children;
  }
  node->Terminal = true;
  // The children vanish and the node itself becomes a leaf: folding 3 children lowers the total by
  // 2, folding a single child leaves it unchanged.
  FLeafTotal -= children - 1;
}

void TColorQuantizer::AddImage(TDIB& reader)
{
  TBitmap& bitmap = reader.GetTarget();
  const int width = bitmap.GetWidth();
  const int height = bitmap.GetHeight();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = reader.ScanRow(y);
    for (int x = 0; x < width; ++x, p += 3) {
      InsertColor(FRoot, p[2], p[1], p[0], 0);
      // One merge may not be enough, because folding a node with a single child does not lower the
      // leaf count. Merging after each pixel keeps the tree small while the picture is read.
      while (FLeafTotal > FColorLimit)
        MergeDeepest();
    }
  }
}

namespace {

// Visits the tree depth first and writes one averaged colour per leaf; n is the next free entry
// and is shared by the whole recursion. It stops writing at 256 entries, the size of the table.
void CollectNode(const TOctreeNode* node, std::vector<std::uint8_t>& table, int& n)
{
  if (node == nullptr)
    return;
  if (node->Terminal) {
    if (n >= 256)
      return;
    std::uint8_t* entry = table.data() + 4 * n;
    if (node->Hits != 0) {
      entry[0] = std::uint8_t(node->SumBlue / node->Hits);
      entry[1] = std::uint8_t(node->SumGreen / node->Hits);
      entry[2] = std::uint8_t(node->SumRed / node->Hits);
    }
    ++n;
    return;
  }
  for (const auto& child : node->Child)
    CollectNode(child.get(), table, n);
}

}  // namespace

void TColorQuantizer::CollectColors(std::vector<std::uint8_t>& table) const
{
  // Entries beyond the last leaf stay zero, which is black.
  table.assign(256 * 4, 0);
  int n = 0;
  CollectNode(FRoot.get(), table, n);
}

namespace {

using TQuantizerFeed = std::function<void(TColorQuantizer&)>;

// Shared by the single-picture and many-picture functions: feed puts the pixels into the
// quantizer, the rest is the same. colors is the number of quantized entries, start the position
// of the first of them and count the size of the finished palette.
TPalette BuildQuantizedPalette(const TQuantizerFeed& feed, int colors, int depth, bool windowsColors)
{
  std::vector<TPaletteEntry> entries(256, TPaletteEntry{0, 0, 0, kNoCollapse});
  int count = colors;
  int start = 0;
  if (windowsColors) {
    const TPalette& statics = DefaultPalette();
    // The 20 static colours are split between both ends: 0 to 9 stay in place and 10 to 19 go to
    // 246 to 255. The 236 places from 10 to 245 are left for the quantizer.
    for (int i = 0; i < 10; ++i) {
      entries[std::size_t(i)] = statics[i];
      entries[std::size_t(246 + i)] = statics[10 + i];
    }
    colors = 236;
    start = 10;
    count = 256;
  }
  // The limit has to be in range before the quantizer is built with it, and start + i below must
  // stay inside the 256 entries.
  colors = std::clamp(colors, 0, 256 - start);
  count = std::clamp(count, 0, 256);
  TColorQuantizer quantizer(colors, depth);
  feed(quantizer);
  std::vector<std::uint8_t> table;
  quantizer.CollectColors(table);
  // The table is blue first, the palette red first. A picture with fewer leaves than colors still
  // fills all these places, the remaining ones with black.
  for (int i = 0; i < colors; ++i) {
    const std::uint8_t* e = table.data() + 4 * i;
    entries[std::size_t(start + i)] = {e[2], e[1], e[0], 0};
  }
  entries.resize(std::size_t(count));
  return TPalette(std::move(entries));
}

}  // namespace

TPalette QuantizedPalette(TDIB& reader, int colors, int depth, bool windowsColors)
{
  return BuildQuantizedPalette([&](TColorQuantizer& q) { q.AddImage(reader); }, colors, depth, windowsColors);
}

TPalette QuantizedPaletteOfBitmap(TBitmap& bitmap, int colors, int depth, bool windowsColors)
{
  TDIBReader reader(bitmap, pf24bit);
  return QuantizedPalette(reader, colors, depth, windowsColors);
}

TPalette CreateOptimizedPaletteFromManyBitmaps(const std::vector<TBitmap*>* list, int colors, int depth,
                                               bool windowsColors)
{
  if (list == nullptr || list->empty())
    RaiseGIFError(GIFText::sInvalidBitmapList);
  // All bitmaps feed the same octree, so a colour's weight is its pixel count over the whole list
  // and large pictures influence the palette more than small ones.
  return BuildQuantizedPalette(
      [&](TColorQuantizer& q) {
        for (TBitmap* bitmap : *list) {
          TDIBReader reader(*bitmap, pf24bit);
          q.AddImage(reader);
        }
      },
      colors, depth, windowsColors);
}

// --- ReduceColors --------------------------------------------------------------------------------

namespace {

// The specialised lookups belong to the palette ReduceColors builds for the same reduction. The
// Windows palettes, rmQuantizeWindows and rmPalette share the default.
std::unique_ptr<TColorLookup> MakeLookup(TColorReduction reduction, const TPalette& palette)
{
  switch (reduction) {
  case rmMonochrome: return std::make_unique<TMonochromeLookup>(palette);
  case rmGrayScale: return std::make_unique<TGrayScaleLookup>(palette);
  case rmNetscape: return std::make_unique<TNetscapeColorLookup>(palette);
  case rmQuantize: return std::make_unique<TFastColorLookup>(palette);
  default: return std::make_unique<TSlowColorLookup>(palette);
  }
}

// Modes without a case of their own, dmNearest among them, get the base engine. MapWithEngine
// drives all engines through the same calls.
std::unique_ptr<TDitherEngine> MakeEngine(TDitherMode mode, int width, TColorLookup& lookup)
{
  switch (mode) {
  case dmFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
  case dmStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
  case dmSierra: return std::make_unique<TSierraDitherer>(width, lookup);
  case dmJaJuNI: return std::make_unique<TJaJuNiDitherer>(width, lookup);
  case dmSteveArche: return std::make_unique<TSteveArcheDitherer>(width, lookup);
  case dmBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
  default: return std::make_unique<TDitherEngine>(width, lookup);
  }
}

// The reduced picture: an 8-bit device-independent bitmap whose colour table holds the palette, padded
// with black to 256 entries. Built in place in the result's own pixel memory, row y from the top.
class TReducedImage {
public:
  TReducedImage(int width, int height, const TPalette& palette)
  {
    if (width <= 0 || height <= 0)
      RaiseGIFError(GIFText::sBadDimension);
    // With 256 entries every byte value has a colour, even when the palette is short. The
    // palette's flags are not carried over.
    std::vector<TPaletteEntry> entries(256);
    for (int i = 0; i < std::min(palette.Count(), 256); ++i)
      entries[std::size_t(i)] = {palette[i].peRed, palette[i].peGreen, palette[i].peBlue, 0};
    FImage = TBitmapImage::Create(width, height, pf8bit, TPalette(std::move(entries)));
  }
  std::uint8_t* ScanRow(int y) { return FImage->Row(y); }
  // Hands the image over by moving it, so this is the last call on the object; ScanRow has no
  // image to work on afterwards.
  void LoadInto(TBitmap& target) { target.SetImage(std::move(FImage), bmDIB); }

private:
  std::shared_ptr<TBitmapImage> FImage;
};

// The web cube without dithering is a pure function of each pixel: three tables give the index, so the
// walk order does not matter, no lookup object is asked per pixel, and bands of rows run on the thread
// pool.
void MapWebCube(TDIB& reader, TReducedImage& writer, int width, int height)
{
  std::array<std::uint8_t, 256> red{};
  std::array<std::uint8_t, 256> green{};
  std::array<std::uint8_t, 256> blue{};
  for (int c = 0; c < 256; ++c) {
    // Each table already holds its channel's share of the index, so a pixel costs three reads and
    // two additions. The highest cube index, 180 + 30 + 5 = 215, fits a byte.
    const int level = TNetscapeColorLookup::Level(c);
    red[std::size_t(c)] = std::uint8_t(36 * level);
    green[std::size_t(c)] = std::uint8_t(6 * level);
    blue[std::size_t(c)] = std::uint8_t(level);
  }
  // The row addresses are asked for on the calling thread, in the order of a single walk (asking may touch
  // the bitmap); the bands only read and write pixel memory.
  std::vector<const std::uint8_t*> sources(std::size_t(std::max(height, 0)));
  std::vector<std::uint8_t*> targets(sources.size());
  for (int y = 0; y < height; ++y) {
    sources[std::size_t(y)] = reader.ScanRow(y);
    targets[std::size_t(y)] = writer.ScanRow(y);
  }
  // The second argument is the memory touched per row: 3 source bytes and 1 target byte for each
  // pixel.
  ParallelRows(height, std::size_t(width) * 4, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const std::uint8_t* source = sources[std::size_t(y)];
      std::uint8_t* target = targets[std::size_t(y)];
      for (int x = 0; x < width; ++x, source += 3)
        target[x] = std::uint8_t(blue[source[0]] + green[source[1]] + red[source[2]]);
    }
  });
}

// The serpentine walk of a dither engine: each row from the engine's current column in its direction.
void MapWithEngine(TDIB& reader, TReducedImage& writer, TDitherEngine& engine, int width, int height)
{
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = reader.ScanRow(y);
    std::uint8_t* target = writer.ScanRow(y);
    // DitherPixel moves the engine on, so the column is asked for again after each pixel and the
    // row ends when it leaves the picture on either side. EndRow must follow each row, before the
    // next starting column is read.
    int x = engine.GetX();
    while (x >= 0 && x < width) {
      const std::uint8_t* p = source + 3 * std::size_t(x);
      target[x] = std::uint8_t(engine.DitherPixel(p[2], p[1], p[0]));
      x = engine.GetX();
    }
    engine.EndRow();
  }
}

}  // namespace

std::unique_ptr<TBitmap> ReduceColors(TBitmap& bitmap, TColorReduction reduction, TDitherMode ditherMode,
                                      int reductionBits, const TPalette* customPalette)
{
  auto result = std::make_unique<TBitmap>();
  // Assign shares the source's pixels and SetPixelFormat converts into a new image, so the source
  // keeps its format.
  if (reduction == rmNone) {
    result->Assign(&bitmap);
    result->SetPixelFormat(pf24bit);
    return result;
  }
  const int width = bitmap.GetWidth();
  const int height = bitmap.GetHeight();
  // A large result is set to 1 bit per pixel while it is still empty, which allocates nothing: the reduced
  // rows stored below replace it whole, so the picture saved is the same as for a small source.
  if (std::int64_t(width) * std::int64_t(height) > 500000)
    result->SetPixelFormat(pf1bit);

  // The reader comes before the palette because rmQuantize computes its palette from the same rows
  // that are mapped later.
  TDIBReader reader(bitmap, pf24bit);
  TPalette palette;
  switch (reduction) {
  case rmWindows20: palette = DefaultPalette(); break;
  case rmWindows256: palette = SystemHalftonePalette(); break;
  case rmWindowsGray: palette = FourGrayPalette(); break;
  case rmMonochrome: palette = BlackWhitePalette(); break;
  case rmGrayScale: palette = GrayRampPalette(); break;
  case rmNetscape: palette = WebPalette(); break;
  // The bits are clamped to 0 to 8, giving 1 to 256 colours; 6 bits ask for 64.
  case rmQuantize: palette = QuantizedPalette(reader, 1 << std::clamp(reductionBits, 0, 8), 8, false); break;
  case rmQuantizeWindows: palette = QuantizedPaletteOfBitmap(bitmap, 256, 8, true); break;
  case rmPalette:
    if (customPalette != nullptr)
      palette = *customPalette;
    break;
  case rmNone: break;
  }

  // The engine works through this lookup, so the lookup is declared first and is destroyed after
  // it.
  std::unique_ptr<TColorLookup> lookup = MakeLookup(reduction, palette);
  if (lookup->GetColorCount() == 0)
    return result;
  std::unique_ptr<TDitherEngine> engine = MakeEngine(ditherMode, width, *lookup);
  TReducedImage writer(width, height, palette);
  if (reduction == rmNetscape && ditherMode == dmNearest)
    MapWebCube(reader, writer, width, height);
  else
    MapWithEngine(reader, writer, *engine, width, height);
  writer.LoadInto(*result);
  return result;
}
