#pragma once
// The GIF reader: the file's bytes are read into memory once and walked with a bounds-checked byte reader,
// one block dispatch on the introducer byte filling the model. The model's LoadFromStream operations hand
// their stream to it. Faults that a GIF viewer can live with are warnings (OnWarning) and reading goes on;
// the others end the load with GIFException.
//
// The block walker reads the same blocks without decoding image data and describes the file: what `info`
// prints, in time linear in the file and in memory independent of the pictures' sizes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Types.h"

class TGIFAppExtNSLoop;
class TGIFBlock;
class TGIFColorMap;
class TGIFExtension;
class TGIFExtensionList;
class TGIFHeader;
class TGIFImage;
class TGIFImageList;
class TGIFSubImage;
class TGIFTrailer;
class TGIFUnknownAppExtension;
class TStream;
struct TGIFExtensionClassInfo;

// Reading the model from a stream, from its position on. A stream that holds its bytes in memory is read
// where they are; another is read into memory once. The stream is left after what was read, also when reading
// fails (a whole file: at its start).
//
// The whole file into an empty image, with the progress reports of a load ("Loading...").
void ReadGIF(TStream& stream, TGIFImage& image);
// Parts: the header (signature, screen descriptor, global table); count colour table entries; the frames up
// to the trailer; the extension blocks at the position; one frame; a frame's image data alone; the trailer;
// an extension block's introducer; a whole extension block; an application extension's data sub-blocks; one
// data sub-block of the block's size.
void ReadGIFHeader(TStream& stream, TGIFHeader& header);
void ReadGIFColorMap(TStream& stream, TGIFColorMap& map, int count);
void ReadGIFFrames(TStream& stream, TGIFImageList& list, TGIFImage& image);
void ReadGIFExtensions(TStream& stream, TGIFExtensionList& list, TGIFSubImage* frame);
void ReadGIFFrame(TStream& stream, TGIFSubImage& frame);
void ReadGIFImageData(TStream& stream, TGIFSubImage& frame);
void ReadGIFTrailer(TStream& stream, const TGIFTrailer& trailer);
void ReadGIFExtensionIntroducer(TStream& stream, const TGIFExtension& extension);
void ReadGIFExtension(TStream& stream, TGIFExtension& extension);
void ReadGIFApplicationData(TStream& stream, TGIFUnknownAppExtension& extension);
void ReadGIFApplicationData(TStream& stream, TGIFAppExtNSLoop& extension);
void ReadGIFBlock(TStream& stream, TGIFBlock& block);
// The class for the extension block whose label is at the stream's position; the stream is put back there.
const TGIFExtensionClassInfo* FindGIFExtensionClass(TStream& stream);
// The refinement of an application extension's class by its identification block, read on from the stream.
const TGIFExtensionClassInfo* FindGIFApplicationClass(const TGIFExtensionClassInfo* self, TStream& stream);

// A cursor over bytes that never reads past their end.
class TGIFByteReader {
public:
  explicit TGIFByteReader(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}

  std::size_t GetPosition() const { return FPosition; }
  // Positions past the end are kept as the end.
  void SetPosition(std::size_t position) { FPosition = std::min(position, FBytes.size()); }
  std::size_t Remaining() const { return FBytes.size() - FPosition; }
  bool AtEnd() const { return FPosition >= FBytes.size(); }
  // The next byte, which stays unread; only when not AtEnd.
  std::uint8_t Peek() const { return FBytes[FPosition]; }
  // The next byte; false at the end.
  bool TryByte(std::uint8_t& b);
  // The next byte; 0 at the end, which ends every loop over sub-blocks.
  std::uint8_t ByteOrZero();
  // The next n bytes; fewer → "Premature end of data".
  std::span<const std::uint8_t> Take(std::size_t n);
  // Up to n bytes: what is there.
  std::span<const std::uint8_t> TakeUpTo(std::size_t n);
  void Skip(std::size_t n) { SetPosition(FPosition + std::min(n, Remaining())); }
  // Data sub-blocks up to and including their terminator, or to the end of the bytes.
  void SkipSubBlocks();
  std::span<const std::uint8_t> Rest() const { return FBytes.subspan(FPosition); }

private:
  std::span<const std::uint8_t> FBytes;
  std::size_t FPosition = 0;
};

// What the byte at the reader's position begins.
enum class TGIFBlockKind : std::uint8_t { End, Extension, Image, Trailer, Stray };
TGIFBlockKind BlockAt(const TGIFByteReader& reader);
// Skips a byte that begins no block; true when it begins a run of such bytes (a zero byte ends a run and
// begins none).
bool SkipStrayByte(TGIFByteReader& reader, bool& inRun);

// The blocks of one frame, from the reader's position: its extensions, then its image. A frame ends after its
// image, before a trailer or at the end of the data. The visitor reads each block it is given (Extension: the
// reader is on the introducer; Image: on the separator) and hears once of every run of bytes that begin no
// block (StrayBytes); zero bytes between blocks are padding that some writers leave, skipped without a word.
template <typename TVisitor>
void WalkFrame(TGIFByteReader& reader, TVisitor& visitor)
{
  bool inRun = false;
  for (;;) {
    switch (BlockAt(reader)) {
    case TGIFBlockKind::End:
    case TGIFBlockKind::Trailer: return;
    case TGIFBlockKind::Image: visitor.Image(); return;
    case TGIFBlockKind::Extension:
      visitor.Extension();
      inRun = false;
      break;
    case TGIFBlockKind::Stray:
      if (SkipStrayByte(reader, inRun))
        visitor.StrayBytes(true);
      break;
    }
  }
}

// Every frame after the header up to the trailer (which stays unread) or the end of the data: the one walk
// over a file's blocks that loading and describing share. A frame begins at an extension or an image.
template <typename TVisitor>
void WalkFrames(TGIFByteReader& reader, TVisitor& visitor)
{
  bool inRun = false;
  for (;;) {
    switch (BlockAt(reader)) {
    case TGIFBlockKind::End:
    case TGIFBlockKind::Trailer: return;
    case TGIFBlockKind::Stray:
      if (SkipStrayByte(reader, inRun))
        visitor.StrayBytes(false);
      break;
    case TGIFBlockKind::Extension:
    case TGIFBlockKind::Image:
      inRun = false;
      visitor.BeginFrame();
      WalkFrame(reader, visitor);
      visitor.EndFrame();
      break;
    }
  }
}

// What a GIF file holds, as far as its blocks tell, and the bitmap that opening it makes.
struct TGIFFileSummary {
  // The kinds of a frame's extensions in file order, a run of one kind as its count.
  struct TExtensionRun {
    std::int64_t Count = 0;
    std::uint8_t Label = 0;  // bsGraphicControlExtension, bsPlainTextExtension, ...
    std::string Identifier;  // an application extension's identifier and authentication code, as they stand
    friend bool operator==(const TExtensionRun&, const TExtensionRun&) = default;
  };
  // A run of consecutive frames that describe alike.
  struct TFrameRun {
    std::int64_t First = 0;  // index of the run's first frame
    std::int64_t Count = 0;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Interlaced = false;
    int LocalColors = 0;
    std::vector<TExtensionRun> Extensions;
    bool SameFrameAs(const TFrameRun& other) const;
  };

  bool Version89a = false;
  int ScreenWidth = 0;  // enlarged to cover every frame, as a load does
  int ScreenHeight = 0;
  int GlobalColors = 0;
  std::int64_t Frames = 0;
  std::vector<TFrameRun> FrameRuns;
  // The bitmap that a load and the assignment to a bitmap give: its format and palette size.
  TPixelFormat Format = pfDevice;
  int BitsPerPixel = 0;
  int PaletteCount = 0;
};

// Walks a whole file's blocks without decoding image data. Raises what a load raises for the file's structure
// (signature, short blocks, unknown extensions, a file without an image, pictures beyond the memory limit, a
// first frame without a colour table); damage inside the image data goes unnoticed.
TGIFFileSummary DescribeGIF(std::span<const std::uint8_t> bytes);
TGIFFileSummary DescribeGIFFile(const std::string& fileName);
