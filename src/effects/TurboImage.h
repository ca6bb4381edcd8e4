#pragma once
// TTurboImage: the image view that shows the result picture and carries the effects the program applies
// to it. Every effect changes the held picture in place or replaces it by a new bitmap of the same size;
// OnAmend runs before an effect starts its work, OnAmended after it has finished. An effect whose
// preconditions fail leaves the picture as it was, silently, and OnAmended is not called.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Image.h"
#include "platform/ThreadPool.h"

// What the view holds. This platform has no metafile or icon graphics, so picMetafile and picIcon are
// never reported; they keep their places so the values stay 0 to 4.
enum class TPictureType : std::uint8_t { picNil, picBitmap, picMetafile, picIcon, picUnknown };
using enum TPictureType;

// Sender is the view, Kind the name of the effect (the view's FKind at the time of the call).
using TNotifyAmendEvent = std::function<void(TObject* Sender, std::string Kind)>;

// Progress of the row work of an effect: RowsDone of the picture's Rows are done. Sender is the view.
using TEffectProgressEvent = std::function<void(TObject* Sender, int RowsDone, int Rows)>;

// One pixel of a 24-bit row.
struct TTriple {
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
};
static_assert(sizeof(TTriple) == 3);

class TTurboImage : public TImage {
public:
  TTurboImage();
  ~TTurboImage() override;
  std::string ClassName() const override { return "TTurboImage"; }

  // Call OnAmend / OnAmended with this view and FKind when a handler is assigned.
  virtual void Amend();
  virtual void Amended();

  // picNil for an empty picture, picBitmap for a TBitmap (or a class derived from it), else picUnknown.
  TPictureType GetPictureType() const;
  // picNil empties the picture; picBitmap turns the held graphic into a bitmap (an empty view gets an
  // empty bitmap). The current type, picMetafile, picIcon and picUnknown change nothing.
  void SetPictureType(TPictureType value);

  // 0 when the picture holds no bitmap. Otherwise the bitmap is switched to device-independent storage
  // (a lasting change) and the bits per pixel of that storage are returned: 1, 4, 8, 16, 24 or 32.
  int GetBitCount();

  // Colour effects, each pixel from its own colour.
  void GrayScale();
  void Sepia();
  void Negative();
  // 3 x 3 mean over the neighbours that exist, into a new bitmap.
  void Blur();
  // One sampled colour per square cell of `size` pixels (2 to 50; other sizes change nothing).
  void Mosaic(int size);
  // Left-right mirror at the bitmap's own depth (1, 4, 8, 16, 24 or 32 bits per pixel).
  void Reverse();

  TNotifyAmendEvent OnAmend;
  TNotifyAmendEvent OnAmended;
  // Called while an effect works on the rows of the picture, between OnAmend and OnAmended, on the thread
  // that called the effect, whatever threads share the rows: RowsDone rises, a call comes only when the
  // percent done has risen, and the last one reports every row. Not called when an effect leaves the
  // picture alone. Unassigned by default; the pixels and the other events are the same either way.
  TEffectProgressEvent OnEffectProgress;

protected:
  // Name of the effect now running, or of the last one started.
  std::string FKind;

private:
  // The row work of an effect on the rows of the held bitmap (24- or 32-bit pixels of pixelBytes bytes).
  using TRowWork =
      std::function<void(const std::vector<std::uint8_t*>& rows, int width, int pixelBytes, TRowProgress* progress)>;

  // The frame of the five effects around their row work: FKind, Amend, the preconditions, the remembered
  // format, the widening to 24 bits (a 32-bit picture stays as it is and only reports the change), the
  // work, the return to the remembered format, the repaint, Amended. intoNewBitmap: the picture then
  // takes a new bitmap holding the worked pixels (Blur) instead of keeping its own.
  void ApplyEffect(const char* kind, bool precondition, bool intoNewBitmap, const TRowWork& work);
  // Runs work with a progress counter over rows that reports to OnEffectProgress (none when unassigned).
  void WithProgress(int rows, const std::function<void(TRowProgress* progress)>& work);
};
