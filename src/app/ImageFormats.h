#pragma once
// The file formats the program opens and saves, one row each, in the order of the save dialog's entries
// (row 0 is filter index 1): the extensions that open a file as the format, the save dialog's entry, the
// extension a save appends, and the format's open, describe and save. The open dialog's filter lists every
// extension of every row, in this order. A new format is its codec module plus one row in ImageFormats.cpp.

#include <span>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/ImageFiles.h"

struct TImageFormat {
  const char* Name = "";  // as the companion's info names it
  // Upper-cased with the dot, as opening compares them; a save expects the first one.
  const char* Extensions[2] = {};
  const char* SaveFilterName = "";  // the save dialog's entry
  const char* SaveAppended = "";    // appended by a save when the name does not end in the first extension
  // Decodes the file into image.Bitmap, Width and Height (and Warning). Only the reading step is guarded: its
  // error gives ooReadFailed with image.Cause; an error while a bitmap takes the decoded picture passes on.
  TOpenOutcome (*Open)(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress) = nullptr;
  // Fills the summary's size, bitmap format and the format's own details; raises what reading raises.
  void (*Describe)(const std::string& fileName, TSourceSummary& summary) = nullptr;
  // Writes the picture's bitmap to exactly fileName.
  void (*Save)(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress) = nullptr;
};

// The rows, in the save dialog's order.
extern const std::span<const TImageFormat> kImageFormats;

// The row of a save dialog entry (filter index 1 to the number of rows), or nullptr.
inline const TImageFormat* SaveFormat(int filterIndex)
{
  if (filterIndex < 1 || filterIndex > int(kImageFormats.size()))
    return nullptr;
  return &kImageFormats[std::size_t(filterIndex) - 1];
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
