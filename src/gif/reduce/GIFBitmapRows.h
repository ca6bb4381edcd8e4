#pragma once
// Row access to platform bitmaps in a fixed pixel format: TDIBReader reads the rows of an existing bitmap,
// TDIBWriter builds a bottom-up 8- or 24-bit DIB in memory and loads it into its target when destroyed.

#include <cstdint>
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

// Builds a bottom-up device-independent bitmap of 8 or 24 bits per pixel; the destructor hands it to the
// target bitmap as a BMP file image. The memory is made on the first ScanRow.
class TDIBWriter : public TDIB {
public:
  // Formats other than pf8bit and pf24bit: "Unsupported PixelFormat"; width or height 0: "Invalid image
  // dimensions". The palette fills the colour table of an 8-bit picture (entries past it are black).
  TDIBWriter(TBitmap& bitmap, TPixelFormat format, int width, int height, const TPalette& palette);
  ~TDIBWriter() override;
  std::string ClassName() const override { return "TDIBWriter"; }

  std::uint8_t* ScanRow(int y) override;

  int GetInfoSize() const { return FInfoSize; }
  std::int64_t GetPixelBitsSize() const { return FPixelBitsSize; }
  std::int64_t GetStride() const { return FStride; }
  // Builds the BMP file image and loads it into the target now (the destructor then does nothing). Lets a
  // caller see a failure of the load, which a destructor must swallow.
  void Flush();

private:
  void CreateDIB();
  void FreeDIB() noexcept;

  // The whole bitmap file image in one block: the 14-byte file header, the information block (header and
  // colour table) and the pixel rows, so that the target loads it without another copy.
  std::vector<std::uint8_t> FFileImage;
  std::uint8_t* FInfoBlock = nullptr;  // inside FFileImage
  std::uint8_t* FPixelBits = nullptr;  // inside FFileImage
  bool FHasDIB = false;
  int FInfoSize = 0;
  std::int64_t FPixelBitsSize = 0;
  std::int64_t FStride = 0;
  int FPixelHeight = 0;
  int FPixelWidth = 0;
  TPalette FSourcePalette;
};
