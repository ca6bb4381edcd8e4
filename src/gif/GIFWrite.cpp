// Writing a GIF file: header, frames with their extensions, colour tables and image data, trailer. The
// object tree is written as it stands; only the packed fields of the screen and image descriptors are
// rebuilt (Prepare) before they are written.

#include <algorithm>

#include "gif/GIFWrite.h"

#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"

namespace {

void PutLE16(std::uint8_t* p, unsigned v)
{
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

}  // namespace

void WriteByte(TStream& stream, std::uint8_t b)
{
  stream.WriteBuffer(&b, 1);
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
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    FItems[std::size_t(i)]->SaveToStream(stream);
    FImage->Progress(FImage, psRunning, std::uint8_t(MulDiv(i + 1, 100, count)), false, TRect{},
                     GIFText::sProgressSaving);
  }
}

// --- header --------------------------------------------------------------------------------------

void TGIFHeader::Prepare()
{
  std::uint8_t packed = 0;
  if (FColorMap->GetCount() > 0)
    packed = FColorMap->GetSortFlag() ? 0x88 : 0x80;
  // The size field describes the largest table of the image, also when there is no global table.
  packed |= std::uint8_t((FImage->GetColorResolution() << 4) & 0x70);
  packed |= std::uint8_t((FImage->GetBitsPerPixel() - 1) & 7);
  FScreenDescriptor.PackedFields = packed;
}

void TGIFHeader::SaveToStream(TStream& stream)
{
  const TGIFVersion version = FImage->GetVersion();
  if (version == gvUnknown)
    RaiseGIFError(GIFText::sBadVersion);
  std::uint8_t signature[6] = {'G', 'I', 'F'};
  std::copy_n(GIFVersions[int(version)].Text.data(), 3, signature + 3);
  stream.WriteBuffer(signature, 6);

  Prepare();
  std::uint8_t descriptor[7];
  PutLE16(descriptor, FScreenDescriptor.Width);
  PutLE16(descriptor + 2, FScreenDescriptor.Height);
  descriptor[4] = FScreenDescriptor.PackedFields;
  descriptor[5] = FScreenDescriptor.BackgroundColorIndex;
  descriptor[6] = FScreenDescriptor.AspectRatio;
  stream.WriteBuffer(descriptor, 7);
  if ((FScreenDescriptor.PackedFields & 0x80) != 0)
    FColorMap->SaveToStream(stream);
}

// --- frame ---------------------------------------------------------------------------------------

void TGIFSubImage::Prepare()
{
  if (FLocalColorMap->GetCount() > 0) {
    // A frame with its own table is always written non-interlaced.
    std::uint8_t packed = FLocalColorMap->GetSortFlag() ? 0xA0 : 0x80;
    packed |= std::uint8_t((FLocalColorMap->GetBitsPerPixel() - 1) & 7);
    FDescriptor.PackedFields = packed;
  } else {
    FDescriptor.PackedFields &= 0x58;
  }
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
  FExtensions->SaveToStream(stream);
  if (GetEmpty())
    return;
  Prepare();
  std::uint8_t descriptor[10];
  descriptor[0] = FDescriptor.Separator;
  PutLE16(descriptor + 1, FDescriptor.Left);
  PutLE16(descriptor + 3, FDescriptor.Top);
  PutLE16(descriptor + 5, FDescriptor.Width);
  PutLE16(descriptor + 7, FDescriptor.Height);
  descriptor[9] = FDescriptor.PackedFields;
  stream.WriteBuffer(descriptor, 10);
  FLocalColorMap->SaveToStream(stream);
  Compress(stream);
}

void TGIFSubImage::Compress(TStream& stream)
{
  int bits;
  int colors;
  if (FLocalColorMap->GetCount() > 0) {
    bits = FLocalColorMap->GetBitsPerPixel();
    colors = FLocalColorMap->GetCount();
  } else {
    bits = FImage->GetBitsPerPixel();
    colors = 1 << bits;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  if (FImage->GetCompression() == gcRLE)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->EncodeImage(stream, bits, GetWidth(), GetHeight(), GetInterlaced(),
                       FDataSize > 0 ? FData.Data() : nullptr, colors);
}

void TGIFTrailer::SaveToStream(TStream& stream)
{
  WriteByte(stream, bsTrailer);
}

// --- extensions ----------------------------------------------------------------------------------

void TGIFExtension::SaveToStream(TStream& stream)
{
  WriteByte(stream, bsExtensionIntroducer);
  WriteByte(stream, GetExtensionType());
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
  // The six stored bytes as they are, block size and terminator included.
  std::uint8_t record[6];
  record[0] = FGCExtension.BlockSize;
  record[1] = FGCExtension.PackedFields;
  PutLE16(record + 2, FGCExtension.Delay);
  record[4] = FGCExtension.TransparentColorIndex;
  record[5] = FGCExtension.Terminator;
  stream.WriteBuffer(record, 6);
}

void TGIFTextExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
  const TGIFPlainTextExtensionRec& r = FPlainTextExtension;
  std::uint8_t record[13];
  record[0] = r.BlockSize;
  PutLE16(record + 1, r.Left);
  PutLE16(record + 3, r.Top);
  PutLE16(record + 5, r.Width);
  PutLE16(record + 7, r.Height);
  record[9] = r.CellWidth;
  record[10] = r.CellHeight;
  record[11] = r.TextFGColorIndex;
  record[12] = r.TextBGColorIndex;
  stream.WriteBuffer(record, 13);
  WriteStrings(stream, FText);
}

void TGIFCommentExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
  WriteStrings(stream, FText);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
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
  PutLE16(loop + 2, FLoops);
  stream.WriteBuffer(loop, 4);
  if (FBufferSize != 0) {
    const std::uint8_t buffer[6] = {5,
                                    2,
                                    std::uint8_t(FBufferSize),
                                    std::uint8_t(FBufferSize >> 8),
                                    std::uint8_t(FBufferSize >> 16),
                                    std::uint8_t(FBufferSize >> 24)};
    stream.WriteBuffer(buffer, 6);
  }
  WriteByte(stream, 0);
}

// --- image ---------------------------------------------------------------------------------------

void TGIFImage::SaveToStream(TStream& stream)
{
  TGIFProgress progress(this, this, GIFText::sProgressSaving);
  FHeader->SaveToStream(stream);
  FImages->SaveToStream(stream);
  TGIFTrailer trailer(this);
  trailer.SaveToStream(stream);
  progress.Finish();
}

void TGIFImage::WriteData(TStream& stream)
{
  if (GIFImageOptimizeOnStream)
    Optimize({ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors}, rmNone, dmNearest, 8);
  SaveToStream(stream);
}
