#pragma once
// TImage: a non-visual image control. It holds a picture and knows where it would paint it; a window
// paints it through the repaint hook.

#include <functional>
#include <string>

#include "platform/Picture.h"

class TCanvas;

class TImage : public TObject {
public:
  TImage();
  ~TImage() override;
  std::string ClassName() const override { return "TImage"; }

  TPicture& Picture() { return FPicture; }
  const TPicture& Picture() const { return FPicture; }
  void SetPicture(TPicture* value) { FPicture.Assign(value); }
  // The canvas of the held bitmap (an empty picture gets a bitmap of the control's size).
  TCanvas& Canvas();

  bool GetAutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  bool GetCenter() const { return FCenter; }
  void SetCenter(bool value);
  bool GetStretch() const { return FStretch; }
  void SetStretch(bool value);

  int Left = 0;
  int Top = 0;
  int GetWidth() const { return FWidth; }
  int GetHeight() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  bool Visible = true;
  std::string Name;

  // Where the picture lands inside the control: stretched over it, centred or at the top left.
  TRect DestRect() const;
  // Asks the window to repaint (calls OnRepaint).
  void Invalidate();
  void Repaint() { Invalidate(); }

  // The window's repaint hook.
  std::function<void()> OnRepaint;
  // Called after AutoSize changed the control's size.
  std::function<void()> OnResize;

protected:
  virtual void PictureChanged(TObject* sender);

private:
  TPicture FPicture;
  bool FAutoSize = false;
  bool FCenter = false;
  bool FStretch = false;
  int FWidth = 105;
  int FHeight = 105;
};
