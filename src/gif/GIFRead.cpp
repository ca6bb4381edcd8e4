// The parser: walks a stream block by block and builds the object tree. Faults that a GIF viewer can live
// with are warnings (OnWarning) and reading goes on; the others end the load with GIFException.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "gif/GIFRead.h"

#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"
#include "platform/Exceptions.h"

namespace {

// Reads bytes until one is not 0; false at the end of the stream.
bool SkipZeroBytes(TStream& stream, std::uint8_t& b)
{
  do {
    if (stream.Read(&b, 1) != 1)
      return false;
  } while (b == 0);
  return true;
}

bool IsSignature(const std::uint8_t* bytes)
{
  return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' && std::toupper(bytes[2]) == 'F';
}

// Reads another stream through a buffer of 64 KiB. The parser reads a few bytes at a time and steps back
// a byte now and then; on a file each of those would be a call into the system.
class TReadBuffer : public TStream {
public:
  explicit TReadBuffer(TStream& source) : FSource(source), FSize(source.GetSize()), FPosition(source.GetPosition())
  {
  }
  std::string ClassName() const override { return "TReadBuffer"; }

  std::int64_t Read(void* buffer, std::int64_t count) override
  {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      if (FPosition < FStart || FPosition >= FStart + FLength) {
        if (FPosition >= FSize)
          break;
        FSource.SetPosition(FPosition);
        FStart = FPosition;
        FLength = FSource.Read(FBuffer.data(), std::int64_t(FBuffer.size()));
        if (FLength <= 0) {
          FLength = 0;
          break;
        }
      }
      const std::int64_t n = std::min(count - done, FStart + FLength - FPosition);
      std::memcpy(out + done, FBuffer.data() + (FPosition - FStart), std::size_t(n));
      done += n;
      FPosition += n;
    }
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(PlatformText::SWriteError); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
  {
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
    FPosition = std::max<std::int64_t>(base + offset, 0);
    return FPosition;
  }
  std::int64_t GetSize() override { return FSize; }

private:
  TStream& FSource;  // not owned
  std::int64_t FSize;
  std::int64_t FPosition;
  std::int64_t FStart = 0;   // position of the buffer's first byte
  std::int64_t FLength = 0;  // valid bytes in the buffer
  std::vector<std::uint8_t> FBuffer = std::vector<std::uint8_t>(std::size_t(1) << 16);
};

}  // namespace

void TGIFImage::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  TReadBuffer stream(file);
  LoadFromStream(stream);
}

void TGIFImage::ReserveLoadPixels(std::int64_t pixels)
{
  // A frame read on its own, outside a load of the whole file, is bound by the picture limit only.
  if (FLoadPixels < 0)
    return;
  if (FLoadPixels + pixels > GIFMaximumLoadPixels) {
    // Nothing of a file refused for its size is kept.
    FImages->Clear();
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  }
  FLoadPixels += pixels;
}

void TGIFImage::LoadFromStream(TStream& stream)
{
  TGIFProgress progress(this, this, GIFText::sProgressLoading, TGIFProgress::erAlways);
  Clear();
  FLoadPixels = 0;
  const std::int64_t start = stream.GetPosition();
  try {
    FHeader->LoadFromStream(stream);
    FImages->LoadFromStream(stream, this);
    FixHeaderWidthHeight();
    TGIFTrailer trailer(this);
    trailer.LoadFromStream(stream);
    // A file without a single picture is not a picture (as a PNG file without image data is not): it is
    // refused here rather than opened as an empty image that fails later.
    bool hasImage = false;
    for (int i = 0; i < FImages->GetCount() && !hasImage; ++i)
      hasImage = !FImages->GetImage(i)->GetEmpty();
    if (!hasImage) {
      FImages->Clear();
      RaiseGIFError(GIFText::sNoImage);
    }
  } catch (...) {
    FLoadPixels = -1;
    stream.SetPosition(start);
    throw;
  }
  FLoadPixels = -1;
  progress.Finish(true);
}

void TGIFHeader::LoadFromStream(TStream& stream)
{
  const std::int64_t start = stream.GetPosition();
  std::uint8_t signature[6];
  ReadCheck(stream, signature, 6);
  if (!IsSignature(signature)) {
    // A file may carry exactly 4 bytes of anything in front of its signature: tolerated because such a prefix
    // cannot be taken for a GIF header, so reading on after it opens no wrong file.
    stream.SetPosition(start + 4);
    ReadCheck(stream, signature, 6);
    if (!IsSignature(signature))
      RaiseGIFError(GIFText::sBadSignature);
  }
  // The version text is not examined: any version reads, since every block says its own kind and length,
  // and what this reader does not know is skipped or kept as it is.
  std::uint8_t descriptor[TScreenDescriptor::kSize];
  ReadCheck(stream, descriptor, sizeof(descriptor));
  LoadRecord(FScreenDescriptor, descriptor);
  if ((FScreenDescriptor.PackedFields & 0x80) != 0)
    FColorMap->LoadFromStream(stream, 2 << (FScreenDescriptor.PackedFields & 7));
  else
    FColorMap->Clear();
}

void TGIFImageList::LoadFromStream(TStream& stream, TObject* parent)
{
  auto* image = static_cast<TGIFImage*>(parent);
  std::uint8_t b = 0;
  if (!SkipZeroBytes(stream, b))
    return;
  while (b != bsTrailer) {
    stream.Seek(-1, soCurrent);
    if (b != bsExtensionIntroducer && b != bsImageDescriptor) {
      Warning(gsWarning, GIFText::sBadBlock);
      return;
    }
    auto frame = std::make_unique<TGIFSubImage>(image);
    frame->LoadFromStream(stream);
    Add(std::move(frame));
    const std::int64_t size = stream.GetSize();
    const int percent = size > 0 ? int(stream.GetPosition() * 100 / size) : 0;
    image->Progress(image, psRunning, std::uint8_t(percent), GIFImageRenderOnLoad, TRect{},
                    GIFText::sProgressLoading);
    if (!SkipZeroBytes(stream, b))
      return;
  }
  stream.Seek(-1, soCurrent);
}

void TGIFSubImage::LoadFromStream(TStream& stream)
{
  Clear();
  FExtensions->LoadFromStream(stream, this);
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1)
    return;
  stream.Seek(-1, soCurrent);
  if (b == bsTrailer || b == 0)
    return;
  // The separator byte is not checked: whatever stands here starts an image descriptor.
  std::uint8_t descriptor[TImageDescriptor::kSize];
  ReadCheck(stream, descriptor, sizeof(descriptor));
  LoadRecord(FDescriptor, descriptor);
  if ((FDescriptor.Width == 0 || FDescriptor.Height == 0) && FImage != nullptr) {
    FDescriptor.Height = std::uint16_t(FImage->GetHeight());
    FDescriptor.Width = std::uint16_t(FImage->GetWidth());
    Warning(gsWarning, GIFText::sScreenSizeExceeded);
  }
  // Refused before anything is allocated for it, alone and together with the frames read before it.
  CheckPictureSize(FDescriptor.Width, FDescriptor.Height, 8);
  if (FImage != nullptr)
    FImage->ReserveLoadPixels(std::int64_t(FDescriptor.Width) * FDescriptor.Height);
  if ((FDescriptor.PackedFields & 0x80) != 0)
    FLocalColorMap->LoadFromStream(stream, 2 << (FDescriptor.PackedFields & 7));
  Decompress(stream);
  if (GIFImageRenderOnLoad)
    GetBitmap();
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TObject* parent)
{
  auto* frame = static_cast<TGIFSubImage*>(parent);
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1)
    return;
  while (b != bsImageDescriptor && b != bsTrailer) {
    if (b != bsExtensionIntroducer) {
      Warning(gsWarning, GIFText::sBadExtensionLabel);
      break;
    }
    TGIFExtensionClass extensionClass = TGIFExtension::FindExtension(stream);
    if (extensionClass == nullptr || extensionClass->Create == nullptr)
      RaiseGIFError(GIFText::sUnknownExtension);
    stream.Seek(-1, soCurrent);
    std::unique_ptr<TGIFExtension> extension = extensionClass->Create(frame);
    extension->LoadFromStream(stream);
    Add(std::move(extension));
    if (stream.Read(&b, 1) != 1)
      return;
  }
  stream.Seek(-1, soCurrent);
}

void TGIFTrailer::LoadFromStream(TStream& stream)
{
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) == 1 && b != bsTrailer)
    Warning(gsWarning, GIFText::sBadTrailer);
}

// --- stream helpers ------------------------------------------------------------------------------

void ReadCheck(TStream& stream, void* buffer, std::int64_t n)
{
  if (stream.Read(buffer, n) < n)
    RaiseGIFError(GIFText::sOutOfData);
}

std::uint8_t ReadByte(TStream& stream)
{
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1)
    return 0;
  return b;
}

void ReadStrings(TStream& stream, std::vector<std::string>& list)
{
  list.clear();
  std::uint8_t size = 0;
  if (stream.Read(&size, 1) != 1)
    return;
  char buffer[256];
  while (size != 0) {
    ReadCheck(stream, buffer, size);
    list.emplace_back(buffer, ::strnlen(buffer, size));
    if (stream.Read(&size, 1) != 1)
      break;
  }
}
