#include "app/ImageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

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

// What both an open and a description do first: a folder is passed over, a name whose extension has no
// row is unsupported; otherwise format is the row and the outcome ooOpened.
TOpenOutcome FindSourceFormat(const std::string& fileName, const TImageFormat*& format)
{
  format = nullptr;
  if (IsFolder(fileName))
    return ooFolder;
  format = SourceFormat(fileName);
  return format == nullptr ? ooUnsupported : ooOpened;
}

// After a failed open: when the file cannot be opened for reading at all, the system's reason ("No such file or
// directory", "Permission denied") or the platform's text for a file that is no regular file; empty when it
// opens, so that its content was at fault.
std::string UnopenableReason(const std::string& fileName)
{
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::strerror(errno);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : Format(PlatformText::SNotRegularFile, {fileName});
}

// A failed open or description says why the file could not be opened, where that was the fault.
template <typename TResult>
TOpenOutcome WithOpenReason(TOpenOutcome outcome, const std::string& fileName, TResult& result)
{
  if (outcome == ooReadFailed)
    if (std::string reason = UnopenableReason(fileName); !reason.empty()) {
      result.Cause = std::move(reason);
      result.NotOpened = true;
    }
  return outcome;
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
  InitializeCodecUnits();
  const TFileFormat* registered = TPicture::FindFileFormat(UpperExtension(fileName));
  if (registered == nullptr)
    return nullptr;
  for (const TImageFormat& format : kImageFormats)
    if (registered->ClassName == format.ClassName)
      return &format;
  return nullptr;
}

TOpenOutcome OpenSourceImage(const std::string& fileName, TOpenedImage& image, const TProgressEvent& onProgress)
{
  image = TOpenedImage{};
  const TOpenOutcome found = FindSourceFormat(fileName, image.FileFormat);
  if (found != ooOpened)
    return found;
  return WithOpenReason(image.FileFormat->Open(fileName, image, onProgress), fileName, image);
}

TOpenOutcome DescribeSourceImage(const std::string& fileName, TSourceSummary& summary)
{
  summary = TSourceSummary{};
  const TOpenOutcome found = FindSourceFormat(fileName, summary.FileFormat);
  if (found != ooOpened)
    return found;
  try {
    summary.FileFormat->Describe(fileName, summary);
    summary.BitsPerPixel = BitsPerPixelOf(summary.Format);
    return ooOpened;
  } catch (const std::exception& e) {
    summary.Cause = MessageWithCause(e);
    return WithOpenReason(ooReadFailed, fileName, summary);
  }
}

std::string SaveFileName(const std::string& fileName, int filterIndex)
{
  const TImageFormat* format = SaveFormat(filterIndex);
  if (format == nullptr)
    return {};
  const std::string expected = SaveExtension(*format);
  return UpperExtension(fileName) == UpperExtension(expected) ? fileName : fileName + expected;
}

int SaveEntryForName(const std::string& fileName)
{
  const TImageFormat* format = SourceFormat(fileName);
  const std::vector<const TImageFormat*> saving = SavingFormats();
  const auto entry = std::find(saving.begin(), saving.end(), format);
  return format == nullptr || entry == saving.end() ? 0 : int(entry - saving.begin()) + 1;
}

void WriteResult(TPicture& picture, int filterIndex, const std::string& fileName, const TProgressEvent& onProgress)
{
  const TImageFormat* format = SaveFormat(filterIndex);
  // A filter index outside the dialog's entries, or a format that does not save: say so rather than write
  // nothing and look successful.
  if (format == nullptr || format->Save == nullptr)
    throw EInvalidGraphic(AppText::SUnsupportedFile);
  format->Save(picture, fileName, onProgress);
}
