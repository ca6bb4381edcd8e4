// Extension objects (graphic control, plain text, comment, application) and the two class registries
// through which the reader finds the class for an extension block.

#include <algorithm>
#include <cstring>

#include "gif/GIFExtensions.h"

#include "gif/GIFModel.h"
#include "gif/GIFTexts.h"

namespace {

// Wraps the constructor in a plain function, since the address of a constructor cannot be taken
// and TGIFExtensionClassInfo::Create needs a function pointer. T must be a concrete class that can
// be built from a sub-image pointer.
template <typename T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* subImage)
{
  return std::make_unique<T>(subImage);
}

// The array reference accepts only a literal of 11 characters plus its terminator, so an ident of
// the wrong length does not compile. "NETSCAPE2.0" is split into "NETSCAPE" and "2.0"; the
// terminator is not copied.
TGIFApplicationRec MakeIdent(const char (&text)[12])
{
  TGIFApplicationRec rec;
  std::memcpy(rec.Identifier.data(), text, 8);
  std::memcpy(rec.Authentication.data(), text + 8, 3);
  return rec;
}

}  // namespace

// The address of a ClassInfo stands for the class itself: GetClass returns it and the registries
// store it.
const TGIFExtensionClassInfo TGIFGraphicControlExtension::ClassInfo{"TGIFGraphicControlExtension",
                                                                    &CreateExtension<TGIFGraphicControlExtension>,
                                                                    &TGIFExtension::DefaultFindSubExtension};
const TGIFExtensionClassInfo TGIFTextExtension::ClassInfo{"TGIFTextExtension", &CreateExtension<TGIFTextExtension>,
                                                          &TGIFExtension::DefaultFindSubExtension};
const TGIFExtensionClassInfo TGIFCommentExtension::ClassInfo{
    "TGIFCommentExtension", &CreateExtension<TGIFCommentExtension>, &TGIFExtension::DefaultFindSubExtension};
// Create is null because SaveData and LoadData are still pure virtual here, so test the pointer
// before calling it.
const TGIFExtensionClassInfo TGIFApplicationExtension::ClassInfo{"TGIFApplicationExtension", nullptr,
                                                                 &TGIFApplicationExtension::FindSubExtension};
const TGIFExtensionClassInfo TGIFUnknownAppExtension::ClassInfo{
    "TGIFUnknownAppExtension", &CreateExtension<TGIFUnknownAppExtension>, &TGIFApplicationExtension::FindSubExtension};
const TGIFExtensionClassInfo TGIFAppExtNSLoop::ClassInfo{"TGIFAppExtNSLoop", &CreateExtension<TGIFAppExtNSLoop>,
                                                         &TGIFApplicationExtension::FindSubExtension};

// Being local to the function, the list is built on the first call, so registering from another
// file's static initialiser works whatever the initialisation order. Only addresses of the
// ClassInfo objects are stored, and these are valid even before those objects are initialised.
TExtensionList& ExtensionRegistry()
{
  static TExtensionList registry{
      {&TGIFTextExtension::ClassInfo, bsPlainTextExtension},
      {&TGIFGraphicControlExtension::ClassInfo, bsGraphicControlExtension},
      {&TGIFCommentExtension::ClassInfo, bsCommentExtension},
      {&TGIFApplicationExtension::ClassInfo, bsApplicationExtension},
  };
  return registry;
}

TAppExtensionList& AppExtensionRegistry()
{
  // Two idents lead to one class, so the class alone does not tell which ident an extension
  // carries.
  static TAppExtensionList registry{
      {&TGIFAppExtNSLoop::ClassInfo, MakeIdent("NETSCAPE2.0")},
      {&TGIFAppExtNSLoop::ClassInfo, MakeIdent("ANIMEXTS1.0")},
  };
  return registry;
}

// ---------------------------------------------------------------------------------------------------------
// TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* subImage)
    : TGIFItem(subImage != nullptr ? subImage->GetImageLink() : nullptr), FSubImage(subImage)
{
}

// The entry goes to the end without a check for duplicates. As lookups scan from the last entry, a
// class registered for a label already present takes precedence over the earlier one.
void TGIFExtension::RegisterExtension(std::uint8_t label, TGIFExtensionClass extensionClass)
{
  ExtensionRegistry().push_back(TExtensionRecord{extensionClass, label});
}

// ---------------------------------------------------------------------------------------------------------
// Graphic control extension

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* subImage) : TGIFExtension(subImage)
{
  // The first graphic control extension built for a sub-image becomes its current one; a later one
  // leaves that link alone.
  if (subImage != nullptr && subImage->GetGraphicControlExtension() == nullptr)
    subImage->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
  if (FSubImage != nullptr) {
    if (GetTransparent())
      FSubImage->SetTransparent(false);
    // Only the extension that is linked removes the link. Destroying a second one keeps the first
    // in place, while leaving out this step would leave the sub-image with a dangling pointer.
    if (FSubImage->GetGraphicControlExtension() == this)
      FSubImage->SetGraphicControlExtension(nullptr);
  }
}

// Bits outside mask keep their value, and bits outside it in the argument are dropped. With
// PackedFields 0x09, mask 0x1C and bits 0x04, the result is 0x01 | 0x04 = 0x05.
void TGIFGraphicControlExtension::SetPackedBits(std::uint8_t mask, std::uint8_t bits)
{
  FGCExtension.PackedFields = std::uint8_t((FGCExtension.PackedFields & ~mask) | (bits & mask));
}

void TGIFGraphicControlExtension::SetTransparent(bool value)
{
  SetPackedBits(0x01, value ? 0x01 : 0);
  // The sub-image is told too, so that it follows the packed bit. Changing the bit through
  // ControlRecord() skips this step.
  if (FSubImage != nullptr)
    FSubImage->SetTransparent(value);
}

void TGIFGraphicControlExtension::SetUserInput(bool value)
{
  SetPackedBits(0x02, value ? 0x02 : 0);
}

void TGIFGraphicControlExtension::SetDisposal(TDisposalMethod value)
{
  // The disposal method occupies bits 2 to 4, so a value of 3 is stored as 0x0C and GetDisposal
  // shifts it back.
  SetPackedBits(0x1C, std::uint8_t((std::uint8_t(value) & 7) << 2));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index)
{
  if (FSubImage != nullptr) {
    const TGIFColorMap& map = FSubImage->GetActiveColorMap();
    // An empty map gives nothing to check against, so the index is then taken as it is. With 4
    // colours, index 4 draws the warning and is replaced by 0.
    if (map.GetCount() > 0 && index >= map.GetCount()) {
      Warning(gsWarning, GIFText::sBadColorIndex);
      index = 0;
    }
  }
  FGCExtension.TransparentColorIndex = std::uint8_t(index);
}

// Needs an extension that has a sub-image, as the record holds only an index into that sub-image's
// active colour map.
TColor TGIFGraphicControlExtension::GetTransparentColor() const
{
  return FSubImage->GetActiveColorMap().GetColor(FGCExtension.TransparentColorIndex);
}

// Stores only the index that AddUnique returns, cut to a byte. The transparency bit is not
// touched; SetTransparent switches that separately.
void TGIFGraphicControlExtension::SetTransparentColor(TColor colour)
{
  FGCExtension.TransparentColorIndex = std::uint8_t(FSubImage->GetActiveColorMap().AddUnique(colour));
}

// ---------------------------------------------------------------------------------------------------------
// Plain text extension

int TGIFTextExtension::GetBounds(int index) const
{
  switch (index) {
  case 1: return FPlainTextExtension.Left;
  case 2: return FPlainTextExtension.Top;
  case 3: return FPlainTextExtension.Width;
  case 4: return FPlainTextExtension.Height;
  default: return 0;
  }
}

// Values are reduced to 16 bits, so 65537 is stored as 1. An index outside 1 to 4 changes nothing,
// just as GetBounds answers 0 for it.
void TGIFTextExtension::SetBounds(int index, int value)
{
  switch (index) {
  case 1: FPlainTextExtension.Left = std::uint16_t(value); break;
  case 2: FPlainTextExtension.Top = std::uint16_t(value); break;
  case 3: FPlainTextExtension.Width = std::uint16_t(value); break;
  case 4: FPlainTextExtension.Height = std::uint16_t(value); break;
  default: break;
  }
}

int TGIFTextExtension::GetCharWidthHeight(int index) const
{
  return index == 1 ? FPlainTextExtension.CellWidth : index == 2 ? FPlainTextExtension.CellHeight : 0;
}

// Cell sizes are single bytes: 256 would be stored as 0. Other indices are ignored.
void TGIFTextExtension::SetCharWidthHeight(int index, int value)
{
  if (index == 1)
    FPlainTextExtension.CellWidth = std::uint8_t(value);
  else if (index == 2)
    FPlainTextExtension.CellHeight = std::uint8_t(value);
}

int TGIFTextExtension::GetColorIndex(int index) const
{
  return index == 1 ? FPlainTextExtension.TextFGColorIndex : index == 2 ? FPlainTextExtension.TextBGColorIndex : 0;
}

void TGIFTextExtension::SetColorIndex(int index, int value)
{
  if (index == 1)
    FPlainTextExtension.TextFGColorIndex = std::uint8_t(value);
  else if (index == 2)
    FPlainTextExtension.TextBGColorIndex = std::uint8_t(value);
}

TColor TGIFTextExtension::GetForegroundColor() const
{
  return FSubImage->GetColorMap().GetColor(FPlainTextExtension.TextFGColorIndex);
}

TColor TGIFTextExtension::GetBackgroundColor() const
{
  return FSubImage->GetActiveColorMap().GetColor(FPlainTextExtension.TextBGColorIndex);
}

void TGIFTextExtension::SetForegroundColor(TColor colour)
{
  FPlainTextExtension.TextFGColorIndex = std::uint8_t(FSubImage->GetActiveColorMap().AddUnique(colour));
}

void TGIFTextExtension::SetBackgroundColor(TColor colour)
{
  FPlainTextExtension.TextBGColorIndex = std::uint8_t(FSubImage->GetColorMap().AddUnique(colour));
}

// ---------------------------------------------------------------------------------------------------------
// Comment extension

// ---------------------------------------------------------------------------------------------------------
// Application extensions

void TGIFApplicationExtension::RegisterExtension(const TGIFApplicationRec& ident, TGIFExtensionClass extensionClass)
{
  // Appended last, so it wins over an earlier entry with the same ident in a scan from the end.
  AppExtensionRegistry().push_back(TAppExtensionRecord{extensionClass, ident});
}

// The length is passed explicitly because a full field has no terminator. The result always has
// the full field width, including any padding.
std::string TGIFApplicationExtension::GetIdentifier() const
{
  return std::string(FIdent.Identifier.data(), FIdent.Identifier.size());
}

std::string TGIFApplicationExtension::GetAuthentication() const
{
  return std::string(FIdent.Authentication.data(), FIdent.Authentication.size());
}

namespace {
// Cuts a value that is too long and pads a short one. In a field of 8, "AB" becomes 'A', 'B', a
// null character and five spaces, whereas "NETSCAPE" fills it exactly and gets no terminator.
template <std::size_t N>
void FillField(std::array<char, N>& field, const std::string& value)
{
  field.fill(' ');
  const std::size_t n = std::min(N, value.size());
  std::memcpy(field.data(), value.data(), n);
  if (n < N)
    field[n] = '\0';
}
}  // namespace

void TGIFApplicationExtension::SetIdentifier(const std::string& value)
{
  FillField(FIdent.Identifier, value);
}

void TGIFApplicationExtension::SetAuthentication(const std::string& value)
{
  FillField(FIdent.Authentication, value);
}

// Both members convert size to a byte in the same way, so FSize always matches the initial length
// of the zero-filled buffer; 256 would give 0 and an empty buffer.
TGIFBlock::TGIFBlock(int size) : FSize(std::uint8_t(size)), FData(std::size_t(std::uint8_t(size)), 0) {}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage)
{
  SetIdentifier("NETSCAPE");
  SetAuthentication("2.0");
}

// ---------------------------------------------------------------------------------------------------------
// TGIFExtensionList

TGIFExtension* TGIFExtensionList::GetExtension(int index) const
{
  // The cast is unchecked, so the list must hold nothing but TGIFExtension objects.
  return static_cast<TGIFExtension*>(GetItem(index));
}

// Takes ownership: the caller's pointer is empty after the call.
void TGIFExtensionList::SetExtension(int index, std::unique_ptr<TGIFExtension> extension)
{
  SetItem(index, std::move(extension));
}
