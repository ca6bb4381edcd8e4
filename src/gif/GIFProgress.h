#pragma once
// One progress run of the GIF unit: a start report when it begins and an end report on every exit, 100
// percent after Finish, 0 percent when it is left otherwise (an exception, an abort).

#include <cstdint>

#include "platform/Graphic.h"

class TGIFImage;

class TGIFProgress {
public:
  // How the end report of a run that did not finish sets its redraw flag.
  enum class TEndRedraw : std::uint8_t { erNever, erAlways, erIfPaletteModified };
  using enum TEndRedraw;

  // Reports the start (0 percent, no redraw). A run without an image reports nothing.
  TGIFProgress(TGIFImage* image, TObject* sender, const char* text, TEndRedraw endRedraw = erNever);
  // The end report of a run that did not finish. An error of the progress handler passes on, except while
  // another exception unwinds: that one is the error reported.
  ~TGIFProgress() noexcept(false);
  TGIFProgress(const TGIFProgress&) = delete;
  TGIFProgress& operator=(const TGIFProgress&) = delete;

  void Step(std::uint8_t percent, bool redraw = false);
  // The end report of a run that succeeded: 100 percent.
  void Finish(bool redraw = false);

private:
  void Report(TProgressStage stage, std::uint8_t percent, bool redraw);

  TGIFImage* FImage;  // not owned
  TObject* FSender;   // not owned
  const char* FText;
  TEndRedraw FEndRedraw;
  int FUncaught;  // exceptions in flight when the run began
  bool FEnded = false;
};
