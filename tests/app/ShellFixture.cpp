/*
 * Gives the shell tests scratch folders and single-colour picture files, and reads results back.
 * Filled draws a bitmap in memory; WriteBmp and WriteJpeg save it and return the path, so a call
 * can sit inside a load. Text is read and written in binary, which keeps picture bytes unchanged.
 */
#include "ShellFixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Jpeg.h"

TTempFolder::TTempFolder()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "duomira-app-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder()
{
  std::error_code ec;
  // A test may leave the folder without write permission, and remove_all could not empty it then.
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

std::unique_ptr<TBitmap> Filled(int width, int height, TColor colour, TPixelFormat format)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, format);
  bitmap->Canvas().SetPixel(0, 0, colour);
  // Whole-byte pixels: the stored bytes of the first pixel repeated (the canvas picked them).
  const int bytes = bitmap->GetBitsPerPixel() / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Below 8 bits per pixel several pixels share a byte, so each one goes through the canvas.
      if (bytes == 0)
        bitmap->Canvas().SetPixel(x, y, colour);
      else if (x > 0 || y > 0)
        std::memcpy(bitmap->ScanLine(y) + x * bytes, bitmap->ScanLine(0), std::size_t(bytes));
    }
  return bitmap;
}

std::string WriteBmp(const std::string& path, int width, int height, TColor colour, TPixelFormat format)
{
  Filled(width, height, colour, format)->SaveToFile(path);
  return path;
}

std::string WriteJpeg(const std::string& path, int width, int height, TColor colour)
{
  TJPEGImage jpeg;
  jpeg.Assign(Filled(width, height, colour).get());
  jpeg.SetCompressionQuality(100);
  jpeg.SaveToFile(path);
  return path;
}

std::string WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TColor PixelOf(TImage& image, int x, int y)
{
  return image.Picture().Bitmap().Canvas().GetPixel(x, y);
}
