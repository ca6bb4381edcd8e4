#pragma once
// Test helpers: paths of the shared test files and an independent decoder (Qt's QImageReader) used as
// an oracle. Product code never decodes through Qt.

#include <cstdint>
#include <string>
#include <vector>

class TBitmap;

// Path of a file under ../shared/testdata/.
std::string TestDataPath(const std::string& relative);
// Every regular file of a folder under the test data, sorted by name.
std::vector<std::string> TestDataFiles(const std::string& relativeFolder, const std::string& extension = "");

struct TOraclePicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;  // 0xAARRGGBB, rows top to bottom
  bool Ok = false;
  std::string Error;
  std::uint32_t At(int x, int y) const { return Pixels[std::size_t(y) * std::size_t(Width) + std::size_t(x)]; }
};

// Decodes a file with Qt's reader (first frame for animations).
TOraclePicture OracleDecode(const std::string& path);
// Decodes bytes with Qt's reader; format is a hint such as "png", "gif", "bmp", "jpg".
TOraclePicture OracleDecodeBytes(const std::vector<std::uint8_t>& bytes, const char* format);

// The bitmap's pixels as 0xFFRRGGBB (through Canvas.Pixels), rows top to bottom.
std::vector<std::uint32_t> BitmapPixels(TBitmap& bitmap);
