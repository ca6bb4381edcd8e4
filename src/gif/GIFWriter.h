#pragma once
// The GIF writer: the header, the frames with their extensions, colour tables and image data, and the trailer,
// as the model holds them. The model's SaveToStream operations hand their stream to it.

class TGIFImage;
class TStream;

// The whole file, with the progress reports of a save ("Saving...").
void WriteGIF(TStream& stream, TGIFImage& image);
