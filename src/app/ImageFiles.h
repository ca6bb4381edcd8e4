#pragma once
// Opening source images and writing the result, shared by the windows and duomira-cli: the file type
// follows the name's extension when opening and the save dialog's entry when saving.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"

class TPicture;
struct TImageFormat;  // app/ImageFormats.h

// The format a source file is opened as: the row of the graphic class registered for its extension (".BMP",
// ".JPG", ".JPEG", ".PNG", ".GIF", any letter case); nullptr for anything else.
const TImageFormat* SourceFormat(const std::string& fileName);

enum class TOpenOutcome : std::uint8_t { ooOpened, ooFolder, ooUnsupported, ooReadFailed };
using enum TOpenOutcome;

struct TOpenedImage {
  std::unique_ptr<TBitmap> Bitmap;
  int Width = 0;
  int Height = 0;
  const TImageFormat* FileFormat = nullptr;  // the row it was opened as; nullptr when unsupported
  std::string Cause;  // the reading error's own message (and its cause) when Outcome is ooReadFailed
  // The file itself could not be opened for reading (missing, not allowed, not a regular file); Cause then
  // holds the system's reason ("No such file or directory") instead of the reading error.
  bool NotOpened = false;
  // Faults the decoder stepped over, each once, in the order met: JPEG data that ends early (the rest grey),
  // GIF data cut short.
  std::vector<std::string> Warnings;
};

// Decodes a source image into a bitmap. Only the reading of the file is guarded: its error gives
// ooReadFailed with the cause; an error while the bitmap takes the decoded picture passes on. onProgress
// receives the progress events of the decoder, for the formats that send them.
TOpenOutcome OpenSourceImage(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress = {});

// What a description shows of a file, about a screenful: a line at most kInfoColumns wide, and of a list
// (text chunks, frames) the first kInfoListed items, the rest counted.
inline constexpr int kInfoColumns = 160;
inline constexpr int kInfoListed = 8;

// What a format's headers tell beyond the common fields, in the words the companion's info prints: words that
// follow the common ones on the file's line, then lines below it, the items of a long list as lines up to
// kInfoListed and the rest counted. Text read from the file stands as it is, cut to what a line can show:
// whoever prints it escapes it.
struct TFormatDetails {
  std::string Words;               // ", greyscale, baseline"
  std::vector<std::string> Lines;  // "colour type 3, bit depth 8, not interlaced, 2 palette entries", ...
  std::int64_t More = 0;           // the items of the list that are not among the lines
  std::string MoreItem;            // what one of them is: "text chunk", "frame"
};

// What opening a source file gives, as far as its header tells: the size and the format and palette of
// the bitmap an open makes, plus the format's own header details.
struct TSourceSummary {
  const TImageFormat* FileFormat = nullptr;  // the row it was described as; nullptr when unsupported
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = pfDevice;
  int BitsPerPixel = 0;
  int PaletteCount = 0;
  TFormatDetails Details;
  std::string Cause;       // the reading error's own message when the outcome is ooReadFailed
  bool NotOpened = false;  // as in TOpenedImage
};

// Describes a source file with the outcomes of OpenSourceImage. BMP, JPEG and PNG files are described from
// their headers (and a PNG's other chunks), GIF files from their blocks, without decoding a pixel, so a huge
// declared picture costs nothing; damage inside their pixel data goes unnoticed here.
TOpenOutcome DescribeSourceImage(const std::string& fileName, TSourceSummary& summary);

// The name a save writes for a dialog entry: the entry's extension (".bmp", ".jpg", ".png", ".gif") is
// appended unless the name already ends in it, in any letter case. Empty for an unknown index.
std::string SaveFileName(const std::string& fileName, int filterIndex);
// The save dialog entry whose type a name's extension asks for (.bmp, .jpg/.jpeg, .png, .gif), or 0 (also for
// a format the program only opens).
int SaveEntryForName(const std::string& fileName);
// Writes the picture's bitmap to exactly fileName in the entry's format (JPEG at quality 100); an entry
// that is none raises EInvalidGraphic with "対応していないファイルです". The write
// never destroys an existing file: it replaces it only once the new file is complete. onProgress receives the
// progress events of the encoder, for the formats that send them.
void WriteResult(TPicture& picture, int filterIndex, const std::string& fileName,
                 const TProgressEvent& onProgress = {});

// Starts the codec units (the PNG and GIF classes register with the picture holder). Runs once.
void InitializeCodecUnits();
