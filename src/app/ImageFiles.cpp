#include "app/ImageFiles.h"

#include <sys/stat.h>

#include "app/AppTexts.h"
#include "app/ImageFormats.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "png/SyPNG.h"

namespace {

bool IsFolder(const std::string& fileName)
{
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void InitializeCodecUnits()
{
  static const bool started = [] {
    InitializeSyPNGUnit();
    InitializeGIFUnit();
    return true;
  }();
  (void)started;
}

const TImageFormat* SourceFormat(const std::string& fileName)
{
  const std::string ext = UpperExtension(fileName);
  for (const TImageFormat& format : kImageFormats)
    for (const char* extension : format.Extensions)
      if (extension != nullptr && ext == extension)
        return &format;
  return nullptr;
}

TOpenOutcome OpenSourceImage(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  image = TOpenedImage{};
  if (IsFolder(fileName))
    return ooFolder;
  image.FileFormat = SourceFormat(fileName);
  if (image.FileFormat == nullptr)
    return ooUnsupported;
  return image.FileFormat->Open(fileName, image, onProgress);
}

TOpenOutcome DescribeSourceImage(const std::string& fileName, TSourceSummary& summary)
{
  summary = TSourceSummary{};
  if (IsFolder(fileName))
    return ooFolder;
  summary.FileFormat = SourceFormat(fileName);
  if (summary.FileFormat == nullptr)
    return ooUnsupported;
  try {
    summary.FileFormat->Describe(fileName, summary);
    return ooOpened;
  } catch (const std::exception& e) {
    summary.Cause = MessageWithCause(e);
    return ooReadFailed;
  }
}

std::string SaveFileName(const std::string& fileName, int filterIndex)
{
  const TImageFormat* format = SaveFormat(filterIndex);
  if (format == nullptr)
    return {};
  return UpperExtension(fileName) == format->Extensions[0] ? fileName : fileName + format->SaveAppended;
}

int SaveEntryForName(const std::string& fileName)
{
  const TImageFormat* format = SourceFormat(fileName);
  return format == nullptr ? 0 : int(format - kImageFormats.data()) + 1;
}

void WriteResult(TPicture& picture, int filterIndex, const std::string& fileName, const TProgressEvent& onProgress)
{
  const TImageFormat* format = SaveFormat(filterIndex);
  // A filter index outside the dialog's entries: say so rather than write nothing and look successful.
  if (format == nullptr)
    throw EInvalidGraphic(AppText::SUnsupportedFile);
  format->Save(picture, fileName, onProgress);
}
