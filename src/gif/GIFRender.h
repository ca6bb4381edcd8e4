#pragma once
// From GIF to bitmap: the model's frames and image rendered into platform bitmaps. The model's GetBitmap
// operations hand themselves to these and keep what they return.

#include <cstdint>
#include <memory>

class TBitmap;
class TGIFImage;
class TGIFSubImage;

// The frame as an 8-bit bitmap of its own size with its palette (on a palette screen dithered to the web
// palette), reporting "Rendering..." progress every 32 rows. Gives the frame its transparency mask when one is
// pending. A frame without pixels gives a bitmap with only its size and palette.
std::unique_ptr<TBitmap> RenderFrame(TGIFSubImage& frame);

// What the image's picture is, for a first frame of the given size on the logical screen, whose palette has
// paletteCount entries (black among them or not): the frame's own bitmap when it covers the screen exactly,
// else one 8-bit picture when the frame's palette and black fit in one palette, else a 32-bit picture.
enum class TScreenPicture : std::uint8_t { spFrameBitmap, spIndexed, spTrueColour };
TScreenPicture ScreenPictureOf(int frameWidth, int frameHeight, int screenWidth, int screenHeight, int paletteCount,
                               bool paletteHasBlack);

// The image's picture: its first frame on the logical screen. A frame that covers the screen exactly is its
// own bitmap; a smaller one lies at its offset on black, in 8 bits when its palette and black fit in one
// palette, else in 32 bits.
std::unique_ptr<TBitmap> RenderScreenPicture(TGIFImage& image);
