#pragma once
// TGraphic: the base of every graphic class (bitmap, JPEG, PNG, GIF).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Palette.h"
#include "platform/Streams.h"
#include "platform/Types.h"

class TCanvas;

enum class TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };
using enum TProgressStage;

using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

class TGraphic : public TPersistent {
public:
  std::string ClassName() const override { return "TGraphic"; }

  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual bool GetEmpty() const = 0;

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Opens the file (regular files only) and loads it through LoadFromStream.
  virtual void LoadFromFile(const std::string& fileName);
  // Writes the graphic through SaveToStream; an existing file is replaced only when the write succeeded.
  virtual void SaveToFile(const std::string& fileName);

  // Paints the graphic stretched into rect of canvas.
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

  // The graphic's palette; empty when it has none.
  virtual TPalette GetPalette() const { return {}; }
  virtual void SetPalette(const TPalette&) {}

  virtual bool GetTransparent() const { return FTransparent; }
  virtual void SetTransparent(bool value);

  bool GetPaletteModified() const { return FPaletteModified; }
  void SetPaletteModified(bool value) { FPaletteModified = value; }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  // Calls OnChange.
  virtual void Changed(TObject* sender);
  // Passes a progress report to OnProgress when one is set.
  virtual void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg);

protected:
  bool FTransparent = false;
  bool FPaletteModified = false;
};

// The progress of one long step of a graphic (decoding or writing rows), reported through its Progress: a
// start, a running report each time the whole percentage grows, and an end. Nothing when nobody listens.
class TProgressSteps {
public:
  // total: the units (rows) of the step; Start reports the start.
  TProgressSteps(TGraphic& graphic, std::int64_t total) : FGraphic(graphic), FTotal(total) {}
  void Start();
  void SetTotal(std::int64_t total) { FTotal = total; }
  // done units of total are complete.
  void Step(std::int64_t done);
  void End();

private:
  TGraphic& FGraphic;  // not owned
  std::int64_t FTotal = 0;
  int FPercent = 0;
};
