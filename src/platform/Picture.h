#pragma once
// TPicture: holds one graphic of any registered class and picks the class by file extension.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Graphic.h"

class TBitmap;

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// One registration of a graphic class: for a file extension, or for a clipboard format.
struct TFileFormat {
  std::string Extension;  // upper case, without the dot; empty for a clipboard format
  std::string Description;
  std::string ClassName;
  TGraphicFactory Create;
  unsigned ClipboardFormat = 0;  // 0 for a file extension
};

class TPicture : public TPersistent {
public:
  TPicture();
  ~TPicture() override;
  std::string ClassName() const override { return "TPicture"; }

  // The held graphic, or nullptr.
  TGraphic* GetGraphic() const { return FGraphic.get(); }
  // Holds a copy of graphic (nullptr empties the picture).
  void SetGraphic(TGraphic* graphic);
  // The held graphic as a bitmap: a graphic of another class is replaced by a new empty bitmap.
  TBitmap& Bitmap();
  int GetWidth() const;
  int GetHeight() const;

  // Picks the class registered for the extension (letter case ignored) and loads the file into a new
  // graphic, which replaces the held one only when loading succeeded. Unknown extension: EInvalidGraphic.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // Copies a picture's graphic or any graphic; nullptr empties the picture.
  void Assign(TPersistent* source) override;

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  // The one registry of graphic classes. The platform's own classes are registered from the start (TBitmap
  // for BMP, TJPEGImage for JPG and JPEG), the codec units register theirs when they start; the latest
  // registration of an extension wins.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const std::string& className, TGraphicFactory create);
  static void RegisterClipboardFormat(unsigned format, const std::string& className, TGraphicFactory create);
  static void UnregisterGraphicClass(const std::string& className);
  // The format registered for an extension (with or without the dot, any case), or nullptr.
  static const TFileFormat* FindFileFormat(const std::string& extension);
  // The registrations for file extensions, in the order they were made.
  static std::vector<TFileFormat> FileFormats();

protected:
  void AssignTo(TPersistent* dest) override;

private:
  void Adopt(std::unique_ptr<TGraphic> graphic);
  // A handler that passes a held graphic's progress on to OnProgress.
  TProgressEvent ForwardProgress();
  void Changed(TObject* sender);

  std::unique_ptr<TGraphic> FGraphic;
};

// Upper-cased extension of a file name with its dot ("photo.Jpeg" -> ".JPEG"), or empty when the last path
// component has no dot: a dot in a folder name is not an extension. Only ASCII letters change case.
std::string UpperExtension(const std::string& fileName);
