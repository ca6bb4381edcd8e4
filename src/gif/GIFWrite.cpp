// Writing a GIF file: header, frames with their extensions, colour tables and image data, trailer. The
// object tree is written as it stands; only the packed fields of the screen and image descriptors are
// rebuilt (Prepare) before they are written.

#include <algorithm>

#include "gif/GIFWrite.h"

#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "platform/ByteOrder.h"


// Emits one raw byte. The writers below use it for block lengths, the extension introducer,
// labels, terminators and the trailer, so they need no buffer of their own for them.
void WriteByte(TStream& stream, std::uint8_t b)
{
  stream.WriteBuffer(&b, 1);
}

// Each string starts a new sub-block; an empty string writes nothing.
void WriteStrings(TStream& stream, const std::vector<std::string>& list)
{
  for (const std::string& s : list) {
    std::size_t at = 0;
    // The length of a sub-block is a single byte, so longer strings are split: 600 characters
    // become sub-blocks of 255, 255 and 90. The loop must not run for an empty string, because a
    // length of 0 would read as the terminator and end the block early.
    while (at < s.size()) {
      const std::size_t n = std::min<std::size_t>(255, s.size() - at);
      WriteByte(stream, std::uint8_t(n));
      stream.WriteBuffer(s.data() + at, std::int64_t(n));
      at += n;
    }
  }
  // Written even when the list is empty, since a reader looks for sub-blocks until it meets a zero
  // length.
  WriteByte(stream, 0);
}

void TGIFColorMap::SaveToStream(TStream& stream) const
{
  // An empty map writes nothing. This matches the Prepare methods, which leave the table flag
  // clear when the count is 0.
  if (FCount == 0)
    return;
  stream.WriteBuffer(FEntries.data(), std::int64_t(FCount) * 3);
  // The table size field holds a power of two: pad with black.
  const int padded = 1 << GetBitsPerPixel();
  // With 5 colours and 3 bits per pixel, padded is 8, so 3 black entries (9 bytes) follow. Without
  // them a reader would take the first bytes after the table as colours.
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
  // Four frames report 25, 50, 75 and 100 percent. With no frames the body never runs, so the
  // division by count cannot meet a zero.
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
  // Bit 7 announces a global table and bit 3 marks it as sorted.
  if (FColorMap->GetCount() > 0)
    packed = FColorMap->GetSortFlag() ? 0x88 : 0x80;
  // The size field describes the largest table of the image, also when there is no global table.
  packed |= std::uint8_t((FImage->GetColorResolution() << 4) & 0x70);
  // The field holds the bit count less one: 8 bits per pixel are stored as 7, which a reader turns
  // back into 2^(7+1) = 256 entries.
  packed |= std::uint8_t((FImage->GetBitsPerPixel() - 1) & 7);
  FScreenDescriptor.PackedFields = packed;
}

void TGIFHeader::SaveToStream(TStream& stream)
{
  const TGIFVersion version = FImage->GetVersion();
  // Checked before this method writes anything, and before the version serves as an index into
  // GIFVersions, which has no usable text for gvUnknown.
  if (version == gvUnknown)
    RaiseGIFError(GIFText::sBadVersion);
  std::uint8_t signature[6] = {'G', 'I', 'F'};
  std::copy_n(GIFVersions[int(version)].Text.data(), 3, signature + 3);
  stream.WriteBuffer(signature, 6);

  // Must come before StoreRecord, which serialises the packed byte that Prepare has just set.
  Prepare();
  std::uint8_t descriptor[TScreenDescriptor::kSize];
  StoreRecord(FScreenDescriptor, descriptor);
  stream.WriteBuffer(descriptor, sizeof(descriptor));
  // Tests the same bit that goes into the file, so the table follows exactly when the descriptor
  // announces it.
  if ((FScreenDescriptor.PackedFields & 0x80) != 0)
    FColorMap->SaveToStream(stream);
}

// --- frame ---------------------------------------------------------------------------------------

void TGIFSubImage::Prepare()
{
  if (FLocalColorMap->GetCount() > 0) {
    // A frame with its own table is always written non-interlaced.
    std::uint8_t packed = FLocalColorMap->GetSortFlag() ? 0xA0 : 0x80;
    // The base value is the table flag 0x80, plus 0x20 for a sorted table. The low three bits
    // again hold the bit count less one, so a 16-colour table at 4 bits gives 3.
    packed |= std::uint8_t((FLocalColorMap->GetBitsPerPixel() - 1) & 7);
    FDescriptor.PackedFields = packed;
  } else {
    // The mask keeps the interlace flag (0x40) and the two reserved bits (0x18). It clears the
    // table flag, the sort flag and the size, which would be stale without a local table.
    FDescriptor.PackedFields &= 0x58;
  }
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
  // Extensions precede the image descriptor they belong to, and they are written even for a frame
  // without an image, which ends right after them.
  FExtensions->SaveToStream(stream);
  if (GetEmpty())
    return;
  Prepare();
  std::uint8_t descriptor[TImageDescriptor::kSize];
  StoreRecord(FDescriptor, descriptor);
  stream.WriteBuffer(descriptor, sizeof(descriptor));
  // Needs no test here: the map writes nothing when its count is 0, the case in which Prepare
  // cleared the table flag.
  FLocalColorMap->SaveToStream(stream);
  Compress(stream);
}

void TGIFSubImage::Compress(TStream& stream)
{
  int bits;
  int colors;
  // The encoder's bit depth has to fit the table a reader will use for this frame. A local table
  // passes its real count, for example 5 colours at 3 bits, while a frame on the global table
  // passes the full power of two.
  if (FLocalColorMap->GetCount() > 0) {
    bits = FLocalColorMap->GetBitsPerPixel();
    colors = FLocalColorMap->GetCount();
  } else {
    bits = FImage->GetBitsPerPixel();
    colors = 1 << bits;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  // Every compression setting other than gcRLE ends up with the LZW encoder.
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
  // The common prefix of an extension. The derived classes call this first and then append their
  // own data, so the order of the calls is the order of the bytes.
  WriteByte(stream, bsExtensionIntroducer);
  WriteByte(stream, GetExtensionType());
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
  // The six stored bytes as they are, block size and terminator included.
  std::uint8_t record[TGIFGCERec::kSize];
  StoreRecord(FGCExtension, record);
  stream.WriteBuffer(record, sizeof(record));
}

void TGIFTextExtension::SaveToStream(TStream& stream)
{
  TGIFExtension::SaveToStream(stream);
  std::uint8_t record[TGIFPlainTextExtensionRec::kSize];
  StoreRecord(FPlainTextExtension, record);
  stream.WriteBuffer(record, sizeof(record));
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
  // The length of the identifier block: 8 identifier bytes plus 3 authentication bytes.
  WriteByte(stream, 11);
  stream.WriteBuffer(FIdent.Identifier.data(), 8);
  stream.WriteBuffer(FIdent.Authentication.data(), 3);
  // Nothing is written after this call, so each SaveData has to end with the zero terminator
  // itself.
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
  // A sub-block of 3 bytes: the id 1, then the loop count with its low byte first. A count of 300
  // gives the bytes 3, 1, 44, 1.
  std::uint8_t loop[4] = {3, 1};
  StoreLE16(loop + 2, FLoops);
  stream.WriteBuffer(loop, 4);
  // The optional second sub-block has 5 bytes: the id 2 and a 32-bit size. It is left out when the
  // size is 0.
  if (FBufferSize != 0) {
    std::uint8_t buffer[6] = {5, 2};
    StoreLE32(buffer + 2, FBufferSize);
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
  // A temporary object that serves only to emit the closing byte; it is not added to the image's
  // frames.
  TGIFTrailer trailer(this);
  trailer.SaveToStream(stream);
  progress.Finish();
}

void TGIFImage::WriteData(TStream& stream)
{
  // Optimize is called on this image and not on a copy, and it must finish before SaveToStream
  // reads the frames and tables.
  if (GIFImageOptimizeOnStream)
    Optimize({ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors}, rmNone, dmNearest, 8);
  SaveToStream(stream);
}
