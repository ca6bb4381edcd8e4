// Writing GIF blocks. Placeholder bodies until the writer lands: each block writes its bytes as the file
// layout gives them; the packed fields are rebuilt by Prepare.

#include "GIFImage.h"

void WriteByte(TStream& stream, std::uint8_t b)
{
  stream.WriteBuffer(&b, 1);
}

void WriteStrings(TStream&, const std::vector<std::string>&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFColorMap::SaveToStream(TStream&) const
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFList::SaveToStream(TStream& stream)
{
  for (auto& item : FItems)
    item->SaveToStream(stream);
}

void TGIFImageList::SaveToStream(TStream& stream)
{
  TGIFList::SaveToStream(stream);
}

void TGIFHeader::Prepare()
{
  // Rebuilt by the writer from the image-wide colour resolution and bits per pixel.
  FScreenDescriptor.PackedFields = FColorMap->GetCount() > 0 ? 0x80 : 0;
}

void TGIFHeader::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFSubImage::Prepare() {}

void TGIFSubImage::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFSubImage::Compress(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFTrailer::SaveToStream(TStream& stream)
{
  WriteByte(stream, bsTrailer);
}

void TGIFExtension::SaveToStream(TStream& stream)
{
  WriteByte(stream, bsExtensionIntroducer);
  WriteByte(stream, GetExtensionType());
}

void TGIFGraphicControlExtension::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFTextExtension::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFCommentExtension::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFApplicationExtension::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFBlock::SaveToStream(TStream&) const
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFUnknownAppExtension::SaveData(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFAppExtNSLoop::SaveData(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFImage::SaveToStream(TStream&)
{
  RaiseGIFError(GIFText::sInvalidStream);
}

void TGIFImage::WriteData(TStream& stream)
{
  SaveToStream(stream);
}
