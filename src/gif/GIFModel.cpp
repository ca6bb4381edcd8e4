// The object tree: items, lists, the header, frames and the image, with their ownership rules.

#include "gif/GIFModel.h"

#include <algorithm>
#include <cstring>

#include "gif/GIFTexts.h"

// ---------------------------------------------------------------------------------------------------------
// TGIFItem

void TGIFItem::Warning(TGIFSeverity severity, const std::string& message) const
{
  // Dropped silently when the item belongs to no image. The item itself is passed as the sender,
  // and the cast is there because the image takes a non-const one.
  if (FImage != nullptr)
    FImage->Warning(const_cast<TGIFItem*>(this), severity, message);
}

// ---------------------------------------------------------------------------------------------------------
// TGIFList

TGIFList::~TGIFList()
{
  // Goes through Clear so that the items die in list order, first to last.
  Clear();
}

namespace {
// The platform list's own error for an index outside the list.
constexpr const char* kListIndexError = "リストのインデックスが範囲を超えています (%s)";
}  // namespace

// The range check of the whole list: SetItem, Delete, Exchange and Move call this for its
// exception alone and ignore the result.
TGIFItem* TGIFList::GetItem(int index) const
{
  if (index < 0 || index >= GetCount())
    throw EInvalidOperation(Format(kListIndexError, {std::to_string(index)}));
  return FItems[std::size_t(index)].get();
}

// Takes ownership. The index must already exist; an index equal to GetCount() throws instead of
// appending.
void TGIFList::SetItem(int index, std::unique_ptr<TGIFItem> item)
{
  GetItem(index);
  FItems[std::size_t(index)] = std::move(item);
}

int TGIFList::Add(std::unique_ptr<TGIFItem> item)
{
  FItems.push_back(std::move(item));
  return GetCount() - 1;
}

void TGIFList::Insert(int index, std::unique_ptr<TGIFItem> item)
{
  // Out-of-range positions are clamped, not refused: in a list of 3, index -5 inserts at the front
  // and 10 appends.
  index = std::clamp(index, 0, GetCount());
  FItems.insert(FItems.begin() + index, std::move(item));
}

void TGIFList::Delete(int index)
{
  GetItem(index);
  // The item leaves the list before it is destroyed, so its destructor never sees itself listed.
  std::unique_ptr<TGIFItem> item = std::move(FItems[std::size_t(index)]);
  FItems.erase(FItems.begin() + index);
  item.reset();
}

// Ownership passes to the caller. The item's FImage link is left as it was, so it still points to
// the same image after it has left the list.
std::unique_ptr<TGIFItem> TGIFList::Remove(TGIFItem* item)
{
  const int index = IndexOf(item);
  if (index < 0)
    return nullptr;
  std::unique_ptr<TGIFItem> result = std::move(FItems[std::size_t(index)]);
  FItems.erase(FItems.begin() + index);
  return result;
}

void TGIFList::Clear()
{
  // The items leave the list together and are then destroyed from the first on, as deleting index 0 until
  // the list is empty would, without moving the rest of the list once per item.
  std::vector<std::unique_ptr<TGIFItem>> items = std::move(FItems);
  FItems.clear();
  // FItems is already empty here, so a destructor that looks at the list finds no half-destroyed
  // siblings.
  for (std::unique_ptr<TGIFItem>& item : items)
    item.reset();
}

// Both indices are checked before the swap, so a bad one leaves the list as it was.
void TGIFList::Exchange(int index1, int index2)
{
  GetItem(index1);
  GetItem(index2);
  std::swap(FItems[std::size_t(index1)], FItems[std::size_t(index2)]);
}

// newIndex is the position in the finished list, after the item has been taken out: with A B C D,
// Move(0, 2) first leaves B C D and then gives B C A D.
void TGIFList::Move(int curIndex, int newIndex)
{
  GetItem(curIndex);
  GetItem(newIndex);
  std::unique_ptr<TGIFItem> item = std::move(FItems[std::size_t(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
}

int TGIFList::IndexOf(const TGIFItem* item) const
{
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item)
      return int(i);
  return -1;
}

// An empty list gives nullptr here, where GetItem(0) would throw.
TGIFItem* TGIFList::First() const
{
  return FItems.empty() ? nullptr : FItems.front().get();
}

TGIFItem* TGIFList::Last() const
{
  return FItems.empty() ? nullptr : FItems.back().get();
}

void TGIFList::Warning(TGIFSeverity severity, const std::string& message) const
{
  if (FImage != nullptr)
    FImage->Warning(const_cast<TGIFList*>(this), severity, message);
}

TGIFSubImage* TGIFImageList::GetImage(int index) const
{
  // The cast is unchecked, so nothing but TGIFSubImage objects may be put in this list, also
  // through the inherited Add and Insert.
  return static_cast<TGIFSubImage*>(GetItem(index));
}

void TGIFImageList::SetImage(int index, std::unique_ptr<TGIFSubImage> image)
{
  SetItem(index, std::move(image));
}

// ---------------------------------------------------------------------------------------------------------
// TGIFHeader

TGIFHeader::TGIFHeader(TGIFImageLink* image)
    : TGIFItem(image), FColorMap(std::make_unique<TGIFGlobalColorMap>(this, this))
{
  Clear();
}

void TGIFHeader::ColorMapWarning(const TGIFColorMap& map, TGIFSeverity severity, const std::string& message) const
{
  if (FImage != nullptr)
    FImage->Warning(const_cast<TGIFColorMap*>(&map), severity, message);
}

void TGIFHeader::ColorMapChanged()
{
  if (FImage != nullptr)
    FImage->SetPalette(TPalette());
}

TGIFHeader::~TGIFHeader() = default;

void TGIFHeader::Clear()
{
  FColorMap->Clear();
  FScreenDescriptor = TScreenDescriptor{};
}

void TGIFHeader::Assign(TPersistent* source)
{
  // A header brings both its table and its screen descriptor. A bare colour map brings the table
  // alone, on a header that is reset first, so the previous screen size and background index are
  // lost.
  if (auto* header = dynamic_cast<TGIFHeader*>(source)) {
    FColorMap->Assign(header->FColorMap.get());
    FScreenDescriptor = header->FScreenDescriptor;
    return;
  }
  if (auto* map = dynamic_cast<TGIFColorMap*>(source)) {
    Clear();
    FColorMap->Assign(map);
    return;
  }
  TGIFItem::Assign(source);
}

TGIFVersion TGIFHeader::GetVersion() const
{
  // The sort flag and the aspect ratio got their meaning with GIF89a; a header using neither can
  // stay 87a.
  return FColorMap->GetSortFlag() || FScreenDescriptor.AspectRatio != 0 ? gv89a : gv87a;
}

TColor TGIFHeader::GetBackgroundColor() const
{
  return FColorMap->GetColor(FScreenDescriptor.BackgroundColorIndex);
}

void TGIFHeader::SetBackgroundColor(TColor colour)
{
  // The descriptor holds an index, not a colour, so the colour goes through the global table
  // first, which may grow by an entry.
  SetBackgroundColorIndex(FColorMap->AddUnique(colour));
}

void TGIFHeader::SetBackgroundColorIndex(int index)
{
  // Checked against the table only when there is one; with an empty table the index is stored as
  // given. With 4 colours, index 4 warns and becomes 0.
  if (FColorMap->GetCount() > 0 && index >= FColorMap->GetCount()) {
    Warning(gsWarning, GIFText::sBadColorIndex);
    index = 0;
  }
  FScreenDescriptor.BackgroundColorIndex = std::uint8_t(index);
}

int TGIFHeader::GetBitsPerPixel() const
{
  return FColorMap->GetBitsPerPixel();
}

int TGIFHeader::GetColorResolution() const
{
  // GIF stores the resolution as bits minus one, so 8 bits give 7.
  return FColorMap->GetBitsPerPixel() - 1;
}

// ---------------------------------------------------------------------------------------------------------
// TGIFSubImage

TGIFSubImage::TGIFSubImage(TGIFImageLink* image)
    : TGIFItem(image),
      FLocalColorMap(std::make_unique<TGIFLocalColorMap>(this, this)),
      FExtensions(std::make_unique<TGIFExtensionList>(image))
{
}

TGIFSubImage::~TGIFSubImage()
{
  // The extensions go first: a control extension unlinks itself from this frame when it is destroyed.
  FExtensions->Clear();
  FGCE = nullptr;
}

void TGIFSubImage::ColorMapWarning(const TGIFColorMap& map, TGIFSeverity severity, const std::string& message) const
{
  if (FImage != nullptr)
    FImage->Warning(const_cast<TGIFColorMap*>(&map), severity, message);
}

void TGIFSubImage::ColorMapChanged()
{
  SetPalette(TPalette());
}

// Returns the frame to zero size without pixels, extensions or local colours. Left and Top keep
// their values.
void TGIFSubImage::Clear()
{
  FExtensions->Clear();
  FLocalColorMap->Clear();
  FreeImage();
  // Once the height is 0 the area is 0, so the NewImage call inside DoSetBounds allocates nothing,
  // here and for the width.
  SetHeight(0);
  SetWidth(0);
  FTransparent = false;
  FGCE = nullptr;
  FreeBitmap();
  FreeMask();
}

bool TGIFSubImage::GetEmpty() const
{
  // A frame that has a size but no pixel buffer yet also counts as empty.
  return FData.Data() == nullptr || FDataSize == 0 || FDescriptor.Width == 0 || FDescriptor.Height == 0;
}

TGIFVersion TGIFSubImage::GetVersion() const
{
  return FLocalColorMap->GetSortFlag() || FExtensions->GetCount() > 0 ? gv89a : gv87a;
}

int TGIFSubImage::GetBounds(int index) const
{
  switch (index) {
  case 1: return FDescriptor.Left;
  case 2: return FDescriptor.Top;
  case 3: return FDescriptor.Width;
  case 4: return FDescriptor.Height;
  default: return 0;
  }
}

void TGIFSubImage::SetBounds(int index, int value)
{
  switch (index) {
  case 1: DoSetBounds(value, FDescriptor.Top, FDescriptor.Width, FDescriptor.Height); break;
  case 2: DoSetBounds(FDescriptor.Left, value, FDescriptor.Width, FDescriptor.Height); break;
  case 3: DoSetBounds(FDescriptor.Left, FDescriptor.Top, value, FDescriptor.Height); break;
  case 4: DoSetBounds(FDescriptor.Left, FDescriptor.Top, FDescriptor.Width, value); break;
  default: break;
  }
}

// The common path of all bounds setters. Moving a frame keeps its pixels; changing its size
// discards them for a new zeroed buffer, without scaling or copying. Afterwards the logical screen
// is enlarged where the frame sticks out.
void TGIFSubImage::DoSetBounds(int left, int top, int width, int height)
{
  const bool sizeChanged = width != FDescriptor.Width || height != FDescriptor.Height;
  if (sizeChanged)
    CheckPictureSize(std::uint16_t(width), std::uint16_t(height), 8);
  FDescriptor.Left = std::uint16_t(left);
  FDescriptor.Top = std::uint16_t(top);
  FDescriptor.Width = std::uint16_t(width);
  FDescriptor.Height = std::uint16_t(height);
  if (sizeChanged) {
    // The bitmap and the mask were made for the old size, so they go together with the pixels.
    FreeBitmap();
    FreeMask();
    FreeImage();
    NewImage();
  }
  if (FImage == nullptr)
    return;
  bool warned = false;
  TGIFHeader& header = FImage->GetHeader();
  const int right = FDescriptor.Left + FDescriptor.Width;
  const int bottom = FDescriptor.Top + FDescriptor.Height;
  // A screen width of 0 means not set yet and is filled in silently. Otherwise growing it is worth
  // a warning: on a screen 100 wide, a frame at 80 with width 40 ends at 120, so the screen
  // becomes 120. Height works alike, and the screen is not shrunk here.
  if (header.GetWidth() < right) {
    if (header.GetWidth() > 0) {
      Warning(gsWarning, GIFText::sBadWidth);
      warned = true;
    }
    header.SetWidth(right);
  }
  if (header.GetHeight() < bottom) {
    if (header.GetHeight() > 0) {
      Warning(gsWarning, GIFText::sBadHeight);
      warned = true;
    }
    header.SetHeight(bottom);
  }
  if (warned)
    Warning(gsWarning, GIFText::sScreenSizeExceeded);
}

TRect TGIFSubImage::GetBoundsRect() const
{
  // Right and Bottom are exclusive: Left 10 and width 5 give Right 15. The loops in Merge rely on
  // this.
  return Rect(FDescriptor.Left, FDescriptor.Top, FDescriptor.Left + FDescriptor.Width,
              FDescriptor.Top + FDescriptor.Height);
}

void TGIFSubImage::SetBoundsRect(const TRect& rect)
{
  DoSetBounds(rect.Left, rect.Top, rect.Right - rect.Left + 1, rect.Bottom - rect.Top + 1);
}

TRect TGIFSubImage::GetClientRect() const
{
  return Rect(0, 0, FDescriptor.Width, FDescriptor.Height);
}

void TGIFSubImage::NewImage(TPixelContent content)
{
  FreeImage();
  // Multiplied in 64 bits, because two 16-bit sides can exceed an int: 65535 × 65535 is
  // 4294836225. The size check comes before the narrowing to int below.
  const std::int64_t size = std::int64_t(FDescriptor.Width) * FDescriptor.Height;
  if (size == 0)
    return;
  CheckPictureSize(FDescriptor.Width, FDescriptor.Height, 8);
  FData = TPixelBuffer(std::size_t(size), content);
  FDataSize = int(size);
}

void TGIFSubImage::FreeImage()
{
  FData = TPixelBuffer();
  FDataSize = 0;
}

// Allocates the pixels on first use. A frame without area still has no data after NewImage and
// raises an error, so code after this call can rely on a buffer.
void TGIFSubImage::NeedImage()
{
  if (FData.Data() == nullptr)
    NewImage();
  if (FDataSize == 0)
    RaiseGIFError(GIFText::sEmptyImage);
}

std::uint8_t* TGIFSubImage::GetScanline(int y)
{
  if (y < 0 || y >= FDescriptor.Height)
    RaiseGIFError(GIFText::sBadPixelCoordinates);
  NeedImage();
  // Rows are Width bytes apart: in a frame 10 wide, row 3 starts at offset 30. The pointer is good
  // until the buffer is replaced, as by NewImage, FreeImage or a size change.
  return FData.Data() + std::size_t(y) * FDescriptor.Width;
}

std::uint8_t TGIFSubImage::GetPixel(int x, int y)
{
  // x must be tested here, since GetScanline checks y alone and a large x would run into the next
  // row or past the buffer.
  if (x < 0 || x >= FDescriptor.Width || y < 0 || y >= FDescriptor.Height)
    RaiseGIFError(GIFText::sBadPixelCoordinates);
  return GetScanline(y)[x];
}

void TGIFSubImage::SetPixel(int x, int y, std::uint8_t index)
{
  if (x < 0 || x >= FDescriptor.Width || y < 0 || y >= FDescriptor.Height)
    RaiseGIFError(GIFText::sBadPixelCoordinates);
  // Measured against the table in effect, local or global; when neither has colours every index is
  // refused.
  if (index >= GetActiveColorMap().GetCount())
    RaiseGIFError(GIFText::sBadColorIndex);
  GetScanline(y)[x] = index;
}

TGIFColorMap& TGIFSubImage::GetActiveColorMap() const
{
  // A local table with colours wins over the global one. If both are empty the local one is
  // returned, so callers get a valid, though empty, table.
  if (FLocalColorMap->GetCount() == 0 && FImage != nullptr && FImage->GetColorMap().GetCount() > 0)
    return FImage->GetColorMap();
  return *FLocalColorMap;
}

void TGIFSubImage::SetInterlaced(bool value)
{
  // Changes the flag in the descriptor only; the rows in FData stay in their order from the top.
  if (value)
    FDescriptor.PackedFields |= 0x40;
  else
    FDescriptor.PackedFields &= ~0x40;
}

int TGIFSubImage::GetBitsPerPixel() const
{
  return FLocalColorMap->GetBitsPerPixel();
}

int TGIFSubImage::GetColorResolution() const
{
  return FLocalColorMap->GetBitsPerPixel() - 1;
}

void TGIFSubImage::AssignTo(TPersistent* dest)
{
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    bitmap->Assign(GetBitmap());
    return;
  }
  TGIFItem::AssignTo(dest);
}

// The packed fields of the descriptors, rebuilt from the tables before they are written.

void TGIFHeader::Prepare()
{
  // Needs an image: FImage is used without a test below. Bit 0x80 announces a global table and
  // 0x08 marks it as sorted.
  std::uint8_t packed = 0;
  if (FColorMap->GetCount() > 0)
    packed = FColorMap->GetSortFlag() ? 0x88 : 0x80;
  // The size field describes the largest table of the image, also when there is no global table.
  packed |= std::uint8_t((FImage->GetColorResolution() << 4) & 0x70);
  // With resolution 7, 8 bits per pixel and an unsorted table the byte is 0x80 | 0x70 | 0x07 =
  // 0xF7. A reader takes the table size as 2 to the power of the low field plus one, here 256.
  packed |= std::uint8_t((FImage->GetBitsPerPixel() - 1) & 7);
  FScreenDescriptor.PackedFields = packed;
}

void TGIFSubImage::Prepare()
{
  if (FLocalColorMap->GetCount() > 0) {
    // A frame with its own table is always written non-interlaced.
    std::uint8_t packed = FLocalColorMap->GetSortFlag() ? 0xA0 : 0x80;
    // The byte is built from nothing, which is what drops the interlace bit 0x40. An unsorted
    // table of 4 bits per pixel gives 0x83, a sorted one 0xA3.
    packed |= std::uint8_t((FLocalColorMap->GetBitsPerPixel() - 1) & 7);
    FDescriptor.PackedFields = packed;
  } else {
    // Without a local table the table flag, sort flag and size bits must be 0, while the interlace
    // bit and the two reserved bits survive: 0xC7 becomes 0x40.
    FDescriptor.PackedFields &= 0x58;
  }
}
