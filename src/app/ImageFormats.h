#pragma once
// The file formats the program opens and saves, one row each, in the order of the save dialog's entries
// (row 0 is filter index 1): the extensions that open a file as the format, the save dialog's entry and the
// extension a save appends. The open dialog's filter lists every extension of every row, in this order.

#include <cstddef>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/ImageFiles.h"

struct TImageFormat {
  TImageFileType Type = ftUnknown;
  const char* Name = "";  // as the companion's info names it
  // Upper-cased with the dot, as opening compares them; a save expects the first one.
  const char* Extensions[2] = {};
  const char* SaveFilterName = "";  // the save dialog's entry
  const char* SaveAppended = "";    // appended by a save when the name does not end in the first extension
};

inline constexpr TImageFormat kImageFormats[] = {
    {ftBMP, "BMP", {".BMP"}, "BMPファイル (*.bmp)", ".bmp"},
    {ftJPEG, "JPEG", {".JPG", ".JPEG"}, "JPEGファイル (*.jpg)", ".jpg"},
    {ftPNG, "PNG", {".PNG"}, "PNGファイル (*.png)", ".png"},
    {ftGIF, "GIF", {".GIF"}, "GIFファイル (*.gif)", ".gif"},
};
// The save entries' numbers (which WriteResult dispatches on) are the rows' places.
static_assert(std::size(kImageFormats) == std::size_t(seGIF));
static_assert(kImageFormats[int(seBMP) - 1].Type == ftBMP && kImageFormats[int(seJPEG) - 1].Type == ftJPEG &&
              kImageFormats[int(sePNG) - 1].Type == ftPNG && kImageFormats[int(seGIF) - 1].Type == ftGIF);

// The row of a save dialog entry (filter index 1 to 4), or nullptr.
inline const TImageFormat* SaveFormat(int filterIndex)
{
  if (filterIndex < 1 || filterIndex > int(std::size(kImageFormats)))
    return nullptr;
  return &kImageFormats[filterIndex - 1];
}

// Every extension of every row, lower-cased, in the table's order: ".bmp", ".jpg", ".jpeg", ".png", ".gif".
inline std::vector<std::string> ImageExtensions()
{
  std::vector<std::string> extensions;
  for (const TImageFormat& format : kImageFormats)
    for (const char* extension : format.Extensions)
      if (extension != nullptr) {
        std::string lower = extension;
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        extensions.push_back(lower);
      }
  return extensions;
}

// The open dialog's one filter: "画像ファイル (*.bmp *.jpg *.jpeg *.png *.gif)".
inline std::string OpenFilterName()
{
  std::string patterns;
  for (const std::string& extension : ImageExtensions())
    patterns += (patterns.empty() ? "*" : " *") + extension;
  return std::string(AppText::SOpenFilterTitle) + " (" + patterns + ")";
}
