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
#include "gif/GIFRender.h"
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

TGIFBlockKind BlockAt(const TGIFByteReader& reader)
{
  if (reader.AtEnd())
    return TGIFBlockKind::End;
  switch (reader.Peek()) {
  case bsExtensionIntroducer: return TGIFBlockKind::Extension;
  case bsImageDescriptor: return TGIFBlockKind::Image;
  case bsTrailer: return TGIFBlockKind::Trailer;
  default: return TGIFBlockKind::Stray;
  }
}

bool SkipStrayByte(TGIFByteReader& reader, bool& inRun)
{
  const std::uint8_t b = reader.ByteOrZero();
  const bool begins = b != 0 && !inRun;
  inRun = b != 0;
  return begins;
}

void TGIFByteReader::SkipSubBlocks()
{
  const std::uint8_t* bytes = FBytes.data();
  const std::size_t size = FBytes.size();
  std::size_t at = FPosition;
  while (at < size) {
    const std::uint8_t length = bytes[at++];
    if (length == 0)
      break;
    at += std::min<std::size_t>(length, size - at);
  }
  FPosition = at;
}

namespace {

// What a frame and an extension cost besides pixels (their objects and the allocator's share), counted against
// the load limit so that a file of millions of tiny frames is bounded as a file of a few large ones is.
constexpr std::int64_t kFrameObjectBytes =
    std::int64_t(sizeof(TGIFSubImage) + sizeof(TGIFLocalColorMap) + sizeof(TGIFExtensionList) + 64);
constexpr std::int64_t kExtensionObjectBytes = std::int64_t(sizeof(TGIFUnknownAppExtension) + 32);

// Everything the stream holds from its position on: where the stream keeps its bytes in memory, they are
// taken where they are; otherwise they are read into memory of this object's own, not cleared first.
class TStreamRest {
public:
  explicit TStreamRest(TStream& stream)
  {
    const std::int64_t position = stream.GetPosition();
    const std::span<const std::uint8_t> held = stream.HeldBytes();
    if (!held.empty() || stream.GetSize() == 0) {
      FBytes = held.subspan(std::min(held.size(), std::size_t(std::max<std::int64_t>(position, 0))));
      stream.Seek(0, soEnd);
      return;
    }
    const std::int64_t known = stream.GetSize() - position;
    std::size_t size = 0;
    if (known > 0) {
      FOwned = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(known));
      size = std::size_t(std::max<std::int64_t>(stream.Read(FOwned.get(), known), 0));
    }
    FBytes = std::span<const std::uint8_t>(FOwned.get(), size);
    // A stream that does not know its size is read until it ends.
    std::uint8_t chunk[4096];
    std::int64_t n = stream.Read(chunk, sizeof(chunk));
    if (n > 0) {
      FGrown.assign(FBytes.begin(), FBytes.end());
      FOwned.reset();
      for (; n > 0; n = stream.Read(chunk, sizeof(chunk)))
        FGrown.insert(FGrown.end(), chunk, chunk + n);
      FBytes = FGrown;
    }
  }

  std::span<const std::uint8_t> Bytes() const { return FBytes; }

private:
  std::unique_ptr<std::uint8_t[]> FOwned;  // the rest of a stream that knows its size
  std::vector<std::uint8_t> FGrown;        // or of one read until it ended
  std::span<const std::uint8_t> FBytes;
};

// Reads a part of the model from a stream: the stream is taken into memory from its position, read, and left
// after what was read (also when reading fails).
template <typename TRead>
void ReadThrough(TStream& stream, TRead&& read)
{
  const std::int64_t start = stream.GetPosition();
  const TStreamRest rest(stream);
  TGIFByteReader reader(rest.Bytes());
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

TGIFExtensionClass FindExtensionClass(TStream& stream);

// The class that reads the extension block at the reader's position (its introducer). The lookup reads a
// stream of its own over the bytes after the introducer.
TGIFExtensionClass ExtensionClassAt(const TGIFByteReader& reader)
{
  TReadOnlyMemoryStream label(reader.Rest().subspan(1));
  TGIFExtensionClass extensionClass = FindExtensionClass(label);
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
  // Decoding writes every pixel: as decoded, or as fill where the data ends early.
  frame.NewImage(pcAny);
  const TGIFGraphicControlExtension* control = frame.GetGraphicControlExtension();
  const std::uint8_t fill = frame.GetTransparent() && control != nullptr ? control->GetTransparentColorIndex() : 0;
  const std::size_t taken =
      DecodeImageData(reader.Rest(), frame.GetData(), frame.GetWidth(), frame.GetHeight(), frame.GetInterlaced(), fill,
                      frame.GetDataZeroed(), [&frame](const char* text) { frame.Warning(gsWarning, text); });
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

// The frame that is being read and the image it belongs to, for a walk of the blocks (see WalkFrames).
class TFrameLoader {
public:
  TFrameLoader(TGIFByteReader& reader, TGIFImage* image, TGIFImageList* list, std::int64_t streamStart,
               std::int64_t streamSize)
      : FReader(reader), FImage(image), FList(list), FStreamStart(streamStart), FStreamSize(streamSize)
  {
  }

  // Reads into a frame that exists already (one frame read on its own).
  void SetFrame(TGIFSubImage& frame) { FFrame = &frame; }

  void BeginFrame()
  {
    FImage->ReserveLoadMemory(kFrameObjectBytes);
    FNewFrame = std::make_unique<TGIFSubImage>(FImage);
    FFrame = FNewFrame.get();
  }
  void Extension() { ReadExtensionBlock(FReader, FFrame->GetExtensions(), FFrame); }
  void Image() { ReadImageBlock(FReader, *FFrame); }
  void StrayBytes(bool inFrame) const
  {
    if (inFrame)
      FFrame->Warning(gsWarning, GIFText::sBadBlock);
    else
      FList->Warning(gsWarning, GIFText::sBadBlock);
  }
  void EndFrame()
  {
    FList->Add(std::move(FNewFrame));
    FFrame = nullptr;
    const std::int64_t position = FStreamStart + std::int64_t(FReader.GetPosition());
    const int percent = FStreamSize > 0 ? int(position * 100 / FStreamSize) : 0;
    FImage->Progress(FImage, psRunning, std::uint8_t(percent), GIFImageRenderOnLoad, TRect{},
                     GIFText::sProgressLoading);
  }

private:
  TGIFByteReader& FReader;
  TGIFImage* FImage;
  TGIFImageList* FList;
  std::int64_t FStreamStart;
  std::int64_t FStreamSize;
  std::unique_ptr<TGIFSubImage> FNewFrame;
  TGIFSubImage* FFrame = nullptr;
};

// A frame read on its own: its extensions, then its image.
void ReadFrame(TGIFByteReader& reader, TGIFSubImage& frame)
{
  frame.Clear();
  TFrameLoader loader(reader, frame.GetImage(), nullptr, 0, 0);
  loader.SetFrame(frame);
  WalkFrame(reader, loader);
}

// Every frame up to the trailer (which stays unread) or the end of the data. streamStart and streamSize
// place the bytes in the stream they came from, for the progress reports.
void ReadFrames(TGIFByteReader& reader, TGIFImageList& list, TGIFImage& image, std::int64_t streamStart,
                std::int64_t streamSize)
{
  TFrameLoader loader(reader, &image, &list, streamStart, streamSize);
  WalkFrames(reader, loader);
}

void ReadTrailer(TGIFByteReader& reader, const TGIFTrailer& trailer)
{
  const TGIFBlockKind kind = BlockAt(reader);
  reader.Skip(1);
  if (kind != TGIFBlockKind::End && kind != TGIFBlockKind::Trailer)
    trailer.Warning(gsWarning, GIFText::sBadTrailer);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The block walker

bool TGIFFileSummary::TFrameRun::SameFrameAs(const TFrameRun& other) const
{
  return Left == other.Left && Top == other.Top && Width == other.Width && Height == other.Height &&
         Interlaced == other.Interlaced && LocalColors == other.LocalColors && Extensions == other.Extensions;
}

namespace {

// Skips an extension block of one of the unit's own classes as reading it would, without making its object;
// false, with nothing read, for a class of another program, which reads itself. A fault in the block raises
// where reading it would raise, or ends the block at the end of the data.
bool SkipExtension(TGIFByteReader& reader, TGIFExtensionClass extensionClass)
{
  if (extensionClass == &TGIFGraphicControlExtension::ClassInfo) {
    reader.Skip(2);
    reader.TakeUpTo(TGIFGCERec::kSize);
    return true;
  }
  if (extensionClass == &TGIFTextExtension::ClassInfo) {
    reader.Skip(2);
    reader.Take(TGIFPlainTextExtensionRec::kSize);
  } else if (extensionClass == &TGIFCommentExtension::ClassInfo) {
    reader.Skip(2);
  } else if (extensionClass == &TGIFUnknownAppExtension::ClassInfo) {
    // The identification block: a size of 10 leaves its eleventh byte as the first sub-block's length.
    reader.Skip(2);
    const std::uint8_t size = reader.ByteOrZero();
    if (size < 10)
      RaiseGIFError(GIFText::sBadBlockSize);
    reader.Take(11);
    if (size == 10)
      reader.SetPosition(reader.GetPosition() - 1);
    else
      reader.Skip(std::size_t(size - 11));
  } else {
    return false;
  }
  reader.SkipSubBlocks();
  return true;
}

// Walks the frames as a load reads them without decoding image data, counting the memory their frames would
// hold against GIFMaximumLoadBytes and, when it describes, keeping what describes the file. Extensions are
// read into a passing object each, so they fail as a load fails.
class TGIFWalker {
public:
  TGIFWalker(TGIFByteReader& reader, int screenWidth, int screenHeight, TGIFFileSummary* summary)
      : FReader(reader),
        FSummary(summary),
        FScreenWidth(screenWidth),
        FScreenHeight(screenHeight),
        FRight(screenWidth),
        FBottom(screenHeight)
  {
  }

  bool GetExceeded() const { return FExceeded; }
  bool GetHasImage() const { return FHasImage; }
  int GetRight() const { return FRight; }
  int GetBottom() const { return FBottom; }
  std::span<const std::uint8_t> GetFirstLocalTable() const { return FFirstLocalTable; }

  void BeginFrame()
  {
    Reserve(kFrameObjectBytes);
    FFrame = TGIFFileSummary::TFrameRun{};
    FFrame.First = FFrames;
    FFrame.Count = 1;
  }

  void Extension()
  {
    const TGIFExtensionClass extensionClass = ExtensionClassAt(FReader);
    Reserve(kExtensionObjectBytes);
    if (FSummary == nullptr && SkipExtension(FReader, extensionClass))
      return;
    const std::unique_ptr<TGIFExtension> extension = extensionClass->Create(nullptr);
    ReadExtension(FReader, *extension);
    if (FSummary == nullptr)
      return;
    TGIFFileSummary::TExtensionRun run;
    run.Count = 1;
    run.Label = extension->GetExtensionType();
    if (const auto* application = dynamic_cast<const TGIFApplicationExtension*>(extension.get()))
      run.Identifier = application->GetIdentifier() + application->GetAuthentication();
    std::vector<TGIFFileSummary::TExtensionRun>& runs = FFrame.Extensions;
    if (!runs.empty() && runs.back().Label == run.Label && runs.back().Identifier == run.Identifier)
      ++runs.back().Count;
    else
      runs.push_back(std::move(run));
  }

  void Image()
  {
    TImageDescriptor descriptor = TakeRecord<TImageDescriptor>(FReader);
    if (descriptor.Width == 0 || descriptor.Height == 0) {
      descriptor.Width = std::uint16_t(FScreenWidth);
      descriptor.Height = std::uint16_t(FScreenHeight);
    }
    CheckPictureSize(descriptor.Width, descriptor.Height, 8);
    Reserve(std::int64_t(descriptor.Width) * descriptor.Height);
    FFrame.Left = descriptor.Left;
    FFrame.Top = descriptor.Top;
    FFrame.Width = descriptor.Width;
    FFrame.Height = descriptor.Height;
    FFrame.Interlaced = (descriptor.PackedFields & 0x40) != 0;
    if ((descriptor.PackedFields & 0x80) != 0) {
      const int n = std::min(2 << (descriptor.PackedFields & 7), 256);
      const std::span<const std::uint8_t> table = FReader.Take(std::size_t(n) * 3);
      FFrame.LocalColors = n;
      if (FFrames == 0)
        FFirstLocalTable = table;
    }
    if (descriptor.Width != 0 && descriptor.Height != 0)
      FHasImage = true;
    // The image data: the minimum code size, then sub-blocks to their terminator.
    std::uint8_t minCodeSize = 0;
    if (FReader.TryByte(minCodeSize))
      FReader.SkipSubBlocks();
  }

  void StrayBytes(bool) const {}

  void EndFrame()
  {
    FRight = std::max(FRight, FFrame.Left + FFrame.Width);
    FBottom = std::max(FBottom, FFrame.Top + FFrame.Height);
    ++FFrames;
    if (FSummary == nullptr)
      return;
    if (!FFrame.Extensions.empty())
      FSummary->Version89a = true;
    ++FSummary->Frames;
    std::vector<TGIFFileSummary::TFrameRun>& runs = FSummary->FrameRuns;
    if (!runs.empty() && runs.back().SameFrameAs(FFrame))
      ++runs.back().Count;
    else
      runs.push_back(std::move(FFrame));
  }

private:
  void Reserve(std::int64_t bytes)
  {
    if (FLoadBytes + bytes > GIFMaximumLoadBytes) {
      FExceeded = true;
      throw EInvalidGraphic(PlatformText::SImageTooLarge);
    }
    FLoadBytes += bytes;
  }

  TGIFByteReader& FReader;
  TGIFFileSummary* FSummary;  // none: only measured
  int FScreenWidth;
  int FScreenHeight;
  int FRight;
  int FBottom;
  bool FHasImage = false;
  bool FExceeded = false;
  std::int64_t FFrames = 0;
  std::int64_t FLoadBytes = 0;
  TGIFFileSummary::TFrameRun FFrame;
  std::span<const std::uint8_t> FFirstLocalTable;
};

// Refuses frames whose memory together would pass GIFMaximumLoadBytes before any of them is built: the blocks
// are walked once without decoding, at the cost of that walk. A fault in the blocks ends the measuring
// without a word: the load that follows meets it in its place. Image data that a decoder leaves unread is
// walked there as blocks, so the load keeps counting its frames too.
void RefuseFramesBeyondLimit(TGIFByteReader reader, const TGIFHeader& header)
{
  TGIFWalker walker(reader, header.GetWidth(), header.GetHeight(), nullptr);
  try {
    WalkFrames(reader, walker);
  } catch (...) {
    if (walker.GetExceeded())
      throw;
  }
}

// The bitmap that the first frame renders to (see ScreenPictureOf): its format and palette size.
void DescribeBitmap(TGIFFileSummary& summary, const TGIFHeader& header, std::span<const std::uint8_t> firstLocalTable)
{
  const TGIFFileSummary::TFrameRun& first = summary.FrameRuns.front();
  std::span<const TGIFColor> palette;
  if (first.LocalColors > 0)
    palette = std::span(reinterpret_cast<const TGIFColor*>(firstLocalTable.data()), std::size_t(first.LocalColors));
  else if (header.GetColorMap().GetCount() > 0)
    palette = std::span(header.GetColorMap().Data(), std::size_t(header.GetColorMap().GetCount()));
  else
    RaiseGIFError(GIFText::sNoColorTable);
  const bool hasBlack = std::find(palette.begin(), palette.end(), TGIFColor{}) != palette.end();
  const int count = int(palette.size());
  switch (ScreenPictureOf(first.Width, first.Height, summary.ScreenWidth, summary.ScreenHeight, count, hasBlack)) {
  case TScreenPicture::spFrameBitmap:
    // The frame's bitmap, whose palette has every entry of an 8-bit picture.
    summary.Format = pf8bit;
    summary.PaletteCount = 256;
    break;
  case TScreenPicture::spIndexed:
    summary.Format = pf8bit;
    summary.PaletteCount = hasBlack ? count : count + 1;
    break;
  case TScreenPicture::spTrueColour:
    summary.Format = pfDevice;
    summary.PaletteCount = 0;
    break;
  }
  summary.BitsPerPixel = summary.Format == pf8bit ? 8 : 32;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Reading the model from a stream

void ReadGIF(TStream& stream, TGIFImage& image)
{
  TGIFProgress progress(&image, &image, GIFText::sProgressLoading, TGIFProgress::erAlways);
  image.Clear();
  image.BeginLoad();
  const std::int64_t start = stream.GetPosition();
  try {
    const std::int64_t size = stream.GetSize();
    const TStreamRest rest(stream);
    TGIFByteReader reader(rest.Bytes());
    ReadHeader(reader, image.GetHeader());
    RefuseFramesBeyondLimit(reader, image.GetHeader());
    ReadFrames(reader, image.GetImages(), image, start, size);
    image.FixHeaderWidthHeight();
    TGIFTrailer trailer(&image);
    ReadTrailer(reader, trailer);
    // A file without a single picture is not a picture (as a PNG file without image data is not): it is
    // refused here rather than opened as an empty image that fails later.
    bool hasImage = false;
    for (int i = 0; i < image.GetImages().GetCount() && !hasImage; ++i)
      hasImage = !image.GetImages().GetImage(i)->GetEmpty();
    if (!hasImage) {
      image.GetImages().Clear();
      RaiseGIFError(GIFText::sNoImage);
    }
    stream.SetPosition(start + std::int64_t(reader.GetPosition()));
  } catch (...) {
    image.EndLoad();
    stream.SetPosition(start);
    throw;
  }
  image.EndLoad();
  progress.Finish(true);
}

void ReadGIFHeader(TStream& stream, TGIFHeader& header)
{
  ReadThrough(stream, [&header](TGIFByteReader& reader) { ReadHeader(reader, header); });
}

void ReadGIFColorMap(TStream& stream, TGIFColorMap& map, int count)
{
  ReadThrough(stream, [&map, count](TGIFByteReader& reader) { ReadColorMap(reader, map, count); });
}

void ReadGIFFrames(TStream& stream, TGIFImageList& list, TGIFImage& image)
{
  const std::int64_t start = stream.GetPosition();
  const std::int64_t size = stream.GetSize();
  ReadThrough(stream, [&](TGIFByteReader& reader) { ReadFrames(reader, list, image, start, size); });
}

void ReadGIFExtensions(TStream& stream, TGIFExtensionList& list, TGIFSubImage* frame)
{
  ReadThrough(stream, [&](TGIFByteReader& reader) {
    while (BlockAt(reader) == TGIFBlockKind::Extension)
      ReadExtensionBlock(reader, list, frame);
  });
}

void ReadGIFFrame(TStream& stream, TGIFSubImage& frame)
{
  ReadThrough(stream, [&frame](TGIFByteReader& reader) { ReadFrame(reader, frame); });
}

void ReadGIFImageData(TStream& stream, TGIFSubImage& frame)
{
  ReadThrough(stream, [&frame](TGIFByteReader& reader) { ReadImageData(reader, frame); });
}

void ReadGIFTrailer(TStream& stream, const TGIFTrailer& trailer)
{
  ReadThrough(stream, [&trailer](TGIFByteReader& reader) { ReadTrailer(reader, trailer); });
}

void ReadGIFExtensionIntroducer(TStream& stream, const TGIFExtension& extension)
{
  ReadThrough(stream, [&extension](TGIFByteReader& reader) { ReadExtensionIntroducer(reader, extension); });
}

void ReadGIFExtension(TStream& stream, TGIFExtension& extension)
{
  ReadThrough(stream, [&extension](TGIFByteReader& reader) { ReadExtension(reader, extension); });
}

void ReadGIFApplicationData(TStream& stream, TGIFUnknownAppExtension& extension)
{
  ReadThrough(stream, [&extension](TGIFByteReader& reader) { ReadUnknownAppData(reader, extension); });
}

void ReadGIFApplicationData(TStream& stream, TGIFAppExtNSLoop& extension)
{
  ReadThrough(stream, [&extension](TGIFByteReader& reader) { ReadLoopData(reader, extension); });
}

void ReadGIFBlock(TStream& stream, TGIFBlock& block)
{
  ReadThrough(stream, [&block](TGIFByteReader& reader) {
    std::memcpy(block.GetData(), reader.Take(block.GetSize()).data(), block.GetSize());
  });
}

// --- finding the class of an extension block ------------------------------------------------------

namespace {

// The class for the extension whose label is at the stream's position, read forward without a way back.
TGIFExtensionClass FindExtensionClass(TStream& stream)
{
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
  // The abstract application class has no data reader of its own: a block that ends the lookup there (a
  // block size above 11, or a short identifier) is kept like an unregistered application extension.
  if (result == &TGIFApplicationExtension::ClassInfo)
    result = &TGIFUnknownAppExtension::ClassInfo;
  return result;
}

}  // namespace

TGIFExtensionClass FindGIFExtensionClass(TStream& stream)
{
  const std::int64_t start = stream.GetPosition();
  const TGIFExtensionClass result = FindExtensionClass(stream);
  stream.SetPosition(start);
  return result;
}

TGIFExtensionClass FindGIFApplicationClass(TGIFExtensionClass self, TStream& stream)
{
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
  return self;
}

TGIFFileSummary DescribeGIF(std::span<const std::uint8_t> bytes)
{
  TGIFFileSummary summary;
  TGIFByteReader reader(bytes);
  TGIFHeader header(nullptr);
  ReadHeader(reader, header);
  summary.GlobalColors = header.GetColorMap().GetCount();
  TGIFWalker walker(reader, header.GetWidth(), header.GetHeight(), &summary);
  WalkFrames(reader, walker);
  if (!walker.GetHasImage())
    RaiseGIFError(GIFText::sNoImage);
  summary.ScreenWidth = std::min(walker.GetRight(), 65535);
  summary.ScreenHeight = std::min(walker.GetBottom(), 65535);
  DescribeBitmap(summary, header, walker.GetFirstLocalTable());
  return summary;
}

TGIFFileSummary DescribeGIFFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  const TStreamRest rest(file);
  return DescribeGIF(rest.Bytes());
}
