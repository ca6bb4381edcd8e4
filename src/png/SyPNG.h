#pragma once
// TSyPNG: the PNG graphic class. It keeps its picture in the image container, reads it with the PNG
// decoder and writes it with the PNG encoder, with three save settings.

#include <string>

#include "png/dib/GLDDIB.h"
#include "png/PNGCommon.h"

class TSyPNG : public TGLDCustomDIB {
public:
  TSyPNG() = default;
  std::string ClassName() const override { return "TSyPNG"; }

  // 0 to 5, else ESyPNG "SyPNG: error Filter type" and the setting is unchanged.
  void SetFilter(int value);
  int GetFilter() const { return FSaveParam.Filter; }
  void SetInterlace(bool value) { FSaveParam.Interlace = value ? 1 : 0; }
  bool GetInterlace() const { return FSaveParam.Interlace == 1; }
  // 0 to 2, else ESyPNG "SyPNG: error CompressionLevel".
  void SetCompressionLevel(int value);
  int GetCompressionLevel() const { return FSaveParam.CompressionLevel; }
  const TGLDSavePNGParam& GetSaveParam() const { return FSaveParam; }

  // Decodes a PNG file; a failed load leaves the object as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes the whole image as a PNG file, reporting its progress.
  void SaveToStream(TStream& stream) override;
  // Writes a rectangle (width or height 0: the whole image); one outside the image fails with
  // EGLDCustomDIB "RectSaveToStream: error param" before anything is written.
  void RectSaveToStream(TStream& stream, int x, int y, int width, int height) override;

private:
  // Reports a start, running percentages as the image data is written and an end (100 after success,
  // 0 after an error) through Progress, all on the calling thread.
  void SaveImage(TStream& stream, int x, int y, int width, int height);

  TGLDSavePNGParam FSaveParam;
};

// Registers TSyPNG with the platform picture for the extension "PNG". Runs once however often it is
// called; call it at program start.
void InitializeSyPNGUnit();
// Removes the registration again.
void FinalizeSyPNGUnit();
