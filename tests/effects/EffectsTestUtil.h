#pragma once
// Tiny pictures for the effect tests: built from raw row bytes, read back as raw row bytes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "effects/TurboImage.h"
#include "platform/Bitmap.h"

namespace EffectsTest {

using TBytes = std::vector<std::uint8_t>;

struct TRGB {
  std::uint8_t R = 0, G = 0, B = 0;
};

inline constexpr TRGB kWhite{255, 255, 255};
inline constexpr TRGB kBlack{0, 0, 0};
inline constexpr TRGB kRed{255, 0, 0};
inline constexpr TRGB kGreen{0, 255, 0};
inline constexpr TRGB kBlue{0, 0, 255};

// push_back one by one: inserting an initializer list trips a false overflow warning of GCC 12 at -O3.
inline void Append(TBytes& bytes, std::initializer_list<std::uint8_t> values)
{
  for (std::uint8_t v : values)
    bytes.push_back(v);
}

// Pixels as stored in a 24-bit row (blue, green, red) or a 32-bit row (blue, green, red, fourth byte).
inline TBytes Bytes24(std::initializer_list<TRGB> pixels)
{
  TBytes bytes;
  for (const TRGB& p : pixels)
    Append(bytes, {p.B, p.G, p.R});
  return bytes;
}

inline TBytes Bytes32(std::initializer_list<TRGB> pixels, std::uint8_t fourth = 255)
{
  TBytes bytes;
  for (const TRGB& p : pixels)
    Append(bytes, {p.B, p.G, p.R, fourth});
  return bytes;
}

inline TBytes Grey24(std::initializer_list<int> levels)
{
  TBytes bytes;
  for (int v : levels)
    Append(bytes, {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
  return bytes;
}

inline TPalette MakePalette(std::initializer_list<TRGB> colours)
{
  std::vector<TPaletteEntry> entries;
  for (const TRGB& c : colours)
    entries.push_back(TPaletteEntry{c.R, c.G, c.B, 0});
  return TPalette(std::move(entries));
}

// A bitmap of the format whose rows start with the given bytes (the rest of each row stays zero;
// bytes past the end of a row are dropped).
// pfDevice gives a device-dependent bitmap (32 bits in storage).
inline std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format, int width, const std::vector<TBytes>& rows,
                                           const TPalette& palette = {})
{
  auto bitmap = std::make_unique<TBitmap>();
  const int height = int(rows.size());
  if (format == pfDevice)
    bitmap->SetSize(width, height);
  else
    bitmap->SetImage(TBitmapImage::Create(width, height, format, palette), bmDIB);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    const std::size_t bytes = std::min(rows[std::size_t(y)].size(), std::size_t(bitmap->GetRowStride()));
    for (std::size_t i = 0; i < bytes; ++i)
      row[i] = rows[std::size_t(y)][i];
  }
  return bitmap;
}

inline void Show(TTurboImage& view, TPixelFormat format, int width, const std::vector<TBytes>& rows,
                 const TPalette& palette = {})
{
  auto bitmap = MakeBitmap(format, width, rows, palette);
  view.Picture().SetGraphic(bitmap.get());
}

// The first `bytes` bytes of every row of the view's bitmap.
inline std::vector<TBytes> Rows(TTurboImage& view, std::size_t bytes)
{
  const TBitmap& bitmap = view.Picture().Bitmap();
  std::vector<TBytes> rows;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    rows.emplace_back(row, row + bytes);
  }
  return rows;
}

inline TPixelFormat FormatOf(TTurboImage& view)
{
  return view.Picture().Bitmap().GetPixelFormat();
}

struct TNamedEffect {
  std::string Name;
  std::function<void(TTurboImage&)> Apply;
};

// The effects that work on 24- or 32-bit rows, with Mosaic at each of the sizes ("Mosaic2", ...).
inline std::vector<TNamedEffect> RowEffects(std::initializer_list<int> mosaicSizes)
{
  std::vector<TNamedEffect> effects = {
      {"GrayScale", [](TTurboImage& v) { v.GrayScale(); }},
      {"Sepia", [](TTurboImage& v) { v.Sepia(); }},
      {"Negative", [](TTurboImage& v) { v.Negative(); }},
      {"Blur", [](TTurboImage& v) { v.Blur(); }},
  };
  for (int size : mosaicSizes)
    effects.push_back({"Mosaic" + std::to_string(size), [size](TTurboImage& v) { v.Mosaic(size); }});
  return effects;
}

// A view that records its events in order: "Amend:<kind>", "Repaint", "Amended:<kind>".
class TRecordingImage : public TTurboImage {
public:
  TRecordingImage()
  {
    OnAmend = [this](TObject* sender, std::string kind) {
      Senders.push_back(sender);
      Log.push_back("Amend:" + kind);
    };
    OnAmended = [this](TObject* sender, std::string kind) {
      Senders.push_back(sender);
      Log.push_back("Amended:" + kind);
    };
    OnRepaint = [this] { Log.push_back("Repaint"); };
  }
  const std::string& Kind() const { return FKind; }

  std::vector<std::string> Log;
  std::vector<TObject*> Senders;
};

}  // namespace EffectsTest
