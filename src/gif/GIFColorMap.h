#pragma once
// Colour tables: the global one of the logical screen and the local one of a frame.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "gif/GIFImageLink.h"
#include "gif/GIFTypes.h"
#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/Streams.h"

// 0 for n = 0, else the smallest b >= 1 with 2^b >= n.
int BitsForColorCount(int n);

struct TUsageCount {
  int Count = 0;
  int Index = 0;
};
using TColorMapHistogram = std::array<TUsageCount, 256>;
using TColorMapReduction = std::array<std::uint8_t, 256>;

class TGIFColorMap : public TPersistent {
public:
  TGIFColorMap() = default;
  std::string ClassName() const override { return "TGIFColorMap"; }

  void Clear();
  void SetCapacity(int n);
  // Reads n entries (3 bytes each); no change notification.
  void LoadFromStream(TStream& stream, int n);
  // The entries as a file holds them (at most 256); no change notification.
  void SetEntries(std::span<const TGIFColor> entries);
  // The entries, then black entries up to 2^GetBitsPerPixel; nothing when empty.
  void SaveToStream(TStream& stream) const;

  int GetCount() const { return FCount; }
  int GetCapacity() const { return FCapacity; }
  bool GetSortFlag() const { return FSortFlag; }
  void SetSortFlag(bool value) { FSortFlag = value; }
  int GetBitsPerPixel() const { return BitsForColorCount(FCount); }
  // The entries as stored (Capacity entries); Data()[i] for i < Count is a used entry.
  const TGIFColor* Data() const { return FEntries.data(); }
  TGIFColor* Data() { return FEntries.data(); }

  int IndexOf(TColor colour) const;
  int Add(TColor colour);
  int AddUnique(TColor colour);
  void Delete(int index);
  // Out of range: warning "Invalid color index", then entry 0 ("Color table is empty" when there is none).
  TColor GetColor(int index) const;
  void SetColor(int index, TColor colour);

  void ImportPalette(const TPalette& palette);
  void ImportColorMap(const TGIFColor* entries, int n);
  // n entries of 4 bytes: blue, green, red, reserved.
  void ImportColorTable(const std::uint8_t* table, int n);
  // The colour table of a palette bitmap (what a selected DIB's colour table is on the platform).
  void ImportDIBColors(const TBitmap& bitmap);
  // Empty table → empty palette; else Count entries with flags 4 (no-collapse).
  TPalette ExportPalette() const;

  void Assign(TPersistent* source) override;

  virtual void Warning(TGIFSeverity severity, const std::string& message) const = 0;
  virtual void BuildHistogram(TColorMapHistogram& histogram) = 0;
  virtual void MapImages(const TColorMapReduction& map) = 0;
  virtual bool Optimize() = 0;
  virtual void Changed() = 0;

protected:
  // Sorts by usage and drops unused entries (writing side).
  bool DoOptimize();

  std::vector<TGIFColor> FEntries;
  int FCount = 0;
  int FCapacity = 0;
  bool FSortFlag = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
  // owner is the header as the owner of its table.
  TGIFGlobalColorMap(TGIFHeader* header, TGIFColorMapOwner* owner) : FOwnerHeader(header), FOwner(owner) {}
  std::string ClassName() const override { return "TGIFGlobalColorMap"; }
  void Warning(TGIFSeverity severity, const std::string& message) const override;
  void BuildHistogram(TColorMapHistogram& histogram) override;
  void MapImages(const TColorMapReduction& map) override;
  bool Optimize() override;
  void Changed() override;
  TGIFHeader* GetOwnerHeader() const { return FOwnerHeader; }

private:
  TGIFHeader* FOwnerHeader;   // not owned
  TGIFColorMapOwner* FOwner;  // the same header
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
  // owner is the frame as the owner of its table.
  TGIFLocalColorMap(TGIFSubImage* subImage, TGIFColorMapOwner* owner) : FOwnerSubImage(subImage), FOwner(owner) {}
  std::string ClassName() const override { return "TGIFLocalColorMap"; }
  void Warning(TGIFSeverity severity, const std::string& message) const override;
  void BuildHistogram(TColorMapHistogram& histogram) override;
  void MapImages(const TColorMapReduction& map) override;
  bool Optimize() override;
  void Changed() override;
  TGIFSubImage* GetOwnerSubImage() const { return FOwnerSubImage; }

private:
  TGIFSubImage* FOwnerSubImage;  // not owned
  TGIFColorMapOwner* FOwner;     // the same frame
};
