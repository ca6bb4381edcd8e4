#pragma once
// Row access to platform bitmaps in a fixed pixel format: TDIBReader reads the rows of an existing bitmap,
// TDIBWriter builds a new 8- or 24-bit picture row by row and gives it to its target when done.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Palette.h"

class TDIB : public TObject {
public:
  TDIB(TBitmap& target, TPixelFormat format) : FTarget(&target), FFormat(format) {}
  std::string ClassName() const override { return "TDIB"; }

  // Address of the first byte of row y, rows counted from the top.
  virtual std::uint8_t* ScanRow(int y) = 0;

  TBitmap& GetTarget() const { return *FTarget; }
  TPixelFormat GetFormat() const { return FFormat; }

protected:
  TBitmap* FTarget;  // not owned
  TPixelFormat FFormat;
};

// Brings the bitmap to the wanted pixel format at construction (converting it in place) and then reads its
// rows: 1 bit MSB first, 4 bits high nibble first, 8 bits one index per byte, 24 bits blue, green, red.
class TDIBReader : public TDIB {
public:
  TDIBReader(TBitmap& bitmap, TPixelFormat format);
  std::string ClassName() const override { return "TDIBReader"; }
  std::uint8_t* ScanRow(int y) override;
};

// Builds a new picture of 8 or 24 bits per pixel row by row and hands it to the target bitmap when done. The
// rows are the picture's own memory: nothing is copied or encoded on the way. The memory is made on the first
// ScanRow and is not cleared first: a row handed out by ScanRow is the caller's to fill (its padding past the
// last pixel is 0); a row never asked for is 0 in the finished picture.
class TDIBWriter : public TDIB {
public:
  // Formats other than pf8bit and pf24bit: "Unsupported PixelFormat"; width or height 0: "Invalid image
  // dimensions". The palette fills the colour table of an 8-bit picture (256 entries; those past it black).
  TDIBWriter(TBitmap& bitmap, TPixelFormat format, int width, int height, const TPalette& palette);
  ~TDIBWriter() override;
  std::string ClassName() const override { return "TDIBWriter"; }

  std::uint8_t* ScanRow(int y) override;

  // Bytes from one row to the next.
  std::int64_t GetStride() const;
  // Hands the picture to the target now (the destructor then does nothing). Lets a caller see a failure, which
  // a destructor must swallow.
  void Flush();

private:
  void CreateDIB();

  std::shared_ptr<TBitmapImage> FImage;  // none until the first ScanRow
  std::vector<bool> FRowGiven;           // per row: handed out by ScanRow
  int FPixelHeight = 0;
  int FPixelWidth = 0;
  TPalette FSourcePalette;
};
