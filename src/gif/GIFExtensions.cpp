// Extension objects (graphic control, plain text, comment, application) and the two class registries
// through which the reader finds the class for an extension block.

#include <algorithm>
#include <cstring>

#include "gif/GIFExtensions.h"

#include "gif/GIFImage.h"
#include "gif/GIFRead.h"
#include "gif/GIFWrite.h"

namespace {

template <typename T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* subImage)
{
  return std::make_unique<T>(subImage);
}

TGIFApplicationRec MakeIdent(const char (&text)[12])
{
  TGIFApplicationRec rec;
  std::memcpy(rec.Identifier.data(), text, 8);
  std::memcpy(rec.Authentication.data(), text + 8, 3);
  return rec;
}

}  // namespace

const TGIFExtensionClassInfo TGIFGraphicControlExtension::ClassInfo{
    "TGIFGraphicControlExtension", &CreateExtension<TGIFGraphicControlExtension>,
    &TGIFExtension::DefaultFindSubExtension};
const TGIFExtensionClassInfo TGIFTextExtension::ClassInfo{
    "TGIFTextExtension", &CreateExtension<TGIFTextExtension>, &TGIFExtension::DefaultFindSubExtension};
const TGIFExtensionClassInfo TGIFCommentExtension::ClassInfo{
    "TGIFCommentExtension", &CreateExtension<TGIFCommentExtension>, &TGIFExtension::DefaultFindSubExtension};
const TGIFExtensionClassInfo TGIFApplicationExtension::ClassInfo{
    "TGIFApplicationExtension", nullptr, &TGIFApplicationExtension::FindSubExtension};
const TGIFExtensionClassInfo TGIFUnknownAppExtension::ClassInfo{
    "TGIFUnknownAppExtension", &CreateExtension<TGIFUnknownAppExtension>,
    &TGIFApplicationExtension::FindSubExtension};
const TGIFExtensionClassInfo TGIFAppExtNSLoop::ClassInfo{
    "TGIFAppExtNSLoop", &CreateExtension<TGIFAppExtNSLoop>, &TGIFApplicationExtension::FindSubExtension};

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
  static TAppExtensionList registry{
      {&TGIFAppExtNSLoop::ClassInfo, MakeIdent("NETSCAPE2.0")},
      {&TGIFAppExtNSLoop::ClassInfo, MakeIdent("ANIMEXTS1.0")},
  };
  return registry;
}

// ---------------------------------------------------------------------------------------------------------
// TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* subImage)
    : TGIFItem(subImage != nullptr ? subImage->GetImage() : nullptr), FSubImage(subImage)
{
}

void TGIFExtension::LoadFromStream(TStream& stream)
{
  std::uint8_t bytes[2];
  ReadCheck(stream, bytes, 2);
  if (bytes[0] != bsExtensionIntroducer)
    RaiseGIFError(GIFText::sBadExtensionLabel);
  if (bytes[1] != GetExtensionType())
    RaiseGIFError(GIFText::sBadExtensionInstance);
}

TGIFExtensionClass TGIFExtension::DefaultFindSubExtension(TGIFExtensionClass self, TStream&)
{
  return self;
}

void TGIFExtension::RegisterExtension(std::uint8_t label, TGIFExtensionClass extensionClass)
{
  ExtensionRegistry().push_back(TExtensionRecord{extensionClass, label});
}

TGIFExtensionClass TGIFExtension::FindExtension(TStream& stream)
{
  const std::int64_t start = stream.GetPosition();
  std::uint8_t label = 0;
  if (stream.Read(&label, 1) != 1)
    return nullptr;
  TGIFExtensionClass result = nullptr;
  const TExtensionList& registry = ExtensionRegistry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it)
    if (it->ExtensionLabel == label) {
      result = it->ExtensionClass;
      break;
    }
  // Each refinement reads on from where the previous one left the stream. A refinement either confirms
  // its class or replaces it; every replacement consumes bytes, so a damaged stream ends the loop at its
  // end at the latest. The bound on rounds only guards against a badly written registered class.
  for (int round = 0; result != nullptr && round < 1024; ++round) {
    TGIFExtensionClass refined = result->FindSubExtension(result, stream);
    if (refined == result)
      break;
    result = refined;
  }
  stream.SetPosition(start);
  // The abstract application class has no data reader of its own: a block that ends the lookup there (a
  // block size above 11, or a short identifier) is kept like an unregistered application extension.
  if (result == &TGIFApplicationExtension::ClassInfo)
    result = &TGIFUnknownAppExtension::ClassInfo;
  return result;
}

// ---------------------------------------------------------------------------------------------------------
// Graphic control extension

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* subImage) : TGIFExtension(subImage)
{
  if (subImage != nullptr && subImage->GetGraphicControlExtension() == nullptr)
    subImage->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
  if (FSubImage != nullptr) {
    if (GetTransparent())
      FSubImage->SetTransparent(false);
    if (FSubImage->GetGraphicControlExtension() == this)
      FSubImage->SetGraphicControlExtension(nullptr);
  }
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream)
{
  TGIFExtension::LoadFromStream(stream);
  // A record cut short by the end of the file takes the bytes that are there over the ones it held.
  std::uint8_t record[TGIFGCERec::kSize];
  StoreRecord(FGCExtension, record);
  const std::int64_t got = stream.Read(record, sizeof(record));
  LoadRecord(FGCExtension, record);
  if (got < std::int64_t(sizeof(record))) {
    // The record is kept as it stands; the transparency bit is not applied. Only a warning: a file cut off
    // inside its last control block still shows the frames before it.
    Warning(gsWarning, GIFText::sOutOfData);
    return;
  }
  if (GetTransparent() && FSubImage != nullptr)
    FSubImage->SetTransparent(true);
}

void TGIFGraphicControlExtension::SetTransparent(bool value)
{
  if (value)
    FGCExtension.PackedFields |= 0x01;
  else
    FGCExtension.PackedFields &= ~0x01;
  if (FSubImage != nullptr)
    FSubImage->SetTransparent(value);
}

void TGIFGraphicControlExtension::SetUserInput(bool value)
{
  if (value)
    FGCExtension.PackedFields |= 0x02;
  else
    FGCExtension.PackedFields &= ~0x02;
}

void TGIFGraphicControlExtension::SetDisposal(TDisposalMethod value)
{
  FGCExtension.PackedFields =
      std::uint8_t((FGCExtension.PackedFields & ~0x1C) | ((std::uint8_t(value) & 7) << 2));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index)
{
  if (FSubImage != nullptr) {
    const TGIFColorMap& map = FSubImage->GetActiveColorMap();
    if (map.GetCount() > 0 && index >= map.GetCount()) {
      Warning(gsWarning, GIFText::sBadColorIndex);
      index = 0;
    }
  }
  FGCExtension.TransparentColorIndex = std::uint8_t(index);
}

TColor TGIFGraphicControlExtension::GetTransparentColor() const
{
  return FSubImage->GetActiveColorMap().GetColor(FGCExtension.TransparentColorIndex);
}

void TGIFGraphicControlExtension::SetTransparentColor(TColor colour)
{
  FGCExtension.TransparentColorIndex = std::uint8_t(FSubImage->GetActiveColorMap().AddUnique(colour));
}

// ---------------------------------------------------------------------------------------------------------
// Plain text extension

void TGIFTextExtension::LoadFromStream(TStream& stream)
{
  TGIFExtension::LoadFromStream(stream);
  std::uint8_t record[TGIFPlainTextExtensionRec::kSize];
  ReadCheck(stream, record, sizeof(record));
  LoadRecord(FPlainTextExtension, record);
  ReadStrings(stream, FText);
}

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

void TGIFTextExtension::SetCharWidthHeight(int index, int value)
{
  if (index == 1)
    FPlainTextExtension.CellWidth = std::uint8_t(value);
  else if (index == 2)
    FPlainTextExtension.CellHeight = std::uint8_t(value);
}

int TGIFTextExtension::GetColorIndex(int index) const
{
  return index == 1 ? FPlainTextExtension.TextFGColorIndex
                    : index == 2 ? FPlainTextExtension.TextBGColorIndex : 0;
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

void TGIFCommentExtension::LoadFromStream(TStream& stream)
{
  TGIFExtension::LoadFromStream(stream);
  ReadStrings(stream, FText);
}

// ---------------------------------------------------------------------------------------------------------
// Application extensions

TGIFExtensionClass TGIFApplicationExtension::FindSubExtension(TGIFExtensionClass self, TStream& stream)
{
  const std::int64_t sizePosition = stream.GetPosition();
  std::uint8_t size = 0;
  if (stream.Read(&size, 1) != 1)
    return nullptr;
  if (size == 10) {
    std::uint8_t bytes[10];
    return stream.Read(bytes, 10) == 10 ? &TGIFUnknownAppExtension::ClassInfo : nullptr;
  }
  if (size == 11) {
    TGIFApplicationRec ident;
    if (stream.Read(&ident, 11) == 11) {
      const TAppExtensionList& registry = AppExtensionRegistry();
      for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (it->Ident == ident)
          return it->ExtensionClass;
      return &TGIFUnknownAppExtension::ClassInfo;
    }
  }
  stream.SetPosition(sizePosition);
  return self;
}

void TGIFApplicationExtension::RegisterExtension(const TGIFApplicationRec& ident,
                                                 TGIFExtensionClass extensionClass)
{
  AppExtensionRegistry().push_back(TAppExtensionRecord{extensionClass, ident});
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream)
{
  TGIFExtension::LoadFromStream(stream);
  const std::uint8_t size = ReadByte(stream);
  if (size == 10) {
    // Block size 10: the eleventh identification byte is the length byte of the first data sub-block,
    // which is read again as such.
    FIdent = TGIFApplicationRec{};
    ReadCheck(stream, &FIdent, 11);
    stream.Seek(-1, soCurrent);
  } else if (size < 11) {
    RaiseGIFError(GIFText::sBadBlockSize);
  } else {
    ReadCheck(stream, &FIdent, 11);
    if (size > 11)
      stream.Seek(size - 11, soCurrent);
  }
  LoadData(stream);
}

std::string TGIFApplicationExtension::GetIdentifier() const
{
  return std::string(FIdent.Identifier.data(), FIdent.Identifier.size());
}

std::string TGIFApplicationExtension::GetAuthentication() const
{
  return std::string(FIdent.Authentication.data(), FIdent.Authentication.size());
}

namespace {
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

TGIFBlock::TGIFBlock(int size) : FSize(std::uint8_t(size)), FData(std::size_t(std::uint8_t(size)), 0) {}

void TGIFBlock::LoadFromStream(TStream& stream)
{
  ReadCheck(stream, FData.data(), FSize);
}

void TGIFUnknownAppExtension::LoadData(TStream& stream)
{
  FBlocks.clear();
  std::uint8_t size = 0;
  if (stream.Read(&size, 1) != 1)
    return;
  while (size != 0) {
    auto block = std::make_unique<TGIFBlock>(size);
    block->LoadFromStream(stream);
    FBlocks.push_back(std::move(block));
    if (stream.Read(&size, 1) != 1)
      break;
  }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage)
{
  SetIdentifier("NETSCAPE");
  SetAuthentication("2.0");
}

void TGIFAppExtNSLoop::LoadData(TStream& stream)
{
  int n = ReadByte(stream);
  while (n != 0) {
    const std::uint8_t id = ReadByte(stream);
    --n;
    if ((id & 7) == 1) {
      if (n < 2)
        RaiseGIFError(GIFText::sInvalidData);
      std::uint8_t bytes[2];
      ReadCheck(stream, bytes, 2);
      FLoops = LoadLE16(bytes);
      n -= 2;
    } else if ((id & 7) == 2) {
      if (n < 4)
        RaiseGIFError(GIFText::sInvalidData);
      std::uint8_t bytes[4];
      ReadCheck(stream, bytes, 4);
      FBufferSize = LoadLE32(bytes);
      n -= 4;
    }
    if (n > 0)
      stream.Seek(n, soCurrent);
    n = ReadByte(stream);
  }
}
