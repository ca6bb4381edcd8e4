#pragma once
// TGIFImage, the GIF file as a platform graphic: a header with the logical screen and the global colour
// table, and a list of frames (see GIFModel.h). Including this header brings the whole unit's model.

#include <cstdint>
#include <memory>
#include <string>

#include "gif/GIFColorMap.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFModel.h"
#include "gif/GIFTexts.h"
#include "gif/GIFTypes.h"
#include "gif/GIFUnit.h"
#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/Streams.h"

class TGIFImage : public TGraphic, public TGIFImageLink {
public:
  TGIFImage();
  ~TGIFImage() override;
  std::string ClassName() const override { return "TGIFImage"; }

  void Clear();
  void NewImage();
  bool GetEmpty() const override { return FImages->GetCount() == 0; }
  int GetWidth() const override;
  int GetHeight() const override;
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  TGIFVersion GetVersion() const;
  int GetColorResolution() const override;
  int GetBitsPerPixel() const override;
  std::uint8_t GetBackgroundColorIndex() const;
  void SetBackgroundColorIndex(int index);
  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);
  std::uint8_t GetAspectRatio() const;
  void SetAspectRatio(std::uint8_t value);
  bool GetIsTransparent() const;
  bool Equals(const TGraphic* graphic) const { return graphic == this; }
  TGIFColorMap& GetColorMap() const override;
  bool GetDoDither() const;

  TGIFDrawOptions GetDrawOptions() const { return FDrawOptions; }
  void SetDrawOptions(TGIFDrawOptions value);
  bool GetAnimate() const { return FDrawOptions.Contains(goAnimate); }
  void SetAnimate(bool value);
  int GetForceFrame() const { return FForceFrame; }
  void SetForceFrame(int value);
  int GetAnimationSpeed() const { return FAnimationSpeed; }
  void SetAnimationSpeed(int value);
  int GetReductionBits() const { return FReductionBits; }
  void SetReductionBits(int value);
  TColorReduction GetColorReduction() const { return FColorReduction; }
  void SetColorReduction(TColorReduction value) { FColorReduction = value; }
  TDitherMode GetDitherMode() const { return FDitherMode; }
  void SetDitherMode(TDitherMode value) { FDitherMode = value; }
  TGIFCompression GetCompression() const { return FCompression; }
  void SetCompression(TGIFCompression value) { FCompression = value; }
  TThreadPriority GetThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority value) { FThreadPriority = value; }
  TColor GetPaintBackgroundColor() const { return FPaintBackgroundColor; }
  void SetPaintBackgroundColor(TColor value) { FPaintBackgroundColor = value; }

  TGIFImageList& GetImages() const { return *FImages; }
  TGIFHeader& GetHeader() const override { return *FHeader; }

  // A platform graphic: a new frame assigned from it; a frame: taken as it is (the image takes ownership).
  // Anything else: "Object type not supported for operation". Returns the frame's index.
  int Add(TPersistent* source);
  int Add(std::unique_ptr<TGIFSubImage> frame);
  void Pack();
  void FixHeaderWidthHeight();

  // Rendering (GIFRender.h).
  TPalette GetPalette() const override;
  void SetPalette(const TPalette& palette) override;
  TBitmap* GetBitmap();
  TBitmap& NewBitmap();
  void FreeBitmap();
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Animation is not built: these only stop what a draw left cached.
  void PaintStart() {}
  void PaintStop();
  void PaintPause() {}
  void PaintResume() {}
  void PaintRestart() {}
  void StopDraw() {}

  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  // Counts the memory of a frame being loaded (its pixels, one byte each, and its objects) against
  // GIFMaximumLoadBytes before it is allocated. Beyond the limit the frames read so far are dropped and
  // EInvalidGraphic ("画像が大きすぎます") is raised.
  void ReserveLoadMemory(std::int64_t bytes);
  // A load starts counting the memory of its frames from 0; when it ends, nothing is counted any more.
  void BeginLoad() { FLoadBytes = 0; }
  void EndLoad() { FLoadBytes = -1; }

  // Writing side (GIFImport.cpp, GIFOptimize.cpp, GIFWriter.cpp).
  void Assign(TPersistent* source) override;
  void SaveToStream(TStream& stream) override;
  void WriteData(TStream& stream);
  void Optimize(TGIFOptimizeOptions options, TColorReduction colorReduction, TDitherMode ditherMode, int reductionBits);

  void Warning(TObject* sender, TGIFSeverity severity, const std::string& message) override;
  TGIFWarning OnWarning;

  // The five painter callbacks, kept for assignment only (the unit never animates).
  TNotifyEvent OnStartPaint;
  TNotifyEvent OnPaint;
  TNotifyEvent OnAfterPaint;
  TNotifyEvent OnLoop;
  TNotifyEvent OnEndPaint;

protected:
  void AssignTo(TPersistent* dest) override;

private:
  std::unique_ptr<TGIFImageList> FImages;  // FrameList, owned
  std::unique_ptr<TGIFHeader> FHeader;     // ScreenHeader, owned
  std::unique_ptr<TBitmap> FBitmap;        // CachedBitmap
  mutable TPalette FGlobalPalette;         // CachedPalette (empty: none)
  // A new image takes the unit's defaults as they stand when it is made.
  TGIFDrawOptions FDrawOptions = GIFImageDefaultDrawOptions;
  TColorReduction FColorReduction = GIFImageDefaultColorReduction;
  int FReductionBits = GIFImageDefaultColorReductionBits;
  TDitherMode FDitherMode = GIFImageDefaultDitherMode;
  TGIFCompression FCompression = GIFImageDefaultCompression;
  TThreadPriority FThreadPriority = GIFImageDefaultThreadPriority;
  int FAnimationSpeed = GIFImageDefaultAnimationSpeed;
  int FForceFrame = -1;
  TColor FPaintBackgroundColor = clNone;
  bool FDrawing = false;         // DrawingFlag
  std::int64_t FLoadBytes = -1;  // memory of the frames read by the running load; -1: none runs
};

// Unit start: registers TGIFImage with TPicture for "GIF" ("GIF Image") and for the clipboard format
// "GIF Image"; PaletteDevice and DoAutoDither stay false (there is no palette screen). Safe to call again.
void InitializeGIFUnit();
// Unit end: unregisters TGIFImage from TPicture.
void FinalizeGIFUnit();
// Removes goLoop from GIFImageDefaultDrawOptions.
void Register();
