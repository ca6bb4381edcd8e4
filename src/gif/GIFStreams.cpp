// The model's stream operations, all in one place: each hands its stream to the reader or the writer, which
// read and fill the model or write it as it stands. The model's own files know nothing of streams.

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFModel.h"
#include "gif/GIFReader.h"
#include "gif/GIFWriter.h"
#include "platform/Streams.h"

// ---------------------------------------------------------------------------------------------------------
// Files

void TGIFItem::LoadFromFile(const std::string& fileName)
{
  // The stream is a local object, so it is destroyed both when LoadFromStream returns and when it
  // throws.
  TFileStream stream(fileName, fmOpenRead);
  LoadFromStream(stream);
}

void TGIFItem::SaveToFile(const std::string& fileName)
{
  // SaveFileSafely supplies the stream and calls back into this item, so the item writes to
  // whatever stream it is handed and never sees the file name. The lambda captures this, so the
  // item must outlive the call.
  SaveFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGIFImage::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

// ---------------------------------------------------------------------------------------------------------
// Reading

void TGIFImage::LoadFromStream(TStream& stream)
{
  ReadGIF(stream, *this);
}

void TGIFHeader::LoadFromStream(TStream& stream)
{
  ReadGIFHeader(stream, *this);
}

void TGIFColorMap::LoadFromStream(TStream& stream, int n)
{
  // A colour table in a GIF does not carry its own length, so the caller must pass n, taken from
  // the descriptor that announces the table.
  ReadGIFColorMap(stream, *this, n);
}

void TGIFImageList::LoadFromStream(TStream& stream, TObject* parent)
{
  // The cast is unchecked and its result is dereferenced at once, so parent must be a TGIFImage
  // and must not be null.
  ReadGIFFrames(stream, *this, *static_cast<TGIFImage*>(parent));
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TObject* parent)
{
  // Also an unchecked cast: parent must be a TGIFSubImage if it is set. It is passed on as a
  // pointer, so a null parent reaches the reader as null, unlike in TGIFImageList above.
  ReadGIFExtensions(stream, *this, static_cast<TGIFSubImage*>(parent));
}

void TGIFSubImage::LoadFromStream(TStream& stream)
{
  ReadGIFFrame(stream, *this);
}

void TGIFSubImage::Decompress(TStream& stream)
{
  // Handles only the frame's image data, where LoadFromStream above hands over the frame as a
  // whole. Compress is its counterpart for writing.
  ReadGIFImageData(stream, *this);
}

void TGIFTrailer::LoadFromStream(TStream& stream)
{
  ReadGIFTrailer(stream, *this);
}

void TGIFExtension::LoadFromStream(TStream& stream)
{
  // The base class has a reading function of its own, while the concrete extensions below go to
  // ReadGIFExtension. On the writing side, base and concrete classes both use WriteGIFExtension.
  ReadGIFExtensionIntroducer(stream, *this);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream)
{
  ReadGIFExtension(stream, *this);
}

void TGIFTextExtension::LoadFromStream(TStream& stream)
{
  ReadGIFExtension(stream, *this);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream)
{
  ReadGIFExtension(stream, *this);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream)
{
  ReadGIFExtension(stream, *this);
}

void TGIFUnknownAppExtension::LoadData(TStream& stream)
{
  ReadGIFApplicationData(stream, *this);
}

void TGIFAppExtNSLoop::LoadData(TStream& stream)
{
  ReadGIFApplicationData(stream, *this);
}

void TGIFBlock::LoadFromStream(TStream& stream)
{
  ReadGIFBlock(stream, *this);
}

TGIFExtensionClass TGIFExtension::FindExtension(TStream& stream)
{
  return FindGIFExtensionClass(stream);
}

TGIFExtensionClass TGIFExtension::DefaultFindSubExtension(TGIFExtensionClass self, TStream&)
{
  // The default answer is the class that was asked. The stream is not touched, so its position
  // stays where it was.
  return self;
}

TGIFExtensionClass TGIFApplicationExtension::FindSubExtension(TGIFExtensionClass self, TStream& stream)
{
  // Here the stream takes part in the choice, and self goes along as the class the question was
  // put to.
  return FindGIFApplicationClass(self, stream);
}

// ---------------------------------------------------------------------------------------------------------
// Writing

void TGIFImage::SaveToStream(TStream& stream)
{
  WriteGIF(stream, *this);
}

void TGIFImage::WriteData(TStream& stream)
{
  WriteGIFData(stream, *this);
}

void TGIFHeader::SaveToStream(TStream& stream)
{
  WriteGIFHeader(stream, *this);
}

void TGIFColorMap::SaveToStream(TStream& stream) const
{
  // Saving a colour table is const, as it is for TGIFBlock, so both can be written through a const
  // reference. The other save operations here hand the writer a model it may change.
  WriteGIFColorMap(stream, *this);
}

void TGIFList::SaveToStream(TStream& stream)
{
  WriteGIFItems(stream, *this);
}

void TGIFImageList::SaveToStream(TStream& stream)
{
  WriteGIFFrames(stream, *this);
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
  WriteGIFFrame(stream, *this);
}

void TGIFSubImage::Compress(TStream& stream)
{
  WriteGIFImageData(stream, *this);
}

void TGIFTrailer::SaveToStream(TStream& stream)
{
  // The one writer called without the model object: a GIF trailer is a single fixed byte, 0x3B
  // (bsTrailer), so nothing in the object can affect the output.
  WriteGIFTrailer(stream);
}

void TGIFExtension::SaveToStream(TStream& stream)
{
  WriteGIFExtension(stream, *this);
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
  WriteGIFExtension(stream, *this);
}

void TGIFTextExtension::SaveToStream(TStream& stream)
{
  WriteGIFExtension(stream, *this);
}

void TGIFCommentExtension::SaveToStream(TStream& stream)
{
  WriteGIFExtension(stream, *this);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream)
{
  WriteGIFExtension(stream, *this);
}

void TGIFBlock::SaveToStream(TStream& stream) const
{
  WriteGIFBlock(stream, *this);
}

void TGIFUnknownAppExtension::SaveData(TStream& stream)
{
  WriteGIFApplicationData(stream, *this);
}

void TGIFAppExtNSLoop::SaveData(TStream& stream)
{
  WriteGIFApplicationData(stream, *this);
}
