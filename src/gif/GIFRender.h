#pragma once
// From GIF to bitmap: the model's frames and image rendered into platform bitmaps. The model's GetBitmap
// operations hand themselves to these and keep what they return.

#include <memory>

class TBitmap;
class TGIFImage;
class TGIFSubImage;

// The frame as an 8-bit bitmap of its own size with its palette (on a palette screen dithered to the web
// palette), reporting "Rendering..." progress every 32 rows. Gives the frame its transparency mask when one is
// pending. A frame without pixels gives a bitmap with only its size and palette.
std::unique_ptr<TBitmap> RenderFrame(TGIFSubImage& frame);

// The image's picture: its first frame on the logical screen. A frame that covers the screen exactly is its
// own bitmap; a smaller one lies at its offset on black, in 8 bits when its palette and black fit in one
// palette, else in 32 bits.
std::unique_ptr<TBitmap> RenderScreenPicture(TGIFImage& image);
