#pragma once
// What the parts of the GIF model ask of the image they belong to, and what a colour table tells the item
// that owns it. The image and the items implement these; the parts know nothing more of them.

#include <string>

#include "gif/GIFTypes.h"

class TGIFColorMap;
class TGIFHeader;
class TPalette;

class TGIFImageLink {
public:
  // Reports a warning of one of the image's parts (the sender) through the image.
  virtual void Warning(TObject* sender, TGIFSeverity severity, const std::string& message) = 0;
  virtual TGIFHeader& GetHeader() const = 0;
  // The global colour table.
  virtual TGIFColorMap& GetColorMap() const = 0;
  virtual int GetColorResolution() const = 0;
  virtual int GetBitsPerPixel() const = 0;
  // The image's palette, which an empty one drops so that it is made again.
  virtual void SetPalette(const TPalette& palette) = 0;

protected:
  ~TGIFImageLink() = default;
};

class TGIFColorMapOwner {
public:
  virtual void ColorMapWarning(const TGIFColorMap& map, TGIFSeverity severity, const std::string& message) const = 0;
  // The table's colours changed: palettes made from it are dropped.
  virtual void ColorMapChanged() = 0;

protected:
  ~TGIFColorMapOwner() = default;
};
