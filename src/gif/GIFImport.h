#pragma once
// From bitmap to GIF: a platform picture imported into a frame of the model. TGIFSubImage::Assign hands a
// bitmap or another graphic to these.

class TBitmap;
class TGIFSubImage;
class TGraphic;

// The frame becomes the bitmap: a 1-, 4- or 8-bit bitmap with its own colour table, any other first reduced
// with the image's settings (colour reduction, dithering, bits); a transparent bitmap's mask becomes a
// transparent colour. Reports "Converting..." progress every 32 rows.
void ImportBitmap(TGIFSubImage& frame, TBitmap& bitmap);
// Any other graphic, taken as a bitmap by assignment or, failing that, drawn on a 24-bit one.
void ImportGraphic(TGIFSubImage& frame, TGraphic& graphic);
