#pragma once
// Extension blocks (graphic control, plain text, comment, application) and the registries that map a
// label, or an application identifier, to the class that reads it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFModel.h"
#include "gif/GIFTypes.h"
#include "platform/Streams.h"

// A class of extension as the registries hold it: its name, its label, its virtual constructor and its
// refinement of a lookup (FindSubExtension).
struct TGIFExtensionClassInfo;
using TGIFExtensionClass = const TGIFExtensionClassInfo*;
struct TGIFExtensionClassInfo {
  const char* Name;
  std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* subImage);
  // Refines a class found by label; the stream is read on from the current position. self is the class
  // asked; returns self to confirm it.
  TGIFExtensionClass (*FindSubExtension)(TGIFExtensionClass self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
public:
  explicit TGIFExtension(TGIFSubImage* subImage);
  std::string ClassName() const override { return "TGIFExtension"; }

  TGIFVersion GetVersion() const override { return gv89a; }
  virtual std::uint8_t GetExtensionType() const = 0;
  virtual TGIFExtensionClass GetClass() const = 0;
  // Writes the introducer and the label.
  void SaveToStream(TStream& stream) override;
  // Reads the introducer and the label: "Invalid extension introducer" /
  // "Internal error: Extension Instance does not match Extension Label".
  void LoadFromStream(TStream& stream) override;

  // Peeks at the label (and for applications the identifier) after an introducer that was already read;
  // the position is unchanged afterwards. nullptr: no class for it.
  static TGIFExtensionClass FindExtension(TStream& stream);
  static TGIFExtensionClass DefaultFindSubExtension(TGIFExtensionClass self, TStream& stream);
  static void RegisterExtension(std::uint8_t label, TGIFExtensionClass extensionClass);

  TGIFSubImage* GetSubImage() const { return FSubImage; }

protected:
  TGIFSubImage* FSubImage;  // OwnerSubImage, not owned
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
  explicit TGIFGraphicControlExtension(TGIFSubImage* subImage);
  ~TGIFGraphicControlExtension() override;
  std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsGraphicControlExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  bool GetTransparent() const { return (FGCExtension.PackedFields & 0x01) != 0; }
  void SetTransparent(bool value);
  bool GetUserInput() const { return (FGCExtension.PackedFields & 0x02) != 0; }
  void SetUserInput(bool value);
  TDisposalMethod GetDisposal() const { return TDisposalMethod((FGCExtension.PackedFields >> 2) & 7); }
  void SetDisposal(TDisposalMethod value);
  int GetDelay() const { return FGCExtension.Delay; }
  void SetDelay(int value) { FGCExtension.Delay = std::uint16_t(value); }
  std::uint8_t GetTransparentColorIndex() const { return FGCExtension.TransparentColorIndex; }
  void SetTransparentColorIndex(int index);
  TColor GetTransparentColor() const;
  void SetTransparentColor(TColor colour);

  TGIFGCERec& ControlRecord() { return FGCExtension; }
  const TGIFGCERec& ControlRecord() const { return FGCExtension; }

private:
  // Sets the packed fields' bits under mask to bits.
  void SetPackedBits(std::uint8_t mask, std::uint8_t bits);

  TGIFGCERec FGCExtension;
};

class TGIFTextExtension : public TGIFExtension {
public:
  explicit TGIFTextExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFTextExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsPlainTextExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  // index 1 left, 2 top, 3 width, 4 height of the text grid.
  int GetBounds(int index) const;
  void SetBounds(int index, int value);
  // index 1 cell width, 2 cell height.
  int GetCharWidthHeight(int index) const;
  void SetCharWidthHeight(int index, int value);
  // index 1 foreground, 2 background.
  int GetColorIndex(int index) const;
  void SetColorIndex(int index, int value);
  TColor GetForegroundColor() const;
  void SetForegroundColor(TColor colour);
  TColor GetBackgroundColor() const;
  void SetBackgroundColor(TColor colour);

  TGIFPlainTextExtensionRec& PlainTextRecord() { return FPlainTextExtension; }
  const TGIFPlainTextExtensionRec& PlainTextRecord() const { return FPlainTextExtension; }
  std::vector<std::string>& Text() { return FText; }
  const std::vector<std::string>& Text() const { return FText; }

private:
  TGIFPlainTextExtensionRec FPlainTextExtension;
  std::vector<std::string> FText;  // TextLines
};

class TGIFCommentExtension : public TGIFExtension {
public:
  explicit TGIFCommentExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFCommentExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsCommentExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  std::vector<std::string>& Text() { return FText; }
  const std::vector<std::string>& Text() const { return FText; }

private:
  std::vector<std::string> FText;  // TextLines
};

class TGIFApplicationExtension : public TGIFExtension {
public:
  explicit TGIFApplicationExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}
  std::string ClassName() const override { return "TGIFApplicationExtension"; }
  // The abstract base: its Create is null; lookups that end on it give TGIFUnknownAppExtension.
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  std::uint8_t GetExtensionType() const override { return bsApplicationExtension; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  static TGIFExtensionClass FindSubExtension(TGIFExtensionClass self, TStream& stream);
  static void RegisterExtension(const TGIFApplicationRec& ident, TGIFExtensionClass extensionClass);

  std::string GetIdentifier() const;
  void SetIdentifier(const std::string& value);
  std::string GetAuthentication() const;
  void SetAuthentication(const std::string& value);
  TGIFApplicationRec& AppIdent() { return FIdent; }
  const TGIFApplicationRec& AppIdent() const { return FIdent; }

  virtual void SaveData(TStream& stream) = 0;
  virtual void LoadData(TStream& stream) = 0;

protected:
  TGIFApplicationRec FIdent;
};

// One raw data sub-block.
class TGIFBlock : public TObject {
public:
  explicit TGIFBlock(int size);
  std::string ClassName() const override { return "TGIFBlock"; }
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  std::uint8_t GetSize() const { return FSize; }
  std::uint8_t* GetData() { return FData.data(); }
  const std::uint8_t* GetData() const { return FData.data(); }

private:
  std::uint8_t FSize;               // ByteCount
  std::vector<std::uint8_t> FData;  // Bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
  explicit TGIFUnknownAppExtension(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage) {}
  std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  void SaveData(TStream& stream) override;
  void LoadData(TStream& stream) override;
  std::vector<std::unique_ptr<TGIFBlock>>& Blocks() { return FBlocks; }
  const std::vector<std::unique_ptr<TGIFBlock>>& Blocks() const { return FBlocks; }

private:
  std::vector<std::unique_ptr<TGIFBlock>> FBlocks;  // DataBlocks, owned
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* subImage);
  std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
  void SaveData(TStream& stream) override;
  void LoadData(TStream& stream) override;
  std::uint16_t GetLoops() const { return FLoops; }
  void SetLoops(std::uint16_t value) { FLoops = value; }
  std::uint32_t GetBufferSize() const { return FBufferSize; }
  void SetBufferSize(std::uint32_t value) { FBufferSize = value; }

private:
  std::uint16_t FLoops = 0;       // LoopCount
  std::uint32_t FBufferSize = 0;  // StreamBufferSize
};

struct TExtensionRecord {
  TGIFExtensionClass ExtensionClass = nullptr;
  std::uint8_t ExtensionLabel = 0;
};
struct TAppExtensionRecord {
  TGIFExtensionClass ExtensionClass = nullptr;
  TGIFApplicationRec Ident;
};
using TExtensionList = std::vector<TExtensionRecord>;
using TAppExtensionList = std::vector<TAppExtensionRecord>;

// The registries, created on first use with their initial entries; lookups scan from the last entry.
TExtensionList& ExtensionRegistry();
TAppExtensionList& AppExtensionRegistry();
