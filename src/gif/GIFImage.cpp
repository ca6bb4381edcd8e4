// TGIFImage: its frames, its header's properties seen through it, and its settings; the unit's start, which
// registers the image class.

#include "gif/GIFImage.h"

#include <algorithm>
#include <cstring>

#include "platform/Picture.h"

// ---------------------------------------------------------------------------------------------------------
// TGIFImage

TGIFImage::TGIFImage() : FImages(std::make_unique<TGIFImageList>(this)), FHeader(std::make_unique<TGIFHeader>(this))
{
  // Clear, reached through NewImage, uses both the frame list and the header, so the initialiser
  // list must have made them before this body runs.
  NewImage();
}

TGIFImage::~TGIFImage()
{
  // Frames and header go while the image is still whole: their colour maps report changes to it.
  FBitmap.reset();
  FImages->Clear();
  FHeader->Clear();
}

// Empties the picture but keeps its settings: draw options, reduction, speed and event handlers
// stay as they were. The header's sides are set directly, as no frame is left to check them
// against.
void TGIFImage::Clear()
{
  PaintStop();
  FreeBitmap();
  FImages->Clear();
  FHeader->GetColorMap().Clear();
  FHeader->SetWidth(0);
  FHeader->SetHeight(0);
  FHeader->Prepare();
  SetPalette(TPalette());
}

void TGIFImage::NewImage()
{
  Clear();
}

int TGIFImage::GetWidth() const
{
  return FHeader->GetWidth();
}

int TGIFImage::GetHeight() const
{
  return FHeader->GetHeight();
}

void TGIFImage::SetWidth(int value)
{
  // Every frame is checked before anything changes, so a refused width leaves the image as it was.
  // A frame at left 10 and 20 wide refuses 29 and accepts 30.
  for (int i = 0; i < FImages->GetCount(); ++i) {
    const TGIFSubImage* frame = FImages->GetImage(i);
    if (frame->GetLeft() + frame->GetWidth() > value)
      RaiseGIFError(GIFText::sBadWidth);
  }
  if (value != GetWidth()) {
    FHeader->SetWidth(value);
    FreeBitmap();
    Changed(this);
  }
}

void TGIFImage::SetHeight(int value)
{
  for (int i = 0; i < FImages->GetCount(); ++i) {
    const TGIFSubImage* frame = FImages->GetImage(i);
    if (frame->GetTop() + frame->GetHeight() > value)
      RaiseGIFError(GIFText::sBadHeight);
  }
  if (value != GetHeight()) {
    FHeader->SetHeight(value);
    FreeBitmap();
    Changed(this);
  }
}

// The highest version among the frames, found by comparing enum values, so TGIFVersion's order
// matters. Without frames the result is gvUnknown.
TGIFVersion TGIFImage::GetVersion() const
{
  TGIFVersion result = gvUnknown;
  for (int i = 0; i < FImages->GetCount(); ++i) {
    const TGIFVersion v = FImages->GetImage(i)->GetVersion();
    if (v > result)
      result = v;
    if (v == gv89a)
      break;
  }
  return result;
}

int TGIFImage::GetColorResolution() const
{
  int result = FHeader->GetColorResolution();
  for (int i = 0; i < FImages->GetCount(); ++i)
    result = std::max(result, FImages->GetImage(i)->GetColorResolution());
  return result;
}

int TGIFImage::GetBitsPerPixel() const
{
  int result = FHeader->GetBitsPerPixel();
  for (int i = 0; i < FImages->GetCount(); ++i)
    result = std::max(result, FImages->GetImage(i)->GetBitsPerPixel());
  return result;
}

std::uint8_t TGIFImage::GetBackgroundColorIndex() const
{
  return FHeader->GetBackgroundColorIndex();
}

void TGIFImage::SetBackgroundColorIndex(int index)
{
  FHeader->SetBackgroundColorIndex(index);
}

TColor TGIFImage::GetBackgroundColor() const
{
  return FHeader->GetBackgroundColor();
}

void TGIFImage::SetBackgroundColor(TColor colour)
{
  FHeader->SetBackgroundColor(colour);
}

std::uint8_t TGIFImage::GetAspectRatio() const
{
  return FHeader->GetAspectRatio();
}

void TGIFImage::SetAspectRatio(std::uint8_t value)
{
  FHeader->SetAspectRatio(value);
}

bool TGIFImage::GetIsTransparent() const
{
  for (int i = 0; i < FImages->GetCount(); ++i) {
    // A frame may have no control extension; one frame with its transparent flag set is enough for
    // the whole image.
    const TGIFGraphicControlExtension* gce = FImages->GetImage(i)->GetGraphicControlExtension();
    if (gce != nullptr && gce->GetTransparent())
      return true;
  }
  return false;
}

TGIFColorMap& TGIFImage::GetColorMap() const
{
  return FHeader->GetColorMap();
}

bool TGIFImage::GetDoDither() const
{
  // goDither alone turns dithering on. With goAutoDither also set, DoAutoDither decides, and as
  // InitializeGIFUnit leaves that false, the two options together mean no dithering.
  return FDrawOptions.Contains(goDither) && (!FDrawOptions.Contains(goAutoDither) || DoAutoDither);
}

void TGIFImage::SetDrawOptions(TGIFDrawOptions value)
{
  if (value == FDrawOptions)
    return;
  StopDraw();
  FDrawOptions = value;
  // Any change of options therefore drops the cached bitmaps and palettes, and may move a single
  // frame's colours into the header. Setting the same options again returns above and does none of
  // this.
  Pack();
  Changed(this);
}

void TGIFImage::SetAnimate(bool value)
{
  // Works on a copy, since SetDrawOptions compares the new set with FDrawOptions and ignores an
  // equal one.
  TGIFDrawOptions options = FDrawOptions;
  if (value)
    options.Include(goAnimate);
  else
    options.Exclude(goAnimate);
  SetDrawOptions(options);
}

void TGIFImage::SetForceFrame(int value)
{
  FForceFrame = value;
  Changed(this);
}

void TGIFImage::SetAnimationSpeed(int value)
{
  // Out-of-range speeds are pulled to the nearest end, so 1500 becomes 1000 and -5 becomes 0,
  // unlike SetReductionBits, which raises.
  FAnimationSpeed = std::clamp(value, 0, 1000);
}

void TGIFImage::SetReductionBits(int value)
{
  if (value < 3 || value > 8)
    RaiseGIFError(GIFText::sInvalidBitSize);
  FReductionBits = value;
}

int TGIFImage::Add(TPersistent* source)
{
  // The raw pointer is wrapped at once, so the frame must be on the heap and have no other owner.
  if (auto* frame = dynamic_cast<TGIFSubImage*>(source))
    return Add(std::unique_ptr<TGIFSubImage>(frame));
  if (dynamic_cast<TGraphic*>(source) != nullptr) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    // The frame's Assign converts the graphic through a bitmap, so even a whole TGIFImage comes in
    // as one frame. If it raises, the new frame is freed and the list is untouched.
    frame->Assign(source);
    return Add(std::move(frame));
  }
  RaiseGIFError(GIFText::sUnsupportedClass);
}

int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame)
{
  const int index = FImages->Add(std::move(frame));
  FreeBitmap();
  Changed(this);
  return index;
}

void TGIFImage::Pack()
{
  FreeBitmap();
  SetPalette(TPalette());
  for (int i = 0; i < FImages->GetCount(); ++i) {
    TGIFSubImage* frame = FImages->GetImage(i);
    frame->FreeBitmap();
    frame->SetPalette(TPalette());
  }
  // A lone frame's table can become the global one without touching its pixels, because the
  // indices keep their meaning. With two or more frames, separate tables could give one index
  // different colours, so they stay local.
  if (FHeader->GetColorMap().GetCount() == 0 && FImages->GetCount() == 1) {
    TGIFSubImage* frame = FImages->GetImage(0);
    FHeader->GetColorMap().Assign(&frame->GetColorMap());
    // Only after the copy: the emptied local table leaves the header's as the only one holding the
    // colours.
    frame->GetColorMap().Clear();
  }
}

void TGIFImage::FixHeaderWidthHeight()
{
  // The screen only grows. A frame at left 100 and 50 wide turns a width of 120 into 150, while a
  // width of 200 stays.
  for (int i = 0; i < FImages->GetCount(); ++i) {
    const TGIFSubImage* frame = FImages->GetImage(i);
    const int right = frame->GetLeft() + frame->GetWidth();
    const int bottom = frame->GetTop() + frame->GetHeight();
    // The screen descriptor holds 16-bit values: a frame reaching past 65535 makes the screen 65535, not
    // the low 16 bits of its edge (which would leave the screen smaller than before).
    if (right > FHeader->GetWidth())
      FHeader->SetWidth(std::min(right, 65535));
    if (bottom > FHeader->GetHeight())
      FHeader->SetHeight(std::min(bottom, 65535));
  }
}

void TGIFImage::Warning(TObject* sender, TGIFSeverity severity, const std::string& message)
{
  // With no handler set the warning is dropped and the caller carries on.
  if (OnWarning)
    OnWarning(sender, severity, message);
}

void TGIFImage::ReserveLoadMemory(std::int64_t bytes)
{
  // A frame read on its own, outside a load of the whole file, is bound by the picture limit only.
  if (FLoadBytes < 0)
    return;
  // Tested before adding, so a refused frame is never counted; a total exactly at the limit
  // passes.
  if (FLoadBytes + bytes > GIFMaximumLoadBytes) {
    // Nothing of a file refused for its size is kept.
    FImages->Clear();
    throw EInvalidGraphic(PlatformText::SImageTooLarge);
  }
  FLoadBytes += bytes;
}

// ---------------------------------------------------------------------------------------------------------
// The image seen from its parts

TGIFImage* TGIFItem::GetImage() const
{
  // The cast is unchecked, so FImage must point to a TGIFImage or be null. Null stays null, which
  // ImportBitmap relies on to fall back to the unit's defaults.
  return static_cast<TGIFImage*>(FImage);
}

TGIFImage* TGIFList::GetImage() const
{
  return static_cast<TGIFImage*>(FImage);
}

// ---------------------------------------------------------------------------------------------------------
// Unit start and end

namespace {
// The id the clipboard format "GIF Image" gets; the program never uses the clipboard.
constexpr unsigned kClipboardFormatGIF = 0xC000 + 0x47;
}  // namespace

void InitializeGIFUnit()
{
  auto create = []() -> std::unique_ptr<TGraphic> { return std::make_unique<TGIFImage>(); };
  TPicture::RegisterFileFormat("GIF", GIFText::sGIFImageFile, "TGIFImage", create);
  // Must be set before the registration below, which passes it on as the format's id.
  CF_GIF = kClipboardFormatGIF;
  TPicture::RegisterClipboardFormat(CF_GIF, "TGIFImage", create);
  // There is no screen to ask: the program never draws on a palette device.
  PaletteDevice = false;
  DoAutoDither = PaletteDevice;
  ExtensionRegistry();
  AppExtensionRegistry();
}

void FinalizeGIFUnit()
{
  // Found by class name, which must match the one given at registration.
  TPicture::UnregisterGraphicClass("TGIFImage");
}

void Register()
{
  // Reaches only images made afterwards, as each copies the defaults into its own options when
  // constructed.
  GIFImageDefaultDrawOptions.Exclude(goLoop);
}
