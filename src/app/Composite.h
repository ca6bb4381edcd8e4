#pragma once
// Compositing two pictures: the result is as wide as the wider and as tall as the taller source, and
// each channel is the mean of the two sources' channels rounded down. Where a source has no pixel it
// counts as white (every channel 255), as a canvas reads outside its bitmap.

#include <functional>
#include <memory>

class TBitmap;

// Called after each finished row with the number of rows done.
using TRowDoneEvent = std::function<void(int rowsDone)>;

// The result size of two sources.
int CompositeWidth(const TBitmap& first, const TBitmap& second);
int CompositeHeight(const TBitmap& first, const TBitmap& second);

// A new bitmap in the default (device) pixel format holding the composite of the two sources.
std::unique_ptr<TBitmap> CompositeBitmaps(const TBitmap& first, const TBitmap& second,
                                          const TRowDoneEvent& onRowDone = nullptr);

// The same result written into an existing bitmap of the result size (the bitmap's format must be
// 32 bits or device). Rows are split into bands over the thread pool; onRowDone is called on the calling
// thread once per row, in row order, after that row is done (rows come in rounds of a few milliseconds
// of work, their events after each round).
void CompositeInto(TBitmap& result, const TBitmap& first, const TBitmap& second, const TRowDoneEvent& onRowDone);
