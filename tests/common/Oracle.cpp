/*
 * Turns pictures decoded by Qt and the pixels of a TBitmap into the same row-by-row vector of
 * 32-bit words, so tests can compare them element by element. Decoding from a path and from bytes
 * differ only in the source given to the reader. A failed decode leaves Ok false, the size zero
 * and Error set.
 */
#include "Oracle.h"

#include <algorithm>
#include <filesystem>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "platform/Bitmap.h"

std::string TestDataPath(const std::string& relative)
{
  return std::string(DUOMIRA_TESTDATA) + "/" + relative;
}

std::vector<std::string> TestDataFiles(const std::string& relativeFolder, const std::string& extension)
{
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(TestDataPath(relativeFolder))) {
    if (!entry.is_regular_file())
      continue;
    // The extension includes its dot, as in ".png", and case matters.
    if (!extension.empty() && entry.path().extension() != extension)
      continue;
    files.push_back(entry.path().string());
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

TOraclePicture FromReader(QImageReader& reader)
{
  TOraclePicture picture;
  // Keeps pixels as stored, without applying orientation metadata.
  reader.setAutoTransform(false);
  QImage image;
  if (!reader.read(&image)) {
    picture.Error = reader.errorString().toStdString();
    return picture;
  }
  // ARGB32 is not premultiplied, so each word reads directly as 0xAARRGGBB.
  image = image.convertToFormat(QImage::Format_ARGB32);
  picture.Width = image.width();
  picture.Height = image.height();
  picture.Pixels.resize(std::size_t(picture.Width) * std::size_t(picture.Height));
  for (int y = 0; y < picture.Height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(row, row + picture.Width, picture.Pixels.begin() + std::ptrdiff_t(y) * picture.Width);
  }
  picture.Ok = true;
  return picture;
}

}  // namespace

TOraclePicture OracleDecode(const std::string& path)
{
  QImageReader reader(QString::fromStdString(path));
  return FromReader(reader);
}

TOraclePicture OracleDecodeBytes(const std::vector<std::uint8_t>& bytes, const char* format)
{
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  // QBuffer refers to data without copying it, so data must outlive the reading.
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  return FromReader(reader);
}

std::vector<std::uint32_t> BitmapPixels(TBitmap& bitmap)
{
  std::vector<std::uint32_t> pixels;
  pixels.reserve(std::size_t(bitmap.GetWidth()) * std::size_t(bitmap.GetHeight()));
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
      const TColor c = bitmap.Canvas().GetPixel(x, y);
      // Alpha is forced to opaque: pure red gives 0xFFFF0000.
      pixels.push_back(0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) |
                       GetBValue(c));
    }
  return pixels;
}
