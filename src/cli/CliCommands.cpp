#include "cli/CliCommands.h"

#include <new>
#include <ostream>

#include "app/AppTexts.h"
#include "app/Composite.h"
#include "app/EffectCommands.h"
#include "app/ImageFiles.h"
#include "app/ImageFormats.h"
#include "effects/TurboImage.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "png/SyPNG.h"

namespace {

constexpr const char* kUsage =
    "usage: duomira-cli convert INPUT OUTPUT\n"
    "       duomira-cli composite FIRST SECOND OUTPUT [--effect E]...\n"
    "       duomira-cli info FILE...\n"
    "OUTPUT's extension (.bmp, .jpg, .jpeg, .png, .gif) decides the type written.\n"
    "Effects, applied in order: mosaic2, mosaic4, sepia, mono, blur, mirror, negative.\n";

// A failure with the program's own message and its cause.
struct TCliError {
  std::string Message;
  std::string Cause;
};

struct TUsageError {
  std::string Text;
};

const char* TypeName(TImageFileType type)
{
  for (const TImageFormat& format : kImageFormats)
    if (format.Type == type)
      return format.Name;
  return "?";
}

const char* PixelFormatName(TPixelFormat format)
{
  static constexpr const char* names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                          "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return names[std::size_t(format)];
}

// Opens a source image as the windows do; anything but success is an error with its cause.
TOpenedImage Open(const std::string& fileName)
{
  TOpenedImage image;
  switch (OpenSourceImage(fileName, image)) {
  case ooOpened: return image;
  case ooFolder: throw TCliError{AppText::SOpenFailed, fileName + ": is a folder"};
  case ooUnsupported: throw TCliError{AppText::SUnsupportedFile, fileName};
  case ooReadFailed: throw TCliError{AppText::SOpenFailed, fileName + ": " + image.Cause};
  }
  return image;
}

int OutputEntry(const std::string& output)
{
  const int entry = SaveEntryForName(output);
  if (entry == 0)
    throw TUsageError{"OUTPUT must end in .bmp, .jpg, .jpeg, .png or .gif: " + output};
  return entry;
}

void Save(TPicture& picture, int entry, const std::string& output)
{
  try {
    WriteResult(picture, entry, output);
  } catch (const Exception& e) {
    throw TCliError{e.Message(), output};
  }
}

int Convert(const std::vector<std::string>& args)
{
  if (args.size() != 3)
    throw TUsageError{"convert takes INPUT and OUTPUT"};
  const int entry = OutputEntry(args[2]);
  TOpenedImage image = Open(args[1]);
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  Save(picture, entry, args[2]);
  return kExitSuccess;
}

int Composite(const std::vector<std::string>& args, std::ostream& err, bool terminal)
{
  std::vector<std::string> files;
  std::vector<void (*)(TTurboImage&)> effects;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--effect") {
      if (i + 1 >= args.size())
        throw TUsageError{"--effect needs a name"};
      const TEffectCommand* effect = FindEffectCommand(args[++i]);
      if (effect == nullptr)
        throw TUsageError{"unknown effect: " + args[i]};
      effects.push_back(effect->Apply);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 3)
    throw TUsageError{"composite takes FIRST, SECOND and OUTPUT"};
  const int entry = OutputEntry(files[2]);
  TOpenedImage first = Open(files[0]);
  TOpenedImage second = Open(files[1]);

  int lastPercent = -1;
  const int height = CompositeHeight(*first.Bitmap, *second.Bitmap);
  auto result = CompositeBitmaps(*first.Bitmap, *second.Bitmap, [&](int rowsDone) {
    if (!terminal)
      return;
    const int percent = int(std::int64_t(rowsDone) * 100 / std::max(height, 1));
    if (percent != lastPercent) {
      lastPercent = percent;
      err << "\r" << AppText::SPleaseWait << " " << percent << "%" << std::flush;
    }
  });
  if (terminal)
    err << "\r\x1b[K" << std::flush;

  TTurboImage view;
  view.Picture().Assign(result.get());
  result.reset();
  for (auto effect : effects)
    effect(view);
  Save(view.Picture(), entry, files[2]);
  return kExitSuccess;
}

// The PNG header and its text entries ("$#" keyword CR LF text, entries separated by CR LF).
void PrintPNGDetails(const std::string& fileName, std::ostream& out)
{
  TSyPNG png;
  png.LoadFromFile(fileName);
  const TGLDLoadInfo& info = png.GetLoadInfo();
  out << "  colour type " << info.ColorType << ", bit depth " << info.BitDepth << ", "
      << (info.Interlace != 0 ? "interlaced (Adam7)" : "not interlaced") << "\n";
  std::string text = info.Text;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
    text.replace(at, 2, " | ");
  if (!text.empty())
    out << "  text: " << text << "\n";
}

// The GIF object tree: version, logical screen, global table, and each frame with its table and extensions.
void PrintGIFDetails(const std::string& fileName, std::ostream& out)
{
  TGIFImage gif;
  gif.LoadFromFile(fileName);
  const TGIFHeader& header = gif.GetHeader();
  out << "  GIF" << (gif.GetVersion() == gv89a ? "89a" : "87a") << ", logical screen " << header.GetWidth() << " x "
      << header.GetHeight() << ", global colour table " << header.GetColorMap().GetCount() << " entries, "
      << gif.GetImages().GetCount() << " frames\n";
  for (int i = 0; i < gif.GetImages().GetCount(); ++i) {
    const TGIFSubImage& frame = *gif.GetImages().GetImage(i);
    out << "  frame " << i << ": " << frame.GetWidth() << " x " << frame.GetHeight() << " at (" << frame.GetLeft()
        << ", " << frame.GetTop() << ")" << (frame.GetInterlaced() ? ", interlaced" : "") << ", local colour table "
        << frame.GetColorMap().GetCount() << " entries";
    const TGIFExtensionList& extensions = frame.GetExtensions();
    for (int e = 0; e < extensions.GetCount(); ++e)
      out << (e == 0 ? ", extensions: " : ", ") << extensions.GetExtension(e)->ClassName();
    out << "\n";
  }
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
  if (args.size() < 2)
    throw TUsageError{"info takes one or more files"};
  int status = kExitSuccess;
  for (std::size_t i = 1; i < args.size(); ++i) {
    try {
      TOpenedImage image = Open(args[i]);
      out << args[i] << ": " << TypeName(image.Type) << ", width " << image.Width << ", height " << image.Height
          << ", " << PixelFormatName(image.Bitmap->GetPixelFormat()) << " (" << image.Bitmap->GetBitsPerPixel()
          << " bits per pixel)";
      if (image.Type == ftJPEG) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(args[i]);
        out << ", " << (jpeg.GetGrayscale() ? "greyscale" : "colour") << ", "
            << (jpeg.GetProgressiveEncoding() ? "progressive" : "baseline");
      } else if (const int colours = image.Bitmap->GetPalette().Count(); colours > 0) {
        out << ", " << colours << " palette entries";
      }
      out << "\n";
      if (image.Type == ftPNG)
        PrintPNGDetails(args[i], out);
      else if (image.Type == ftGIF)
        PrintGIFDetails(args[i], out);
    } catch (const TCliError& e) {
      err << "duomira-cli: " << e.Message << ": " << e.Cause << "\n";
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal)
{
  InitializeCodecUnits();
  try {
    if (args.empty())
      throw TUsageError{"no command"};
    if (args[0] == "convert")
      return Convert(args);
    if (args[0] == "composite")
      return Composite(args, err, terminal);
    if (args[0] == "info")
      return Info(args, out, err);
    if (args[0] == "--help" || args[0] == "-h") {
      out << kUsage;
      return kExitSuccess;
    }
    throw TUsageError{"unknown command: " + args[0]};
  } catch (const TUsageError& e) {
    err << "duomira-cli: " << e.Text << "\n" << kUsage;
    return kExitUsage;
  } catch (const TCliError& e) {
    err << "duomira-cli: " << e.Message << ": " << e.Cause << "\n";
  } catch (const Exception& e) {
    err << "duomira-cli: " << e.Message() << "\n";
  } catch (const std::bad_alloc&) {
    err << "duomira-cli: " << PlatformText::SOutOfMemory << "\n";
  }
  return kExitFailure;
}
