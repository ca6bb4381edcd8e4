// The writer: the model's SaveToStream operations. The object tree is written as it stands; only the packed
// fields of the screen and image descriptors are rebuilt (Prepare) before they are written.

#include "gif/GIFWriter.h"

#include <algorithm>

#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "platform/ByteOrder.h"

namespace {

void WriteByte(TStream& stream, std::uint8_t b)
{
  stream.WriteBuffer(&b, 1);
}

template <typename TRecord>
void WriteRecord(TStream& stream, const TRecord& record)
{
  std::uint8_t bytes[TRecord::kSize];
  StoreRecord(record, bytes);
  stream.WriteBuffer(bytes, sizeof(bytes));
}

// Each string starts a new sub-block; an empty string writes nothing.
void WriteStrings(TStream& stream, const std::vector<std::string>& list)
{
  for (const std::string& s : list) {
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t n = std::min<std::size_t>(255, s.size() - at);
      WriteByte(stream, std::uint8_t(n));
      stream.WriteBuffer(s.data() + at, std::int64_t(n));
      at += n;
    }
  }
  WriteByte(stream, 0);
}

// The introducer and the label.
void WriteExtensionIntroducer(TStream& stream, const TGIFExtension& extension)
{
  WriteByte(stream, bsExtensionIntroducer);
  WriteByte(stream, extension.GetExtensionType());
}

void WriteHeader(TStream& stream, TGIFHeader& header)
{
  const TGIFVersion version = header.GetImage()->GetVersion();
  if (version == gvUnknown)
    RaiseGIFError(GIFText::sBadVersion);
  std::uint8_t signature[6] = {'G', 'I', 'F'};
  std::copy_n(GIFVersions[int(version)].Text.data(), 3, signature + 3);
  stream.WriteBuffer(signature, 6);

  header.Prepare();
  WriteRecord(stream, header.ScreenDescriptor());
  if ((header.ScreenDescriptor().PackedFields & 0x80) != 0)
    header.GetColorMap().SaveToStream(stream);
}

void WriteFrames(TStream& stream, TGIFImageList& frames)
{
  TGIFImage* image = frames.GetImage();
  const int count = frames.GetCount();
  for (int i = 0; i < count; ++i) {
    frames.GetItem(i)->SaveToStream(stream);
    image->Progress(image, psRunning, std::uint8_t(MulDiv(i + 1, 100, count)), false, TRect{},
                    GIFText::sProgressSaving);
  }
}

void WriteImageData(TStream& stream, TGIFSubImage& frame)
{
  const TGIFLocalColorMap& local = frame.GetColorMap();
  TGIFImage* image = frame.GetImage();
  int bits;
  int colors;
  if (local.GetCount() > 0) {
    bits = local.GetBitsPerPixel();
    colors = local.GetCount();
  } else {
    bits = image->GetBitsPerPixel();
    colors = 1 << bits;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  if (image->GetCompression() == gcRLE)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->EncodeImage(stream, bits, frame.GetWidth(), frame.GetHeight(), frame.GetInterlaced(),
                       frame.GetDataSize() > 0 ? frame.GetData() : nullptr, colors);
}

void WriteFrame(TStream& stream, TGIFSubImage& frame)
{
  frame.GetExtensions().SaveToStream(stream);
  if (frame.GetEmpty())
    return;
  frame.Prepare();
  WriteRecord(stream, frame.Descriptor());
  frame.GetColorMap().SaveToStream(stream);
  WriteImageData(stream, frame);
}

}  // namespace

void WriteGIF(TStream& stream, TGIFImage& image)
{
  TGIFProgress progress(&image, &image, GIFText::sProgressSaving);
  WriteHeader(stream, image.GetHeader());
  WriteFrames(stream, image.GetImages());
  TGIFTrailer trailer(&image);
  trailer.SaveToStream(stream);
  progress.Finish();
}

// ---------------------------------------------------------------------------------------------------------
// The model's writing operations

void TGIFImage::SaveToStream(TStream& stream)
{
  WriteGIF(stream, *this);
}

void TGIFImage::WriteData(TStream& stream)
{
  if (GIFImageOptimizeOnStream)
    Optimize({ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors}, rmNone, dmNearest, 8);
  SaveToStream(stream);
}

void TGIFHeader::SaveToStream(TStream& stream)
{
  WriteHeader(stream, *this);
}

void TGIFColorMap::SaveToStream(TStream& stream) const
{
  if (FCount == 0)
    return;
  stream.WriteBuffer(FEntries.data(), std::int64_t(FCount) * 3);
  // The table size field holds a power of two: pad with black.
  const int padded = 1 << GetBitsPerPixel();
  if (padded > FCount) {
    const std::vector<std::uint8_t> black(std::size_t(padded - FCount) * 3, 0);
    stream.WriteBuffer(black.data(), std::int64_t(black.size()));
  }
}

void TGIFList::SaveToStream(TStream& stream)
{
  for (auto& item : FItems)
    item->SaveToStream(stream);
}

void TGIFImageList::SaveToStream(TStream& stream)
{
  WriteFrames(stream, *this);
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
  WriteFrame(stream, *this);
}

void TGIFSubImage::Compress(TStream& stream)
{
  WriteImageData(stream, *this);
}

void TGIFTrailer::SaveToStream(TStream& stream)
{
  WriteByte(stream, bsTrailer);
}

void TGIFExtension::SaveToStream(TStream& stream)
{
  WriteExtensionIntroducer(stream, *this);
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
  WriteExtensionIntroducer(stream, *this);
  // The six stored bytes as they are, block size and terminator included.
  WriteRecord(stream, FGCExtension);
}

void TGIFTextExtension::SaveToStream(TStream& stream)
{
  WriteExtensionIntroducer(stream, *this);
  WriteRecord(stream, FPlainTextExtension);
  WriteStrings(stream, FText);
}

void TGIFCommentExtension::SaveToStream(TStream& stream)
{
  WriteExtensionIntroducer(stream, *this);
  WriteStrings(stream, FText);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream)
{
  WriteExtensionIntroducer(stream, *this);
  WriteByte(stream, 11);
  stream.WriteBuffer(FIdent.Identifier.data(), 8);
  stream.WriteBuffer(FIdent.Authentication.data(), 3);
  SaveData(stream);
}

void TGIFBlock::SaveToStream(TStream& stream) const
{
  WriteByte(stream, FSize);
  if (FSize > 0)
    stream.WriteBuffer(FData.data(), FSize);
}

void TGIFUnknownAppExtension::SaveData(TStream& stream)
{
  for (const auto& block : FBlocks)
    block->SaveToStream(stream);
  WriteByte(stream, 0);
}

void TGIFAppExtNSLoop::SaveData(TStream& stream)
{
  std::uint8_t loop[4] = {3, 1};
  StoreLE16(loop + 2, FLoops);
  stream.WriteBuffer(loop, 4);
  if (FBufferSize != 0) {
    std::uint8_t buffer[6] = {5, 2};
    StoreLE32(buffer + 2, FBufferSize);
    stream.WriteBuffer(buffer, 6);
  }
  WriteByte(stream, 0);
}
