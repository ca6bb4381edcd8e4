#pragma once
// The GIF object model below the image: items and their lists, the header with the logical screen and the
// global colour table, a frame (TGIFSubImage) with its image descriptor, local colour table, decoded pixel
// indices and extensions, and the trailer. A frame is read by the reader (GIFReader.h), rendered by
// GIFRender.h, filled from a picture by GIFImport.h and GIFOptimize.cpp, and written by the writer
// (GIFWriter.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFColorMap.h"
#include "gif/GIFTypes.h"
#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"
#include "platform/Streams.h"

// ---------------------------------------------------------------------------------------------------------
// Items and lists

class TGIFItem : public TPersistent {
public:
  explicit TGIFItem(TGIFImageLink* image) : FImage(image) {}
  std::string ClassName() const override { return "TGIFItem"; }

  virtual TGIFVersion GetVersion() const { return gv87a; }
  virtual void Warning(TGIFSeverity severity, const std::string& message) const;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToFile(const std::string& fileName);
  virtual void LoadFromFile(const std::string& fileName);

  // The image the item belongs to (defined with the image), or nullptr; the model's own parts use the link.
  TGIFImage* GetImage() const;
  TGIFImageLink* GetImageLink() const { return FImage; }

protected:
  TGIFImageLink* FImage;  // OwnerImage, not owned
};

class TGIFList : public TPersistent {
public:
  explicit TGIFList(TGIFImageLink* image) : FImage(image) {}
  ~TGIFList() override;
  std::string ClassName() const override { return "TGIFList"; }

  TGIFItem* GetItem(int index) const;
  // Replaces the item at index (the old one is freed).
  void SetItem(int index, std::unique_ptr<TGIFItem> item);
  int GetCount() const { return int(FItems.size()); }
  int Add(std::unique_ptr<TGIFItem> item);
  void Insert(int index, std::unique_ptr<TGIFItem> item);
  // Frees the item.
  void Delete(int index);
  // Takes the item out without freeing it; nullptr when it is not in the list.
  std::unique_ptr<TGIFItem> Remove(TGIFItem* item);
  // Deletes from index 0 until the list is empty.
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  int IndexOf(const TGIFItem* item) const;
  TGIFItem* First() const;
  TGIFItem* Last() const;

  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream, TObject* parent) = 0;
  virtual void Warning(TGIFSeverity severity, const std::string& message) const;

  // The image the list belongs to (defined with the image), or nullptr.
  TGIFImage* GetImage() const;
  TGIFImageLink* GetImageLink() const { return FImage; }

protected:
  std::vector<std::unique_ptr<TGIFItem>> FItems;  // ItemList, owned
  TGIFImageLink* FImage;                          // OwnerImage, not owned
};

class TGIFImageList : public TGIFList {
public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFImageList"; }
  TGIFSubImage* GetImage(int index) const;
  void SetImage(int index, std::unique_ptr<TGIFSubImage> image);
  void SaveToStream(TStream& stream) override;
  // All blocks up to the trailer; parent is the TGIFImage.
  void LoadFromStream(TStream& stream, TObject* parent) override;
  using TGIFList::GetImage;
};

class TGIFExtensionList : public TGIFList {
public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFExtensionList"; }
  TGIFExtension* GetExtension(int index) const;
  void SetExtension(int index, std::unique_ptr<TGIFExtension> extension);
  // The extension blocks in front of an image block; parent is the TGIFSubImage.
  void LoadFromStream(TStream& stream, TObject* parent) override;
};

// ---------------------------------------------------------------------------------------------------------
// Header, frame, trailer

class TGIFHeader : public TGIFItem, public TGIFColorMapOwner {
public:
  explicit TGIFHeader(TGIFImageLink* image);
  ~TGIFHeader() override;
  std::string ClassName() const override { return "TGIFHeader"; }

  void Clear();
  void Assign(TPersistent* source) override;
  TGIFVersion GetVersion() const override;
  void Prepare();
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);
  std::uint8_t GetBackgroundColorIndex() const { return FScreenDescriptor.BackgroundColorIndex; }
  void SetBackgroundColorIndex(int index);
  int GetBitsPerPixel() const;
  int GetColorResolution() const;
  std::uint8_t GetAspectRatio() const { return FScreenDescriptor.AspectRatio; }
  void SetAspectRatio(std::uint8_t value) { FScreenDescriptor.AspectRatio = value; }
  int GetWidth() const { return FScreenDescriptor.Width; }
  int GetHeight() const { return FScreenDescriptor.Height; }
  void SetWidth(int value) { FScreenDescriptor.Width = std::uint16_t(value); }
  void SetHeight(int value) { FScreenDescriptor.Height = std::uint16_t(value); }

  TScreenDescriptor& ScreenDescriptor() { return FScreenDescriptor; }
  const TScreenDescriptor& ScreenDescriptor() const { return FScreenDescriptor; }
  TGIFGlobalColorMap& GetColorMap() const { return *FColorMap; }

  // The global table's warnings go to the image; its changes drop the image's palette.
  void ColorMapWarning(const TGIFColorMap& map, TGIFSeverity severity, const std::string& message) const override;
  void ColorMapChanged() override;

private:
  TScreenDescriptor FScreenDescriptor;
  std::unique_ptr<TGIFGlobalColorMap> FColorMap;  // GlobalColorMap, owned
};

class TGIFSubImage : public TGIFItem, public TGIFColorMapOwner {
public:
  explicit TGIFSubImage(TGIFImageLink* image);
  ~TGIFSubImage() override;
  std::string ClassName() const override { return "TGIFSubImage"; }

  void Clear();
  bool GetEmpty() const;
  TGIFVersion GetVersion() const override;

  // Bounds: index 1 left, 2 top, 3 width, 4 height.
  int GetBounds(int index) const;
  void SetBounds(int index, int value);
  int GetLeft() const { return FDescriptor.Left; }
  int GetTop() const { return FDescriptor.Top; }
  int GetWidth() const { return FDescriptor.Width; }
  int GetHeight() const { return FDescriptor.Height; }
  void SetLeft(int value) { SetBounds(1, value); }
  void SetTop(int value) { SetBounds(2, value); }
  void SetWidth(int value) { SetBounds(3, value); }
  void SetHeight(int value) { SetBounds(4, value); }
  void DoSetBounds(int left, int top, int width, int height);
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& rect);
  TRect GetClientRect() const;

  // Pixel indices: width × height bytes, rows from the top, no padding. New pixels are 0, unless pcAny is asked
  // for by a caller that writes every pixel itself.
  void NewImage(TPixelContent content = pcZero);
  void FreeImage();
  void NeedImage();
  std::uint8_t* GetData() { return FData.Data(); }
  const std::uint8_t* GetData() const { return FData.Data(); }
  int GetDataSize() const { return FDataSize; }
  // True when every pixel is known to be 0.
  bool GetDataZeroed() const { return FData.IsZeroed(); }
  std::uint8_t* GetScanline(int y);
  std::uint8_t GetPixel(int x, int y);
  void SetPixel(int x, int y, std::uint8_t index);

  TGIFColorMap& GetActiveColorMap() const;
  TGIFLocalColorMap& GetColorMap() const { return *FLocalColorMap; }
  bool GetInterlaced() const { return (FDescriptor.PackedFields & 0x40) != 0; }
  void SetInterlaced(bool value);
  int GetBitsPerPixel() const;
  int GetColorResolution() const;

  TImageDescriptor& Descriptor() { return FDescriptor; }
  const TImageDescriptor& Descriptor() const { return FDescriptor; }
  TGIFExtensionList& GetExtensions() const { return *FExtensions; }
  TGIFGraphicControlExtension* GetGraphicControlExtension() const { return FGCE; }
  void SetGraphicControlExtension(TGIFGraphicControlExtension* gce) { FGCE = gce; }
  bool GetTransparent() const { return FTransparent; }
  void SetTransparent(bool value) { FTransparent = value; }

  // Palette and rendering (GIFRender.h).
  TPalette GetPalette() const;
  // The palette without asking the image: none when the frame has no table of its own.
  TPalette GetOwnPalette() const;
  void SetPalette(const TPalette& palette);
  // The local table's warnings go to the image; its changes drop the frame's palette.
  void ColorMapWarning(const TGIFColorMap& map, TGIFSeverity severity, const std::string& message) const override;
  void ColorMapChanged() override;
  TBitmap* GetBitmap();
  void SetBitmap(TBitmap* bitmap);
  bool GetHasBitmap() const { return FBitmap != nullptr; }
  void SetHasBitmap(bool value);
  TBitmap& NewBitmap();
  // Takes the bitmap as the frame's cached one; returns it.
  TBitmap* AdoptBitmap(std::unique_ptr<TBitmap> bitmap);
  void FreeBitmap();
  void FreeMask();
  bool HasMask();
  const TBitmap* GetMask() const { return FMask.get(); }
  void SetMask(std::unique_ptr<TBitmap> mask) { FMask = std::move(mask); }
  bool GetMaskPending() const { return FNeedMask; }
  void SetMaskPending(bool value) { FNeedMask = value; }
  void Draw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  void StretchDraw(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  TRect ScaleRect(const TRect& rect) const;

  void AssignTo(TPersistent* dest) override;

  // Reading (GIFReader.h).
  void LoadFromStream(TStream& stream) override;
  void Decompress(TStream& stream);

  // Writing side (GIFImport.h, GIFOptimize.cpp, GIFWriter.h).
  void Assign(TPersistent* source) override;
  void Crop();
  void Merge(TGIFSubImage* previous);
  void Compress(TStream& stream);
  void Prepare();
  void SaveToStream(TStream& stream) override;

private:
  TImageDescriptor FDescriptor;
  std::unique_ptr<TGIFLocalColorMap> FLocalColorMap;  // owned
  std::unique_ptr<TGIFExtensionList> FExtensions;     // ExtensionList, owned
  TPixelBuffer FData;                                 // PixelData
  int FDataSize = 0;                                  // PixelDataSize
  TGIFGraphicControlExtension* FGCE = nullptr;        // ControlExtension, owned by FExtensions
  bool FTransparent = false;                          // TransparentFlag
  std::unique_ptr<TBitmap> FBitmap;                   // CachedBitmap
  std::unique_ptr<TBitmap> FMask;                     // TransparencyMask
  bool FNeedMask = true;                              // MaskPending
  mutable TPalette FPalette;                          // CachedPalette (empty: none)
};

class TGIFTrailer : public TGIFItem {
public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
};
