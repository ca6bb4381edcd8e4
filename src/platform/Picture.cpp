/*
 * Holds one graphic for its owner and finds the class to create through a single process-wide list
 * of registrations. Loading looks up a factory by file extension, while copying looks one up by
 * class name. Both fill the new graphic first and only then hand it to Adopt, so an exception on
 * the way leaves the held graphic in place. Adopt also wires the graphic's events to the picture's
 * own and reports the change.
 */
#include "platform/Picture.h"

#include <algorithm>
#include <cctype>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"

namespace {

// Every registration, in the order made.
std::vector<TFileFormat>& Registry()
{
  // Built on the first call, so a registration made during static initialisation of another unit
  // finds the built-in entries already in front of its own.
  static std::vector<TFileFormat> registry = {
      {"BMP", "ビットマップ", "TBitmap", [] { return std::make_unique<TBitmap>(); }},
      {"JPG", "JPEG イメージ ファイル", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }},
      {"JPEG", "JPEG イメージ ファイル", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }},
  };
  return registry;
}

// Only ASCII letters change case, whatever the locale: a byte of a UTF-8 name never does.
std::string Upper(std::string text)
{
  for (char& c : text)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return text;
}

std::unique_ptr<TGraphic> NewGraphicLike(const TGraphic& graphic)
{
  // A plain bitmap can be copied even after its registrations are removed. The name check sends
  // derived classes on to the registry, so they aren't cut down to a TBitmap.
  if (dynamic_cast<const TBitmap*>(&graphic) != nullptr && graphic.ClassName() == "TBitmap")
    return std::make_unique<TBitmap>();
  for (const TFileFormat& format : Registry())
    if (format.ClassName == graphic.ClassName())
      return format.Create();
  return nullptr;
}

}  // namespace

std::string UpperExtension(const std::string& fileName)
{
  // Searching for both characters finds whichever comes last: "a.b/photo" stops at the slash and
  // gives an empty result, "a.b/photo.Jpeg" gives ".JPEG".
  const std::size_t cut = fileName.find_last_of("./");
  if (cut == std::string::npos || fileName[cut] != '.')
    return {};
  return Upper(fileName.substr(cut));
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic)
{
  // The previous graphic is destroyed here, so pointers and references from GetGraphic or Bitmap
  // end with it.
  FGraphic = std::move(graphic);
  if (FGraphic) {
    FGraphic->OnChange = [this](TObject* sender) { Changed(sender); };
    FGraphic->OnProgress = ForwardProgress();
  }
  Changed(this);
}

TProgressEvent TPicture::ForwardProgress()
{
  // OnProgress is read at each call, so a handler set after loading still gets reports. The sender
  // stays the graphic, whereas Changed passes the picture.
  return [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect& r,
                const std::string& msg) {
    if (OnProgress)
      OnProgress(sender, stage, percent, redraw, r, msg);
  };
}

void TPicture::Changed(TObject*)
{
  if (OnChange)
    OnChange(this);
}

void TPicture::SetGraphic(TGraphic* graphic)
{
  if (graphic == nullptr) {
    Adopt(nullptr);
    return;
  }
  // The source may be the held graphic itself, so it must stay alive until the copy is filled.
  std::unique_ptr<TGraphic> copy = NewGraphicLike(*graphic);
  if (!copy)
    throw EInvalidGraphic(Format(PlatformText::SUnknownExtension, {graphic->ClassName()}));
  copy->Assign(graphic);
  Adopt(std::move(copy));
}

TBitmap& TPicture::Bitmap()
{
  auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get());
  if (bitmap == nullptr) {
    // This fires OnChange before the caller receives the new bitmap.
    Adopt(std::make_unique<TBitmap>());
    bitmap = static_cast<TBitmap*>(FGraphic.get());
  }
  return *bitmap;
}

int TPicture::GetWidth() const
{
  return FGraphic ? FGraphic->GetWidth() : 0;
}
int TPicture::GetHeight() const
{
  return FGraphic ? FGraphic->GetHeight() : 0;
}

void TPicture::LoadFromFile(const std::string& fileName)
{
  const std::string ext = UpperExtension(fileName);
  const TFileFormat* format = FindFileFormat(ext);
  if (format == nullptr)
    throw EInvalidGraphic(Format(PlatformText::SUnknownExtension, {ext.empty() ? ext : ext.substr(1)}));
  std::unique_ptr<TGraphic> graphic = format->Create();
  graphic->OnProgress = ForwardProgress();  // the load itself reports too
  graphic->LoadFromFile(fileName);
  Adopt(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName)
{
  // The held graphic's class decides the format; the extension isn't consulted here. An empty
  // picture writes no file.
  if (FGraphic)
    FGraphic->SaveToFile(fileName);
}

void TPicture::Assign(TPersistent* source)
{
  if (source == nullptr) {
    SetGraphic(nullptr);
  } else if (auto* picture = dynamic_cast<TPicture*>(source)) {
    SetGraphic(picture->GetGraphic());
  } else if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    SetGraphic(graphic);
  } else {
    TPersistent::Assign(source);
  }
}

void TPicture::AssignTo(TPersistent* dest)
{
  if (FGraphic && dynamic_cast<TGraphic*>(dest) != nullptr) {
    dest->Assign(FGraphic.get());
    return;
  }
  TPersistent::AssignTo(dest);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& className, TGraphicFactory create)
{
  std::string ext = Upper(extension);
  if (!ext.empty() && ext[0] == '.')
    ext.erase(0, 1);
  Registry().push_back(TFileFormat{ext, description, className, std::move(create)});
}

void TPicture::RegisterClipboardFormat(unsigned format, const std::string& className, TGraphicFactory create)
{
  // The empty extension hides this entry from FindFileFormat and FileFormats, but NewGraphicLike
  // still finds it by class name.
  Registry().push_back(TFileFormat{"", "", className, std::move(create), format});
}

void TPicture::UnregisterGraphicClass(const std::string& className)
{
  // Removes built-in entries too; an earlier registration of the same extension by another class
  // then takes effect again.
  std::erase_if(Registry(), [&](const TFileFormat& f) { return f.ClassName == className; });
}

const TFileFormat* TPicture::FindFileFormat(const std::string& extension)
{
  std::string ext = Upper(extension);
  if (!ext.empty() && ext[0] == '.')
    ext.erase(0, 1);
  // Without this check an empty extension would match a clipboard registration.
  if (ext.empty())
    return nullptr;
  const std::vector<TFileFormat>& formats = Registry();
  // Searched from the newest back, so a later "JPG" hides the built-in one. The returned pointer
  // refers into the registry and may dangle after the next registration or removal.
  for (auto format = formats.rbegin(); format != formats.rend(); ++format)
    if (format->Extension == ext)
      return &*format;
  return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
  std::vector<TFileFormat> formats;
  for (const TFileFormat& format : Registry())
    if (!format.Extension.empty())
      formats.push_back(format);
  return formats;
}
