// The writer: writing the model's parts to a stream. The object tree is written as it stands; only the packed
// fields of the screen and image descriptors are rebuilt (Prepare) before they are written.

#include "gif/GIFWriter.h"

#include <algorithm>

#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "platform/ByteOrder.h"

namespace {

// Takes the byte by value so that its address can be handed to WriteBuffer; callers may therefore
// pass constants and computed lengths directly.
void WriteByte(TStream& stream, std::uint8_t b)
{
  stream.WriteBuffer(&b, 1);
}

// Serialises a descriptor through StoreRecord into a buffer of exactly kSize bytes, so the padding
// and byte order of the struct in memory never reach the file. The record type has to provide
// kSize and a StoreRecord overload.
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
      // The cap is the largest value the length byte can hold. A string of exactly 255 characters
      // gives one sub-block, and one of 256 gives a second sub-block with a single character.
      const std::size_t n = std::min<std::size_t>(255, s.size() - at);
      WriteByte(stream, std::uint8_t(n));
      stream.WriteBuffer(s.data() + at, std::int64_t(n));
      at += n;
    }
  }
  // The single terminator for the whole list, not one per string.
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
  // Raised before the signature goes out, so a header with an unknown version leaves no partial
  // output from this function.
  if (version == gvUnknown)
    RaiseGIFError(GIFText::sBadVersion);
  std::uint8_t signature[6] = {'G', 'I', 'F'};
  // Only the last three places are filled from the version text; the first three already hold the
  // letters GIF.
  std::copy_n(GIFVersions[int(version)].Text.data(), 3, signature + 3);
  stream.WriteBuffer(signature, 6);

  // Rebuilds the packed byte in the header object itself, so both the record written next and the
  // flag test after it see the current tables.
  header.Prepare();
  WriteRecord(stream, header.ScreenDescriptor());
  if ((header.ScreenDescriptor().PackedFields & 0x80) != 0)
    header.GetColorMap().SaveToStream(stream);
}

void WriteFrames(TStream& stream, TGIFImageList& frames)
{
  TGIFImage* image = frames.GetImage();
  // The count is read once, before the loop, and serves as the 100 percent mark. With 5 frames the
  // reports are 20, 40, 60, 80 and 100.
  const int count = frames.GetCount();
  for (int i = 0; i < count; ++i) {
    // Goes through the frame's own SaveToStream instead of calling WriteFrame directly. The
    // progress report follows once the frame is completely written.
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
  // Depth and colour count come from the table that applies to the frame. A local table of 20
  // colours at 5 bits gives 5 and 20; without one, an image at 5 bits gives 5 and 32.
  if (local.GetCount() > 0) {
    bits = local.GetBitsPerPixel();
    colors = local.GetCount();
  } else {
    bits = image->GetBitsPerPixel();
    colors = 1 << bits;
  }
  // A fresh encoder is made for each frame and freed on return, so no coding state passes from one
  // frame to the next.
  std::unique_ptr<TGIFEncoder> encoder;
  if (image->GetCompression() == gcRLE)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  // A frame without pixel data hands the encoder a null pointer together with its full width and
  // height.
  encoder->EncodeImage(stream, bits, frame.GetWidth(), frame.GetHeight(), frame.GetInterlaced(),
                       frame.GetDataSize() > 0 ? frame.GetData() : nullptr, colors);
}

void WriteFrame(TStream& stream, TGIFSubImage& frame)
{
  // The order here is fixed by the format: extensions, descriptor, local table, image data. A
  // frame counted as empty stops after its extensions.
  frame.GetExtensions().SaveToStream(stream);
  if (frame.GetEmpty())
    return;
  // Has to run before the descriptor is stored, because it sets the flag and size that tell a
  // reader whether a local table follows and how long it is.
  frame.Prepare();
  WriteRecord(stream, frame.Descriptor());
  frame.GetColorMap().SaveToStream(stream);
  WriteImageData(stream, frame);
}

}  // namespace

void WriteGIF(TStream& stream, TGIFImage& image)
{
  // Lives for the whole save. An exception from one of the steps skips the Finish call at the end.
  TGIFProgress progress(&image, &image, GIFText::sProgressSaving);
  WriteHeader(stream, image.GetHeader());
  WriteFrames(stream, image.GetImages());
  TGIFTrailer trailer(&image);
  trailer.SaveToStream(stream);
  progress.Finish();
}

// ---------------------------------------------------------------------------------------------------------
// Writing parts of the model

void WriteGIFData(TStream& stream, TGIFImage& image)
{
  // With the option set, the optimisation works on the caller's image itself, and the file then
  // holds the result. WriteGIF alone never does this.
  if (GIFImageOptimizeOnStream)
    image.Optimize({ooCrop, ooMerge, ooCleanup, ooColorMap, ooReduceColors}, rmNone, dmNearest, 8);
  WriteGIF(stream, image);
}

void WriteGIFHeader(TStream& stream, TGIFHeader& header)
{
  WriteHeader(stream, header);
}

void WriteGIFColorMap(TStream& stream, const TGIFColorMap& map)
{
  const int count = map.GetCount();
  // Returning early also skips the padding, so an empty map does not turn into a table of black
  // entries.
  if (count == 0)
    return;
  stream.WriteBuffer(map.Data(), std::int64_t(count) * 3);
  // The table size field holds a power of two: pad with black.
  const int padded = 1 << map.GetBitsPerPixel();
  // A map of 200 colours at 8 bits gets 56 black entries, 168 bytes. A map that already fills its
  // power of two gets none.
  if (padded > count) {
    const std::vector<std::uint8_t> black(std::size_t(padded - count) * 3, 0);
    stream.WriteBuffer(black.data(), std::int64_t(black.size()));
  }
}

void WriteGIFItems(TStream& stream, TGIFList& list)
{
  // Items are written in list order, each through its own SaveToStream. No progress is reported
  // here, unlike in WriteGIFFrames.
  for (int i = 0; i < list.GetCount(); ++i)
    list.GetItem(i)->SaveToStream(stream);
}

void WriteGIFFrames(TStream& stream, TGIFImageList& frames)
{
  WriteFrames(stream, frames);
}

void WriteGIFFrame(TStream& stream, TGIFSubImage& frame)
{
  WriteFrame(stream, frame);
}

void WriteGIFImageData(TStream& stream, TGIFSubImage& frame)
{
  WriteImageData(stream, frame);
}

void WriteGIFTrailer(TStream& stream)
{
  WriteByte(stream, bsTrailer);
}

// The overload is chosen at compile time from the declared type. A comment extension passed as a
// plain TGIFExtension reference lands here and writes two bytes only, so callers must pass the
// concrete type.
void WriteGIFExtension(TStream& stream, const TGIFExtension& extension)
{
  WriteExtensionIntroducer(stream, extension);
}

void WriteGIFExtension(TStream& stream, const TGIFGraphicControlExtension& extension)
{
  WriteExtensionIntroducer(stream, extension);
  // The six stored bytes as they are, block size and terminator included.
  WriteRecord(stream, extension.ControlRecord());
}

void WriteGIFExtension(TStream& stream, const TGIFTextExtension& extension)
{
  WriteExtensionIntroducer(stream, extension);
  // The fixed record comes first and the text follows as sub-blocks; WriteStrings also supplies
  // the terminator that closes the extension.
  WriteRecord(stream, extension.PlainTextRecord());
  WriteStrings(stream, extension.Text());
}

void WriteGIFExtension(TStream& stream, const TGIFCommentExtension& extension)
{
  WriteExtensionIntroducer(stream, extension);
  WriteStrings(stream, extension.Text());
}

void WriteGIFExtension(TStream& stream, TGIFApplicationExtension& extension)
{
  WriteExtensionIntroducer(stream, extension);
  // The fixed length of the name block, 8 + 3 bytes. The data that follows, terminator included,
  // is left to SaveData.
  WriteByte(stream, 11);
  stream.WriteBuffer(extension.AppIdent().Identifier.data(), 8);
  stream.WriteBuffer(extension.AppIdent().Authentication.data(), 3);
  extension.SaveData(stream);
}

void WriteGIFBlock(TStream& stream, const TGIFBlock& block)
{
  // The length byte goes out in any case; a block of size 0 consists of that byte alone.
  WriteByte(stream, block.GetSize());
  if (block.GetSize() > 0)
    stream.WriteBuffer(block.GetData(), block.GetSize());
}

void WriteGIFApplicationData(TStream& stream, const TGIFUnknownAppExtension& extension)
{
  for (const auto& block : extension.Blocks())
    block->SaveToStream(stream);
  // The blocks carry only their own lengths, so the end of the sequence is marked here.
  WriteByte(stream, 0);
}

void WriteGIFApplicationData(TStream& stream, const TGIFAppExtNSLoop& extension)
{
  // The 3 counts the bytes after it: the id 1 and two bytes of loop count, low byte first. Ten
  // loops give 3, 1, 10, 0.
  std::uint8_t loop[4] = {3, 1};
  StoreLE16(loop + 2, extension.GetLoops());
  stream.WriteBuffer(loop, 4);
  // A size of 0 stands for no buffer request, so the 5-byte sub-block with the id 2 is omitted and
  // only the loop count is stored.
  if (extension.GetBufferSize() != 0) {
    std::uint8_t buffer[6] = {5, 2};
    StoreLE32(buffer + 2, extension.GetBufferSize());
    stream.WriteBuffer(buffer, 6);
  }
  WriteByte(stream, 0);
}
