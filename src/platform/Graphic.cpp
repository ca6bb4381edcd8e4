/*
 * Routes file loading and saving through the stream methods of the concrete graphic, and passes
 * changes and progress to optional handlers. TProgressSteps remembers the last percentage between
 * calls, and Start resets it for a new run.
 */
#include "platform/Graphic.h"

#include <algorithm>

#include "platform/Streams.h"

void TGraphic::LoadFromFile(const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
  SaveFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGraphic::SetTransparent(bool value)
{
  if (value != FTransparent) {
    FTransparent = value;
    Changed(this);
  }
}

void TGraphic::Changed(TObject*)
{
  if (OnChange)
    OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg)
{
  if (OnProgress)
    OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void TProgressSteps::Start()
{
  FPercent = 0;
  FGraphic.Progress(&FGraphic, psStarting, 0, false, TRect{}, {});
}

void TProgressSteps::Step(std::int64_t done)
{
  // Returning on a zero total also keeps the division below valid.
  if (!FGraphic.OnProgress || FTotal <= 0)
    return;
  const int percent = int(std::clamp<std::int64_t>(done * 100 / FTotal, 0, 100));
  // With 1000 rows, rows 10 to 19 all give 1, so only the first of them is reported.
  if (percent <= FPercent)
    return;
  FPercent = percent;
  FGraphic.Progress(&FGraphic, psRunning, std::uint8_t(percent), false, TRect{}, {});
}

void TProgressSteps::End()
{
  FGraphic.Progress(&FGraphic, psEnding, 100, false, TRect{}, {});
}
