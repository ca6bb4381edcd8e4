#pragma once
// The file formats the program opens, one row each, in the order of the open dialog's patterns and the save
// dialog's entries: what the program does with a file of the format. Every row opens and describes; a row
// with Save also saves and is an entry of the save dialog. Which extensions a format has is registered once,
// with the picture holder, by the format's graphic class (the platform's own classes from the start, the
// codec units when InitializeCodecUnits starts them); a row names its class. A new format is its codec
// module with its unit's start there, plus one row in ImageFormats.cpp.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppTexts.h"
#include "app/ImageFiles.h"

struct TImageFormat {
  const char* Name = "";       // as the companion's info names it
  const char* ClassName = "";  // the graphic class registered with the picture holder for its extensions
  // Decodes the file into image.Bitmap, Width and Height (and Warning). Only the reading step is guarded: its
  // error gives ooReadFailed with image.Cause; an error while a bitmap takes the decoded picture passes on.
  TOpenOutcome (*Open)(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress) = nullptr;
  // Fills the summary's size, bitmap format and palette and the format's own details; raises what reading
  // raises.
  void (*Describe)(const std::string& fileName, TSourceSummary& summary) = nullptr;
  // Writes the picture's bitmap to exactly fileName; nullptr for a format the program only opens.
  void (*Save)(TPicture& picture, const std::string& fileName, const TProgressEvent& onProgress) = nullptr;
  const char* SaveFilterName = "";  // the save dialog's entry, for a row with Save
};

// The rows, in the dialogs' order.
extern const std::span<const TImageFormat> kImageFormats;

// The rows that save, in the save dialog's order: entry (filter index) n is the nth of them.
std::vector<const TImageFormat*> SavingFormats();
// The save dialog's entries, in order: "BMPファイル (*.bmp)", ...
std::vector<const char*> SaveFilterNames();
// The row of a save dialog entry (filter index 1 to the number of saving rows), or nullptr.
const TImageFormat* SaveFormat(int filterIndex);

// The extensions registered for a row's class, upper-cased with the dot (".JPG", ".JPEG"), in the order of
// their registration: a save expects the first one.
std::vector<std::string> FormatExtensions(const TImageFormat& format);
// The extension a save in the format expects, and appends when a name does not end in it: the first one,
// lower-cased (".bmp", ".jpg", ".png", ".gif").
std::string SaveExtension(const TImageFormat& format);
// Every extension of every row, lower-cased, in the table's order: ".bmp", ".jpg", ".jpeg", ".png", ".gif".
std::vector<std::string> ImageExtensions();
// The open dialog's one filter: "画像ファイル (*.bmp *.jpg *.jpeg *.png *.gif)".
std::string OpenFilterName();

// A noun for a count: singular for one ("entry", "frame"), plural otherwise ("entries", "frames").
std::string Noun(std::int64_t count, std::string_view item);
// A count and what it counts: "1 frame", "4 frames", "1 palette entry".
std::string Counted(std::int64_t count, std::string_view item);
