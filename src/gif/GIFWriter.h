#pragma once
// The GIF writer: the header, the frames with their extensions, colour tables and image data, and the trailer,
// as the model holds them. The model's stream operations (GIFStreams.cpp) hand their stream to it.

class TGIFAppExtNSLoop;
class TGIFApplicationExtension;
class TGIFBlock;
class TGIFColorMap;
class TGIFCommentExtension;
class TGIFExtension;
class TGIFGraphicControlExtension;
class TGIFHeader;
class TGIFImage;
class TGIFImageList;
class TGIFList;
class TGIFSubImage;
class TGIFTextExtension;
class TGIFUnknownAppExtension;
class TStream;

// The whole file, with the progress reports of a save ("Saving...").
void WriteGIF(TStream& stream, TGIFImage& image);
// The whole file, optimised first when GIFImageOptimizeOnStream is set.
void WriteGIFData(TStream& stream, TGIFImage& image);

// Parts: the signature and the screen descriptor with the global table; a colour table padded with black to
// its power of two; each item of a list; the frames with a progress report after each; one frame (its
// extensions, descriptor, local table and image data); the image data alone; the trailer; an extension block.
void WriteGIFHeader(TStream& stream, TGIFHeader& header);
void WriteGIFColorMap(TStream& stream, const TGIFColorMap& map);
void WriteGIFItems(TStream& stream, TGIFList& list);
void WriteGIFFrames(TStream& stream, TGIFImageList& frames);
void WriteGIFFrame(TStream& stream, TGIFSubImage& frame);
void WriteGIFImageData(TStream& stream, TGIFSubImage& frame);
void WriteGIFTrailer(TStream& stream);
// The introducer and label only (an extension of a class without data of its own).
void WriteGIFExtension(TStream& stream, const TGIFExtension& extension);
void WriteGIFExtension(TStream& stream, const TGIFGraphicControlExtension& extension);
void WriteGIFExtension(TStream& stream, const TGIFTextExtension& extension);
void WriteGIFExtension(TStream& stream, const TGIFCommentExtension& extension);
void WriteGIFExtension(TStream& stream, TGIFApplicationExtension& extension);
// One data sub-block; the data sub-blocks of an application extension with their terminator.
void WriteGIFBlock(TStream& stream, const TGIFBlock& block);
void WriteGIFApplicationData(TStream& stream, const TGIFUnknownAppExtension& extension);
void WriteGIFApplicationData(TStream& stream, const TGIFAppExtNSLoop& extension);
