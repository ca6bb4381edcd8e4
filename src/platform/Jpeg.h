#pragma once
// TJPEGImage: JPEG files through libjpeg-turbo. Loading keeps the file's bytes after checking the header;
// the pixels are decoded when a bitmap takes the image. Saving writes colour, non-progressive files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/PixelMemory.h"

class TJPEGImage : public TGraphic {
public:
  TJPEGImage();
  ~TJPEGImage() override;
  std::string ClassName() const override { return "TJPEGImage"; }

  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  bool GetEmpty() const override;

  // Reads the rest of the stream and checks the JPEG header; raises EJPEG for anything else, and
  // EInvalidGraphic (too large) for a picture past the size limit or one whose decoded pixels and
  // whole-picture coefficients (files of several scans, progressive ones among them) pass 1 GiB together.
  void LoadFromStream(TStream& stream) override;
  // Writes the compressed data (compressing a bitmap assigned since at CompressionQuality).
  void SaveToStream(TStream& stream) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;

  // From a bitmap (kept until saved) or another JPEG image; else EConvertError.
  void Assign(TPersistent* source) override;

  int GetCompressionQuality() const { return FQuality; }
  // 1 to 100; values outside are clamped.
  void SetCompressionQuality(int value);
  bool GetGrayscale() const { return FGrayscale; }
  bool GetProgressiveEncoding() const { return FProgressive; }

  // The decoded picture as a 24-bit bitmap (decoded on first use).
  TBitmap& Bitmap();
  // libjpeg's text for the first fault it stepped over while decoding (data that ends early, whose rest
  // libjpeg fills grey), empty when the decode was clean.
  const std::string& GetWarning() const { return FWarning; }

protected:
  void AssignTo(TPersistent* dest) override;

private:
  void Decode();
  void Compress();

  // The compressed file, shared by images assigned from one another and never changed once made.
  // Large files live in huge pages like pixels, so reading one costs little more than the copy.
  struct TData {
    TPixelBuffer Bytes;
    std::size_t Size = 0;
  };
  bool HasData() const { return FData && FData->Size > 0; }

  std::shared_ptr<const TData> FData;
  std::unique_ptr<TBitmap> FBitmap;
  int FWidth = 0;
  int FHeight = 0;
  int FQuality = 90;
  bool FGrayscale = false;
  bool FProgressive = false;
  std::string FWarning;
};
