/*
 * Sends an image its progress reports; FEnded lets either Finish or the destructor send the end
 * report, so a run has one end.
 */
#include "gif/GIFProgress.h"

#include <exception>

#include "gif/GIFImage.h"

TGIFProgress::TGIFProgress(TGIFImage* image, TObject* sender, const char* text, TEndRedraw endRedraw)
    : FImage(image), FSender(sender), FText(text), FEndRedraw(endRedraw), FUncaught(std::uncaught_exceptions())
{
  Report(psStarting, 0, false);
}

TGIFProgress::~TGIFProgress() noexcept(false)
{
  if (FEnded)
    return;
  FEnded = true;
  const bool redraw = FEndRedraw == erAlways ||
                      (FEndRedraw == erIfPaletteModified && FImage != nullptr && FImage->GetPaletteModified());
  // Compared with the count at the start, not with zero: a run begun during unwinding has 1 at
  // both ends and still passes on its handler's error.
  if (std::uncaught_exceptions() == FUncaught) {
    Report(psEnding, 0, redraw);
    return;
  }
  try {
    Report(psEnding, 0, redraw);
  } catch (...) {
    // A second error cannot leave a destructor while the first unwinds; the first is the one reported.
  }
}

void TGIFProgress::Step(std::uint8_t percent, bool redraw)
{
  Report(psRunning, percent, redraw);
}

void TGIFProgress::Finish(bool redraw)
{
  // Set before reporting: if the handler throws here, the destructor must not report a second end.
  FEnded = true;
  Report(psEnding, 100, redraw);
}

void TGIFProgress::Report(TProgressStage stage, std::uint8_t percent, bool redraw)
{
  if (FImage != nullptr)
    FImage->Progress(FSender, stage, percent, redraw, TRect{}, FText);
}
