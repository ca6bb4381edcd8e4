// The reader: the model's LoadFromStream operations, the block dispatch and the block walker that describes a
// file without decoding it.

#include "gif/GIFReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "gif/GIFDecode.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "platform/Exceptions.h"

// ---------------------------------------------------------------------------------------------------------
// TGIFByteReader

bool TGIFByteReader::TryByte(std::uint8_t& b)
{
  if (AtEnd())
    return false;
  b = FBytes[FPosition++];
  return true;
}

std::uint8_t TGIFByteReader::ByteOrZero()
{
  std::uint8_t b = 0;
  TryByte(b);
  return b;
}

std::span<const std::uint8_t> TGIFByteReader::Take(std::size_t n)
{
  if (n > Remaining())
    RaiseGIFError(GIFText::sOutOfData);
  const std::span<const std::uint8_t> bytes = FBytes.subspan(FPosition, n);
  FPosition += n;
  return bytes;
}

std::span<const std::uint8_t> TGIFByteReader::TakeUpTo(std::size_t n)
{
  return Take(std::min(n, Remaining()));
}

void TGIFByteReader::SkipSubBlocks()
{
  std::uint8_t length = 0;
  while (TryByte(length) && length != 0)
    Skip(length);
}

namespace {

// What a frame and an extension cost besides pixels (their objects and the allocator's share), counted against
// the load limit so that a file of millions of tiny frames is bounded as a file of a few large ones is.
constexpr std::int64_t kFrameObjectBytes =
    std::int64_t(sizeof(TGIFSubImage) + sizeof(TGIFLocalColorMap) + sizeof(TGIFExtensionList) + 64);
constexpr std::int64_t kExtensionObjectBytes = std::int64_t(sizeof(TGIFUnknownAppExtension) + 32);

// Everything the stream holds from its position on.
std::vector<std::uint8_t> ReadRest(TStream& stream)
{
  std::vector<std::uint8_t> bytes;
  const std::int64_t known = stream.GetSize() - stream.GetPosition();
  if (known > 0) {
    bytes.resize(std::size_t(known));
    bytes.resize(std::size_t(std::max<std::int64_t>(stream.Read(bytes.data(), known), 0)));
  }
  // A stream that does not know its size is read until it ends.
  std::uint8_t chunk[4096];
  for (std::int64_t n = 0; (n = stream.Read(chunk, sizeof(chunk))) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

// Reads a part of the model from a stream: the stream is taken into memory from its position, read, and left
// after what was read (also when reading fails).
template <typename TRead>
void ReadThrough(TStream& stream, TRead&& read)
{
  const std::int64_t start = stream.GetPosition();
  const std::vector<std::uint8_t> bytes = ReadRest(stream);
  TGIFByteReader reader(bytes);
  try {
    read(reader);
  } catch (...) {
    stream.SetPosition(start + std::int64_t(reader.GetPosition()));
    throw;
  }
  stream.SetPosition(start + std::int64_t(reader.GetPosition()));
}

bool IsSignature(std::span<const std::uint8_t> bytes)
{
  return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' && std::toupper(bytes[2]) == 'F';
}

template <typename TRecord>
TRecord TakeRecord(TGIFByteReader& reader)
{
  TRecord record;
  LoadRecord(record, reader.Take(TRecord::kSize).data());
  return record;
}

void ReadColorMap(TGIFByteReader& reader, TGIFColorMap& map, int n)
{
  map.Clear();
  n = std::clamp(n, 0, 256);
  const std::span<const std::uint8_t> bytes = reader.Take(std::size_t(n) * 3);
  map.SetEntries(std::span<const TGIFColor>(reinterpret_cast<const TGIFColor*>(bytes.data()), std::size_t(n)));
}

void ReadHeader(TGIFByteReader& reader, TGIFHeader& header)
{
  const std::size_t start = reader.GetPosition();
  if (!IsSignature(reader.Take(6))) {
    // A file may carry exactly 4 bytes of anything in front of its signature: tolerated because such a prefix
    // cannot be taken for a GIF header, so reading on after it opens no wrong file.
    reader.SetPosition(start + 4);
    if (!IsSignature(reader.Take(6)))
      RaiseGIFError(GIFText::sBadSignature);
  }
  // The version text is not examined: any version reads, since every block says its own kind and length,
  // and what this reader does not know is skipped or kept as it is.
  TScreenDescriptor& screen = header.ScreenDescriptor();
  screen = TakeRecord<TScreenDescriptor>(reader);
  if ((screen.PackedFields & 0x80) != 0)
    ReadColorMap(reader, header.GetColorMap(), 2 << (screen.PackedFields & 7));
  else
    header.GetColorMap().Clear();
}

// Data sub-blocks into strings (one per sub-block, cut at the first zero byte).
void ReadStrings(TGIFByteReader& reader, std::vector<std::string>& list)
{
  list.clear();
  std::uint8_t size = 0;
  if (!reader.TryByte(size))
    return;
  while (size != 0) {
    const std::span<const std::uint8_t> bytes = reader.Take(size);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    list.emplace_back(text, ::strnlen(text, size));
    if (!reader.TryByte(size))
      break;
  }
}

void ReadUnknownAppData(TGIFByteReader& reader, TGIFUnknownAppExtension& extension)
{
  extension.Blocks().clear();
  std::uint8_t size = 0;
  if (!reader.TryByte(size))
    return;
  while (size != 0) {
    auto block = std::make_unique<TGIFBlock>(size);
    std::memcpy(block->GetData(), reader.Take(size).data(), size);
    extension.Blocks().push_back(std::move(block));
    if (!reader.TryByte(size))
      break;
  }
}

void ReadLoopData(TGIFByteReader& reader, TGIFAppExtNSLoop& extension)
{
  int n = reader.ByteOrZero();
  while (n != 0) {
    const std::uint8_t id = reader.ByteOrZero();
    --n;
    if ((id & 7) == 1) {
      if (n < 2)
        RaiseGIFError(GIFText::sInvalidData);
      extension.SetLoops(LoadLE16(reader.Take(2).data()));
      n -= 2;
    } else if ((id & 7) == 2) {
      if (n < 4)
        RaiseGIFError(GIFText::sInvalidData);
      extension.SetBufferSize(LoadLE32(reader.Take(4).data()));
      n -= 4;
    }
    reader.Skip(std::size_t(n));
    n = reader.ByteOrZero();
  }
}

void ReadApplicationData(TGIFByteReader& reader, TGIFApplicationExtension& extension)
{
  if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&extension)) {
    ReadLoopData(reader, *loop);
  } else if (auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(&extension)) {
    ReadUnknownAppData(reader, *unknown);
  } else {
    // A registered class of another program reads its own data from a stream.
    TReadOnlyMemoryStream stream(reader.Rest());
    extension.LoadData(stream);
    reader.Skip(std::size_t(stream.GetPosition()));
  }
}

void ReadExtensionIntroducer(TGIFByteReader& reader, const TGIFExtension& extension)
{
  const std::span<const std::uint8_t> bytes = reader.Take(2);
  if (bytes[0] != bsExtensionIntroducer)
    RaiseGIFError(GIFText::sBadExtensionLabel);
  if (bytes[1] != extension.GetExtensionType())
    RaiseGIFError(GIFText::sBadExtensionInstance);
}

void ReadGraphicControl(TGIFByteReader& reader, TGIFGraphicControlExtension& extension)
{
  // A record cut short by the end of the file takes the bytes that are there over the ones it held.
  std::uint8_t record[TGIFGCERec::kSize];
  StoreRecord(extension.ControlRecord(), record);
  const std::span<const std::uint8_t> got = reader.TakeUpTo(sizeof(record));
  std::memcpy(record, got.data(), got.size());
  LoadRecord(extension.ControlRecord(), record);
  if (got.size() < sizeof(record)) {
    // The record is kept as it stands; the transparency bit is not applied. Only a warning: a file cut off
    // inside its last control block still shows the frames before it.
    extension.Warning(gsWarning, GIFText::sOutOfData);
    return;
  }
  if (extension.GetTransparent() && extension.GetSubImage() != nullptr)
    extension.GetSubImage()->SetTransparent(true);
}

void ReadApplication(TGIFByteReader& reader, TGIFApplicationExtension& extension)
{
  const std::uint8_t size = reader.ByteOrZero();
  TGIFApplicationRec& ident = extension.AppIdent();
  if (size == 10) {
    // Block size 10: the eleventh identification byte is the length byte of the first data sub-block,
    // which is read again as such.
    ident = TGIFApplicationRec{};
    std::memcpy(&ident, reader.Take(11).data(), 11);
    reader.SetPosition(reader.GetPosition() - 1);
  } else if (size < 11) {
    RaiseGIFError(GIFText::sBadBlockSize);
  } else {
    std::memcpy(&ident, reader.Take(11).data(), 11);
    reader.Skip(std::size_t(size - 11));
  }
  ReadApplicationData(reader, extension);
}

// One extension block from its introducer on.
void ReadExtension(TGIFByteReader& reader, TGIFExtension& extension)
{
  if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(&extension)) {
    ReadExtensionIntroducer(reader, extension);
    ReadGraphicControl(reader, *control);
  } else if (auto* text = dynamic_cast<TGIFTextExtension*>(&extension)) {
    ReadExtensionIntroducer(reader, extension);
    text->PlainTextRecord() = TakeRecord<TGIFPlainTextExtensionRec>(reader);
    ReadStrings(reader, text->Text());
  } else if (auto* comment = dynamic_cast<TGIFCommentExtension*>(&extension)) {
    ReadExtensionIntroducer(reader, extension);
    ReadStrings(reader, comment->Text());
  } else if (auto* application = dynamic_cast<TGIFApplicationExtension*>(&extension)) {
    ReadExtensionIntroducer(reader, extension);
    ReadApplication(reader, *application);
  } else {
    // A registered class of another program reads itself from a stream.
    TReadOnlyMemoryStream stream(reader.Rest());
    extension.LoadFromStream(stream);
    reader.Skip(std::size_t(stream.GetPosition()));
  }
}

// The class that reads the extension block at the reader's position (its introducer).
TGIFExtensionClass ExtensionClassAt(const TGIFByteReader& reader)
{
  TReadOnlyMemoryStream label(reader.Rest().subspan(1));
  TGIFExtensionClass extensionClass = TGIFExtension::FindExtension(label);
  if (extensionClass == nullptr || extensionClass->Create == nullptr)
    RaiseGIFError(GIFText::sUnknownExtension);
  return extensionClass;
}

void ReadExtensionBlock(TGIFByteReader& reader, TGIFExtensionList& list, TGIFSubImage* frame)
{
  const TGIFExtensionClass extensionClass = ExtensionClassAt(reader);
  if (TGIFImage* image = list.GetImage())
    image->ReserveLoadMemory(kExtensionObjectBytes);
  std::unique_ptr<TGIFExtension> extension = extensionClass->Create(frame);
  ReadExtension(reader, *extension);
  list.Add(std::move(extension));
}

void ReadImageData(TGIFByteReader& reader, TGIFSubImage& frame)
{
  frame.NewImage();
  const TGIFGraphicControlExtension* control = frame.GetGraphicControlExtension();
  const std::uint8_t fill = frame.GetTransparent() && control != nullptr ? control->GetTransparentColorIndex() : 0;
  const std::size_t taken =
      DecodeImageData(reader.Rest(), frame.GetData(), frame.GetWidth(), frame.GetHeight(), frame.GetInterlaced(), fill,
                      [&frame](const char* text) { frame.Warning(gsWarning, text); });
  reader.Skip(taken);
}

// The image descriptor (its separator already checked), the local colour table and the image data.
void ReadImageBlock(TGIFByteReader& reader, TGIFSubImage& frame)
{
  TImageDescriptor& descriptor = frame.Descriptor();
  descriptor = TakeRecord<TImageDescriptor>(reader);
  TGIFImage* image = frame.GetImage();
  if ((descriptor.Width == 0 || descriptor.Height == 0) && image != nullptr) {
    descriptor.Height = std::uint16_t(image->GetHeight());
    descriptor.Width = std::uint16_t(image->GetWidth());
    frame.Warning(gsWarning, GIFText::sScreenSizeExceeded);
  }
  // Refused before anything is allocated for it, alone and together with the frames read before it.
  CheckPictureSize(descriptor.Width, descriptor.Height, 8);
  if (image != nullptr)
    image->ReserveLoadMemory(std::int64_t(descriptor.Width) * descriptor.Height);
  if ((descriptor.PackedFields & 0x80) != 0)
    ReadColorMap(reader, frame.GetColorMap(), 2 << (descriptor.PackedFields & 7));
  ReadImageData(reader, frame);
  if (GIFImageRenderOnLoad)
    frame.GetBitmap();
}

// Tells of a run of bytes that begin no block once, at its first byte, and skips it.
class TStrayBytes {
public:
  template <typename TWarn>
  void Skip(TGIFByteReader& reader, TWarn&& warn)
  {
    const std::uint8_t b = reader.ByteOrZero();
    // Zero bytes between blocks are padding that some writers leave: skipped without a word.
    if (b != 0 && !FInRun)
      warn();
    FInRun = b != 0;
  }
  void BlockRead() { FInRun = false; }

private:
  bool FInRun = false;
};

// A frame: its extensions, then its image. A frame ends after its image, before a trailer or at the end of
// the data; bytes between its blocks that begin none are skipped.
void ReadFrame(TGIFByteReader& reader, TGIFSubImage& frame)
{
  frame.Clear();
  TStrayBytes stray;
  while (!reader.AtEnd()) {
    const std::uint8_t b = reader.Peek();
    if (b == bsImageDescriptor) {
      ReadImageBlock(reader, frame);
      return;
    }
    if (b == bsTrailer)
      return;
    if (b == bsExtensionIntroducer) {
      ReadExtensionBlock(reader, frame.GetExtensions(), &frame);
      stray.BlockRead();
      continue;
    }
    stray.Skip(reader, [&frame] { frame.Warning(gsWarning, GIFText::sBadBlock); });
  }
}

// Every frame up to the trailer (which stays unread) or the end of the data. streamStart and streamSize
// place the bytes in the stream they came from, for the progress reports.
void ReadFrames(TGIFByteReader& reader, TGIFImageList& list, TGIFImage& image, std::int64_t streamStart,
                std::int64_t streamSize)
{
  TStrayBytes stray;
  while (!reader.AtEnd()) {
    const std::uint8_t b = reader.Peek();
    if (b == bsTrailer)
      return;
    if (b != bsExtensionIntroducer && b != bsImageDescriptor) {
      stray.Skip(reader, [&list] { list.Warning(gsWarning, GIFText::sBadBlock); });
      continue;
    }
    stray.BlockRead();
    image.ReserveLoadMemory(kFrameObjectBytes);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    ReadFrame(reader, *frame);
    list.Add(std::move(frame));
    const std::int64_t position = streamStart + std::int64_t(reader.GetPosition());
    const int percent = streamSize > 0 ? int(position * 100 / streamSize) : 0;
    image.Progress(&image, psRunning, std::uint8_t(percent), GIFImageRenderOnLoad, TRect{}, GIFText::sProgressLoading);
  }
}

void ReadTrailer(TGIFByteReader& reader, const TGIFTrailer& trailer)
{
  std::uint8_t b = 0;
  if (reader.TryByte(b) && b != bsTrailer)
    trailer.Warning(gsWarning, GIFText::sBadTrailer);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The model's reading operations

void TGIFImage::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TGIFImage::LoadFromStream(TStream& stream)
{
  TGIFProgress progress(this, this, GIFText::sProgressLoading, TGIFProgress::erAlways);
  Clear();
  FLoadBytes = 0;
  const std::int64_t start = stream.GetPosition();
  try {
    const std::int64_t size = stream.GetSize();
    const std::vector<std::uint8_t> bytes = ReadRest(stream);
    TGIFByteReader reader(bytes);
    ReadHeader(reader, *FHeader);
    ReadFrames(reader, *FImages, *this, start, size);
    FixHeaderWidthHeight();
    TGIFTrailer trailer(this);
    ReadTrailer(reader, trailer);
    // A file without a single picture is not a picture (as a PNG file without image data is not): it is
    // refused here rather than opened as an empty image that fails later.
    bool hasImage = false;
    for (int i = 0; i < FImages->GetCount() && !hasImage; ++i)
      hasImage = !FImages->GetImage(i)->GetEmpty();
    if (!hasImage) {
      FImages->Clear();
      RaiseGIFError(GIFText::sNoImage);
    }
    stream.SetPosition(start + std::int64_t(reader.GetPosition()));
  } catch (...) {
    FLoadBytes = -1;
    stream.SetPosition(start);
    throw;
  }
  FLoadBytes = -1;
  progress.Finish(true);
}

void TGIFHeader::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadHeader(reader, *this); });
}

void TGIFColorMap::LoadFromStream(TStream& stream, int n)
{
  ReadThrough(stream, [this, n](TGIFByteReader& reader) { ReadColorMap(reader, *this, n); });
}

void TGIFImageList::LoadFromStream(TStream& stream, TObject* parent)
{
  auto* image = static_cast<TGIFImage*>(parent);
  const std::int64_t start = stream.GetPosition();
  const std::int64_t size = stream.GetSize();
  ReadThrough(stream, [&](TGIFByteReader& reader) { ReadFrames(reader, *this, *image, start, size); });
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TObject* parent)
{
  auto* frame = static_cast<TGIFSubImage*>(parent);
  ReadThrough(stream, [&](TGIFByteReader& reader) {
    while (!reader.AtEnd() && reader.Peek() == bsExtensionIntroducer)
      ReadExtensionBlock(reader, *this, frame);
  });
}

void TGIFSubImage::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadFrame(reader, *this); });
}

void TGIFSubImage::Decompress(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadImageData(reader, *this); });
}

void TGIFTrailer::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadTrailer(reader, *this); });
}

void TGIFExtension::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadExtensionIntroducer(reader, *this); });
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadExtension(reader, *this); });
}

void TGIFTextExtension::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadExtension(reader, *this); });
}

void TGIFCommentExtension::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadExtension(reader, *this); });
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadExtension(reader, *this); });
}

void TGIFUnknownAppExtension::LoadData(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadUnknownAppData(reader, *this); });
}

void TGIFAppExtNSLoop::LoadData(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { ReadLoopData(reader, *this); });
}

void TGIFBlock::LoadFromStream(TStream& stream)
{
  ReadThrough(stream, [this](TGIFByteReader& reader) { std::memcpy(FData.data(), reader.Take(FSize).data(), FSize); });
}

// --- finding the class of an extension block ------------------------------------------------------

TGIFExtensionClass TGIFExtension::DefaultFindSubExtension(TGIFExtensionClass self, TStream&)
{
  return self;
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

// ---------------------------------------------------------------------------------------------------------
// The block walker

bool TGIFFileSummary::TFrameRun::SameFrameAs(const TFrameRun& other) const
{
  return Left == other.Left && Top == other.Top && Width == other.Width && Height == other.Height &&
         Interlaced == other.Interlaced && LocalColors == other.LocalColors && Extensions == other.Extensions;
}

namespace {

// Walks the blocks as ReadFrames and ReadFrame read them, keeping only what describes the file. Extensions are
// read into a passing object each, so they fail as a load fails.
class TGIFWalker {
public:
  TGIFWalker(std::span<const std::uint8_t> bytes, TGIFFileSummary& summary) : FReader(bytes), FSummary(summary) {}

  void Walk()
  {
    TGIFHeader& header = FImage.GetHeader();
    ReadHeader(FReader, header);
    FSummary.GlobalColors = header.GetColorMap().GetCount();
    FScreenWidth = header.GetWidth();
    FScreenHeight = header.GetHeight();
    FRight = FScreenWidth;
    FBottom = FScreenHeight;
    while (!FReader.AtEnd()) {
      const std::uint8_t b = FReader.Peek();
      if (b == bsTrailer)
        break;
      if (b != bsExtensionIntroducer && b != bsImageDescriptor) {
        FReader.Skip(1);
        continue;
      }
      WalkFrame();
    }
    if (!FHasImage)
      RaiseGIFError(GIFText::sNoImage);
    FSummary.ScreenWidth = std::min(FRight, 65535);
    FSummary.ScreenHeight = std::min(FBottom, 65535);
    DescribeBitmap(header);
  }

private:
  void Reserve(std::int64_t bytes)
  {
    if (FLoadBytes + bytes > GIFMaximumLoadBytes)
      throw EInvalidGraphic(PlatformText::SImageTooLarge);
    FLoadBytes += bytes;
  }

  void WalkFrame()
  {
    Reserve(kFrameObjectBytes);
    TGIFFileSummary::TFrameRun frame;
    frame.First = FSummary.Frames;
    frame.Count = 1;
    while (!FReader.AtEnd()) {
      const std::uint8_t b = FReader.Peek();
      if (b == bsImageDescriptor) {
        WalkImage(frame);
        break;
      }
      if (b == bsTrailer)
        break;
      if (b == bsExtensionIntroducer)
        WalkExtension(frame);
      else
        FReader.Skip(1);
    }
    if (!frame.Extensions.empty())
      FSummary.Version89a = true;
    FRight = std::max(FRight, frame.Left + frame.Width);
    FBottom = std::max(FBottom, frame.Top + frame.Height);
    ++FSummary.Frames;
    if (!FSummary.FrameRuns.empty() && FSummary.FrameRuns.back().SameFrameAs(frame))
      ++FSummary.FrameRuns.back().Count;
    else
      FSummary.FrameRuns.push_back(std::move(frame));
  }

  void WalkExtension(TGIFFileSummary::TFrameRun& frame)
  {
    const TGIFExtensionClass extensionClass = ExtensionClassAt(FReader);
    Reserve(kExtensionObjectBytes);
    const std::unique_ptr<TGIFExtension> extension = extensionClass->Create(nullptr);
    ReadExtension(FReader, *extension);
    TGIFFileSummary::TExtensionRun run;
    run.Count = 1;
    run.Label = extension->GetExtensionType();
    if (const auto* application = dynamic_cast<const TGIFApplicationExtension*>(extension.get()))
      run.Identifier = application->GetIdentifier() + application->GetAuthentication();
    if (!frame.Extensions.empty() && frame.Extensions.back().Label == run.Label &&
        frame.Extensions.back().Identifier == run.Identifier)
      ++frame.Extensions.back().Count;
    else
      frame.Extensions.push_back(std::move(run));
  }

  void WalkImage(TGIFFileSummary::TFrameRun& frame)
  {
    TImageDescriptor descriptor = TakeRecord<TImageDescriptor>(FReader);
    if (descriptor.Width == 0 || descriptor.Height == 0) {
      descriptor.Width = std::uint16_t(FScreenWidth);
      descriptor.Height = std::uint16_t(FScreenHeight);
    }
    CheckPictureSize(descriptor.Width, descriptor.Height, 8);
    Reserve(std::int64_t(descriptor.Width) * descriptor.Height);
    frame.Left = descriptor.Left;
    frame.Top = descriptor.Top;
    frame.Width = descriptor.Width;
    frame.Height = descriptor.Height;
    frame.Interlaced = (descriptor.PackedFields & 0x40) != 0;
    if ((descriptor.PackedFields & 0x80) != 0) {
      const int n = std::min(2 << (descriptor.PackedFields & 7), 256);
      const std::span<const std::uint8_t> table = FReader.Take(std::size_t(n) * 3);
      frame.LocalColors = n;
      if (FSummary.Frames == 0)
        FFirstLocalTable = table;
    }
    if (descriptor.Width != 0 && descriptor.Height != 0)
      FHasImage = true;
    // The image data: the minimum code size, then sub-blocks to their terminator.
    std::uint8_t minCodeSize = 0;
    if (FReader.TryByte(minCodeSize))
      FReader.SkipSubBlocks();
  }

  // The bitmap that the first frame renders to (see TGIFImage::GetBitmap): its own format when it covers the
  // screen, else 8 bits with its palette and black when they fit, else 32 bits.
  void DescribeBitmap(const TGIFHeader& header)
  {
    const TGIFFileSummary::TFrameRun& first = FSummary.FrameRuns.front();
    std::span<const TGIFColor> palette;
    if (first.LocalColors > 0)
      palette = std::span(reinterpret_cast<const TGIFColor*>(FFirstLocalTable.data()), std::size_t(first.LocalColors));
    else if (header.GetColorMap().GetCount() > 0)
      palette = std::span(header.GetColorMap().Data(), std::size_t(header.GetColorMap().GetCount()));
    else
      RaiseGIFError(GIFText::sNoColorTable);
    const bool hasBlack = std::find(palette.begin(), palette.end(), TGIFColor{}) != palette.end();
    const int count = int(palette.size());
    if (first.Width == FSummary.ScreenWidth && first.Height == FSummary.ScreenHeight) {
      // The frame's bitmap, whose palette has every entry of an 8-bit picture.
      FSummary.Format = pf8bit;
      FSummary.PaletteCount = 256;
    } else if (count < 256 || hasBlack) {
      FSummary.Format = pf8bit;
      FSummary.PaletteCount = hasBlack ? count : count + 1;
    } else {
      FSummary.Format = pfDevice;
      FSummary.PaletteCount = 0;
    }
    FSummary.BitsPerPixel = FSummary.Format == pf8bit ? 8 : 32;
  }

  TGIFByteReader FReader;
  TGIFFileSummary& FSummary;
  TGIFImage FImage;  // holds the header while the walk reads it
  int FScreenWidth = 0;
  int FScreenHeight = 0;
  int FRight = 0;
  int FBottom = 0;
  bool FHasImage = false;
  std::int64_t FLoadBytes = 0;
  std::span<const std::uint8_t> FFirstLocalTable;
};

}  // namespace

TGIFFileSummary DescribeGIF(std::span<const std::uint8_t> bytes)
{
  TGIFFileSummary summary;
  TGIFWalker(bytes, summary).Walk();
  return summary;
}

TGIFFileSummary DescribeGIFFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  const std::vector<std::uint8_t> bytes = ReadRest(file);
  return DescribeGIF(bytes);
}
