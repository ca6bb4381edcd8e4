// The view itself: events and their order, the preconditions, the picture type, the bit count and the
// pixel format every effect leaves behind.

#include <algorithm>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "EffectsTestUtil.h"
#include "platform/Jpeg.h"

using namespace EffectsTest;

namespace {

struct TEffect {
  const char* Kind;
  std::function<void(TTurboImage&)> Apply;
};

const std::vector<TEffect>& FramedEffects()
{
  static const std::vector<TEffect> effects = {
      {"GrayScale", [](TTurboImage& v) { v.GrayScale(); }}, {"Sepia", [](TTurboImage& v) { v.Sepia(); }},
      {"Negative", [](TTurboImage& v) { v.Negative(); }},   {"Blur", [](TTurboImage& v) { v.Blur(); }},
      {"Mosaic", [](TTurboImage& v) { v.Mosaic(2); }},
  };
  return effects;
}

std::vector<TEffect> AllEffects()
{
  std::vector<TEffect> effects = FramedEffects();
  effects.push_back({"Reverse", [](TTurboImage& v) { v.Reverse(); }});
  return effects;
}

// A 3 x 2 picture with different pixels, so that every effect changes it.
std::vector<TBytes> SmallPicture24()
{
  return {Bytes24({{10, 20, 30}, {200, 100, 50}, kWhite}), Bytes24({kRed, kBlack, {1, 2, 3}})};
}

TEST(TurboImageFrame, NewViewIsEmpty)
{
  TRecordingImage view;
  EXPECT_EQ(view.Kind(), "");
  EXPECT_EQ(view.GetPictureType(), picNil);
  EXPECT_EQ(view.GetBitCount(), 0);
}

TEST(TurboImageFrame, EveryEffectCallsAmendRepaintsAndCallsAmendedLast)
{
  for (const TEffect& effect : AllEffects()) {
    SCOPED_TRACE(effect.Kind);
    TRecordingImage view;
    Show(view, pf24bit, 3, SmallPicture24());
    view.Log.clear();
    effect.Apply(view);
    const std::string kind = effect.Kind;
    ASSERT_GE(view.Log.size(), 3u);
    EXPECT_EQ(view.Log.front(), "Amend:" + kind);
    EXPECT_EQ(view.Log[view.Log.size() - 2], "Repaint");
    EXPECT_EQ(view.Log.back(), "Amended:" + kind);
    EXPECT_EQ(std::count(view.Log.begin(), view.Log.end(), "Amend:" + kind), 1);
    EXPECT_EQ(std::count(view.Log.begin(), view.Log.end(), "Amended:" + kind), 1);
    EXPECT_EQ(view.Senders, (std::vector<TObject*>{&view, &view}));
    // The name stays after the effect has ended.
    EXPECT_EQ(view.Kind(), kind);
  }
}

TEST(TurboImageFrame, EmptyViewGetsAmendOnly)
{
  for (const TEffect& effect : AllEffects()) {
    SCOPED_TRACE(effect.Kind);
    TRecordingImage view;
    effect.Apply(view);
    EXPECT_EQ(view.Log, (std::vector<std::string>{std::string("Amend:") + effect.Kind}));
    EXPECT_EQ(view.GetPictureType(), picNil);
  }
}

TEST(TurboImageFrame, GraphicThatIsNoBitmapIsLeftAlone)
{
  for (const TEffect& effect : AllEffects()) {
    SCOPED_TRACE(effect.Kind);
    TRecordingImage view;
    TJPEGImage jpeg;
    view.Picture().SetGraphic(&jpeg);
    ASSERT_EQ(view.GetPictureType(), picUnknown);
    view.Log.clear();
    effect.Apply(view);
    EXPECT_EQ(view.Log, (std::vector<std::string>{std::string("Amend:") + effect.Kind}));
    EXPECT_EQ(view.Picture().GetGraphic()->ClassName(), "TJPEGImage");
  }
}

TEST(TurboImageFrame, OneAndFourBitPicturesAreLeftAloneByTheFramedEffects)
{
  const TPalette palette16 = StandardPalette16();
  struct TCase {
    TPixelFormat Format;
    std::vector<TBytes> Rows;
    TPalette Palette;
  };
  const std::vector<TCase> cases = {
      {pf1bit, {{0xB0}, {0x40}}, MonochromePalette()},
      {pf4bit, {{0x12, 0x30}, {0xF0, 0x70}}, palette16},
  };
  for (const TCase& c : cases) {
    for (const TEffect& effect : FramedEffects()) {
      SCOPED_TRACE(effect.Kind);
      TRecordingImage view;
      Show(view, c.Format, 3, c.Rows, c.Palette);
      view.Log.clear();
      effect.Apply(view);
      EXPECT_EQ(view.Log, (std::vector<std::string>{std::string("Amend:") + effect.Kind}));
      EXPECT_EQ(FormatOf(view), c.Format);
      EXPECT_EQ(Rows(view, c.Rows[0].size()), c.Rows);
      EXPECT_EQ(view.Picture().Bitmap().GetPalette(), c.Palette);
    }
  }
}

TEST(TurboImageFrame, MosaicSizeOutsideTwoToFiftyChangesNothing)
{
  for (int size : {-4, 0, 1, 51, 1000}) {
    SCOPED_TRACE(size);
    TRecordingImage view;
    Show(view, pfDevice, 3, {Bytes32({kRed, kGreen, kBlue}), Bytes32({kWhite, kBlack, kRed})});
    view.Log.clear();
    view.Mosaic(size);
    EXPECT_EQ(view.Log, (std::vector<std::string>{"Amend:Mosaic"}));
    // The size is checked before the bit count, so even the lasting switch to DIB storage is not made.
    EXPECT_EQ(view.Picture().Bitmap().GetHandleType(), bmDDB);
    EXPECT_EQ(Rows(view, 12), (std::vector<TBytes>{Bytes32({kRed, kGreen, kBlue}), Bytes32({kWhite, kBlack, kRed})}));
  }
  for (int size : {2, 50}) {
    SCOPED_TRACE(size);
    TRecordingImage view;
    Show(view, pf24bit, 3, SmallPicture24());
    view.Log.clear();
    view.Mosaic(size);
    EXPECT_EQ(view.Log.back(), "Amended:Mosaic");
  }
}

// A derived view may replace Amend and Amended, which then run instead of the handlers: Amend while the
// picture is still as it was (a view could keep it to undo the effect), Amended once it has changed. An
// effect whose precondition fails calls Amend only.
class TUndoImage : public TTurboImage {
public:
  void Amend() override
  {
    Calls.push_back("Amend " + FKind);
    Before = Rows(*this, 9);
  }
  void Amended() override
  {
    Calls.push_back("Amended " + FKind);
    After = Rows(*this, 9);
  }
  std::vector<std::string> Calls;
  std::vector<TBytes> Before;
  std::vector<TBytes> After;
};

TEST(TurboImageFrame, ReplacedAmendSeesThePictureBeforeTheEffectAndAmendedAfterIt)
{
  TUndoImage view;
  bool handlerCalled = false;
  view.OnAmend = [&](TObject*, std::string) { handlerCalled = true; };
  view.OnAmended = [&](TObject*, std::string) { handlerCalled = true; };
  Show(view, pf24bit, 3, SmallPicture24());
  view.Negative();
  EXPECT_EQ(view.Before, SmallPicture24());
  EXPECT_EQ(view.After, Rows(view, 9));
  EXPECT_NE(view.After, view.Before);
  const std::vector<TBytes> negative = view.After;
  view.Mosaic(1);
  EXPECT_EQ(view.Before, negative);
  EXPECT_EQ(Rows(view, 9), negative);
  EXPECT_EQ(view.Calls, (std::vector<std::string>{"Amend Negative", "Amended Negative", "Amend Mosaic"}));
  EXPECT_FALSE(handlerCalled);
}

TEST(TurboImageFrame, PictureType)
{
  TTurboImage view;
  EXPECT_EQ(view.GetPictureType(), picNil);
  Show(view, pf24bit, 3, SmallPicture24());
  EXPECT_EQ(view.GetPictureType(), picBitmap);

  // picNil empties the picture; the types that cannot be made change nothing.
  for (TPictureType type : {picMetafile, picIcon, picUnknown, picBitmap}) {
    view.SetPictureType(type);
    EXPECT_EQ(view.GetPictureType(), picBitmap);
  }
  EXPECT_EQ(Rows(view, 9), SmallPicture24());
  view.SetPictureType(picNil);
  EXPECT_EQ(view.GetPictureType(), picNil);
  EXPECT_EQ(view.Picture().GetGraphic(), nullptr);
  view.SetPictureType(picNil);
  EXPECT_EQ(view.GetPictureType(), picNil);

  // Another graphic class is turned into a bitmap of the same picture.
  TJPEGImage jpeg;
  auto source = MakeBitmap(pf24bit, 3, SmallPicture24());
  jpeg.Assign(source.get());
  view.Picture().SetGraphic(&jpeg);
  EXPECT_EQ(view.GetPictureType(), picUnknown);
  view.SetPictureType(picBitmap);
  EXPECT_EQ(view.GetPictureType(), picBitmap);
  EXPECT_EQ(view.Picture().GetWidth(), 3);
  EXPECT_EQ(view.Picture().GetHeight(), 2);

  // An empty view becomes an empty bitmap.
  TTurboImage empty;
  empty.SetPictureType(picBitmap);
  EXPECT_EQ(empty.GetPictureType(), picBitmap);
  EXPECT_EQ(empty.Picture().GetWidth(), 0);

  EXPECT_EQ(static_cast<int>(picNil), 0);
  EXPECT_EQ(static_cast<int>(picUnknown), 4);
}

TEST(TurboImageFrame, BitCountSwitchesToDeviceIndependentStorageForGood)
{
  struct TCase {
    TPixelFormat Format;
    int Bits;
  };
  for (const TCase& c : {TCase{pfDevice, 32}, TCase{pf1bit, 1}, TCase{pf4bit, 4}, TCase{pf8bit, 8}, TCase{pf15bit, 16},
                         TCase{pf16bit, 16}, TCase{pf24bit, 24}, TCase{pf32bit, 32}}) {
    SCOPED_TRACE(int(c.Format));
    TTurboImage view;
    Show(view, c.Format, 2, {TBytes(8, 0x11)}, c.Format == pf1bit ? MonochromePalette() : TPalette{});
    EXPECT_EQ(view.GetBitCount(), c.Bits);
    EXPECT_EQ(view.Picture().Bitmap().GetHandleType(), bmDIB);
    EXPECT_EQ(FormatOf(view), c.Format == pfDevice ? pf32bit : c.Format);
  }
}

// The format each effect leaves: 32 and 8 bits come back, 15 and 16 bits and device bitmaps end at
// their widened or device-independent depth; Reverse keeps every depth.
TEST(TurboImageFrame, FormatsAfterEachEffect)
{
  const TPalette palette = MakePalette({kBlack, kWhite, kRed, kGreen});
  struct TCase {
    TPixelFormat In;
    TPixelFormat Framed;
    TPixelFormat Mirrored;
  };
  for (const TCase& c :
       {TCase{pfDevice, pf32bit, pf32bit}, TCase{pf8bit, pf8bit, pf8bit}, TCase{pf15bit, pf24bit, pf15bit},
        TCase{pf16bit, pf24bit, pf16bit}, TCase{pf24bit, pf24bit, pf24bit}, TCase{pf32bit, pf32bit, pf32bit},
        TCase{pf4bit, pf4bit, pf4bit}, TCase{pf1bit, pf1bit, pf1bit}}) {
    for (const TEffect& effect : AllEffects()) {
      SCOPED_TRACE(std::string(effect.Kind) + " on format " + std::to_string(int(c.In)));
      TTurboImage view;
      Show(view, c.In, 5, {TBytes(20, 0x21), TBytes(20, 0x43), TBytes(20, 0x01)},
           c.In == pf8bit ? palette : TPalette{});
      effect.Apply(view);
      const TBitmap& bitmap = view.Picture().Bitmap();
      EXPECT_EQ(bitmap.GetPixelFormat(), std::string(effect.Kind) == "Reverse" ? c.Mirrored : c.Framed);
      EXPECT_EQ(bitmap.GetWidth(), 5);
      EXPECT_EQ(bitmap.GetHeight(), 3);
      if (c.In == pf8bit) {
        EXPECT_EQ(bitmap.GetPalette(), palette);
      }
    }
  }
}

TEST(TurboImageFrame, EmptyBitmapPassesThroughEveryEffect)
{
  for (const TEffect& effect : AllEffects()) {
    SCOPED_TRACE(effect.Kind);
    TRecordingImage view;
    TBitmap empty;
    view.Picture().SetGraphic(&empty);
    view.Log.clear();
    effect.Apply(view);
    EXPECT_EQ(view.Log.back(), std::string("Amended:") + effect.Kind);
    EXPECT_EQ(view.Picture().Bitmap().GetWidth(), 0);
  }
}


// A view that also logs every change its picture reports ("Changed", followed by the repaint it asks for).
class TChangeLogImage : public TRecordingImage {
protected:
  void PictureChanged(TObject* sender) override
  {
    Log.push_back("Changed");
    TRecordingImage::PictureChanged(sender);
  }
};

// What observers of the picture see during an effect: Amend, then the picture's changes, each with its
// repaint, then the effect's own repaint and Amended. Pictures that are not 24 bits report one change on
// the way into the effect (to 24 bits) and one on the way out (back to their depth, or Blur's new
// bitmap); 24-bit pictures report only Blur's new bitmap; a device bitmap reports its switch to
// device-independent storage first.
TEST(TurboImageFrame, PictureChangesEachEffectReports)
{
  struct TCase {
    TPixelFormat Format;
    int Changes;  // of the framed colour effects and Mosaic
    int BlurChanges;
  };
  const TPalette palette = MakePalette({kBlack, kWhite, kRed, kGreen});
  for (const TCase& c : {TCase{pf32bit, 2, 2}, TCase{pfDevice, 3, 3}, TCase{pf24bit, 0, 1}, TCase{pf8bit, 2, 2},
                         TCase{pf16bit, 1, 2}, TCase{pf15bit, 1, 2}}) {
    for (const TEffect& effect : FramedEffects()) {
      SCOPED_TRACE(std::string(effect.Kind) + " on format " + std::to_string(int(c.Format)));
      TChangeLogImage view;
      Show(view, c.Format, 5, {TBytes(20, 0x21), TBytes(20, 0x43), TBytes(20, 0x01)},
           c.Format == pf8bit ? palette : TPalette{});
      view.Log.clear();
      effect.Apply(view);
      const std::string kind = effect.Kind;
      std::vector<std::string> expected{"Amend:" + kind};
      for (int i = 0; i < (kind == "Blur" ? c.BlurChanges : c.Changes); ++i) {
        expected.push_back("Changed");
        expected.push_back("Repaint");
      }
      expected.push_back("Repaint");
      expected.push_back("Amended:" + kind);
      EXPECT_EQ(view.Log, expected);
    }
  }
}

// Bitmap assignment shares pixels until the first change: an effect must change only the view's copy.
TEST(TurboImageFrame, OtherHoldersOfThePixelsKeepThem)
{
  for (const TEffect& effect : AllEffects()) {
    SCOPED_TRACE(effect.Kind);
    TTurboImage view;
    Show(view, pf24bit, 3, SmallPicture24());
    TBitmap kept;
    kept.Assign(&view.Picture().Bitmap());
    effect.Apply(view);
    ASSERT_NE(Rows(view, 9), SmallPicture24());
    for (int y = 0; y < 2; ++y) {
      const std::uint8_t* row = std::as_const(kept).ScanLine(y);
      EXPECT_EQ(TBytes(row, row + 9), SmallPicture24()[std::size_t(y)]);
    }
  }
}

}  // namespace
