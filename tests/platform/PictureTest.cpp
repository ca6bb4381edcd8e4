// The picture holder and the graphics it holds: the one registry of graphic classes, copies, and the progress
// that reading and writing BMP and JPEG report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"

TEST(Picture, ExtensionRegistryIgnoresLetterCase)
{
  TTempFolder folder;
  TBitmap bitmap(2, 1, pf24bit);
  bitmap.Canvas().SetPixel(1, 0, clBlue);
  const std::string path = folder / "two.BmP";
  bitmap.SaveToFile(path);

  TPicture picture;
  picture.LoadFromFile(path);
  ASSERT_NE(dynamic_cast<TBitmap*>(picture.GetGraphic()), nullptr);
  EXPECT_EQ(picture.Bitmap().Canvas().GetPixel(1, 0), clBlue);
  for (const char* ext : {"bmp", ".BMP", "jpg", "Jpeg", ".jPg"})
    EXPECT_NE(TPicture::FindFileFormat(ext), nullptr) << ext;
  EXPECT_EQ(TPicture::FindFileFormat("png.bmp"), nullptr);

  // A class registered later is found by its extension in any case, and is gone once unregistered.
  TPicture::RegisterFileFormat("tst", "test", "TTestBitmap", [] { return std::make_unique<TBitmap>(); });
  const TFileFormat* format = TPicture::FindFileFormat(".TsT");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Extension, "TST");
  TPicture::UnregisterGraphicClass("TTestBitmap");
  EXPECT_EQ(TPicture::FindFileFormat("tst"), nullptr);
  EXPECT_NE(TPicture::FindFileFormat("bmp"), nullptr);
}

TEST(Picture, UnknownExtensionRaises)
{
  TPicture picture;
  for (const char* name : {"picture.xyz", "no-extension", "folder.bmp/name"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(picture.LoadFromFile(name), EInvalidGraphic);
  }
  try {
    picture.LoadFromFile("picture.Xyz");
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "不明なピクチャ ファイル拡張子です (.XYZ)");
  }
  EXPECT_EQ(picture.GetGraphic(), nullptr);
}

TEST(Picture, AssignKeepsItsOwnCopy)
{
  TBitmap bitmap(2, 2, pf24bit);
  TPicture picture;
  picture.Assign(&bitmap);
  bitmap.Canvas().SetPixel(0, 0, clWhite);
  EXPECT_EQ(picture.Bitmap().Canvas().GetPixel(0, 0), clBlack);
  EXPECT_NE(picture.GetGraphic(), &bitmap);
}

// A class may be registered for a clipboard format alone: a picture then takes copies of its graphics,
// while opening by extension and the list of file formats know nothing of it. The file formats are listed
// in the order registered, and the latest registration of an extension is the one found.
TEST(Picture, OneRegistryForExtensionsAndClipboardFormats)
{
  class TClipBitmap : public TBitmap {
  public:
    std::string ClassName() const override { return "TClipBitmap"; }
  };
  TPicture::RegisterClipboardFormat(0xC123, "TClipBitmap", [] { return std::make_unique<TClipBitmap>(); });
  TClipBitmap clip;
  clip.SetSize(2, 1);
  clip.Canvas().SetPixel(1, 0, clBlue);
  TPicture picture;
  picture.Assign(&clip);
  ASSERT_NE(picture.GetGraphic(), nullptr);
  EXPECT_EQ(picture.GetGraphic()->ClassName(), "TClipBitmap");
  EXPECT_NE(picture.GetGraphic(), &clip);
  EXPECT_EQ(picture.Bitmap().Canvas().GetPixel(1, 0), clBlue);
  EXPECT_EQ(TPicture::FindFileFormat(""), nullptr);
  for (const TFileFormat& format : TPicture::FileFormats())
    EXPECT_NE(format.ClassName, "TClipBitmap");

  TPicture::RegisterFileFormat("tst", "first", "TFirstTest", [] { return std::make_unique<TBitmap>(); });
  TPicture::RegisterFileFormat("TST", "second", "TSecondTest", [] { return std::make_unique<TBitmap>(); });
  ASSERT_NE(TPicture::FindFileFormat("tst"), nullptr);
  EXPECT_EQ(TPicture::FindFileFormat("tst")->ClassName, "TSecondTest");
  std::vector<std::string> order;
  for (const TFileFormat& format : TPicture::FileFormats())
    order.push_back(format.Extension + " " + format.ClassName);
  const std::vector<std::string> expected = {"BMP TBitmap", "JPG TJPEGImage", "JPEG TJPEGImage", "TST TFirstTest",
                                             "TST TSecondTest"};
  EXPECT_EQ(order, expected);
  TPicture::UnregisterGraphicClass("TSecondTest");
  EXPECT_EQ(TPicture::FindFileFormat("tst")->ClassName, "TFirstTest");
  TPicture::UnregisterGraphicClass("TFirstTest");
  TPicture::UnregisterGraphicClass("TClipBitmap");
  EXPECT_EQ(TPicture::FileFormats().size(), 3u);
}

namespace {

// The progress events a graphic sends, as stage and percentage.
struct TProgressLog {
  std::vector<std::pair<TProgressStage, int>> Events;
  TProgressEvent Handler()
  {
    return [this](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&, const std::string&) {
      Events.emplace_back(stage, percent);
    };
  }
};

}  // namespace

// Reading and writing BMP and JPEG report their rows as they go: one start, running percentages that only
// grow (many of them for a tall picture), one end at 100.
TEST(Progress, BmpAndJpegReportTheirRows)
{
  TTempFolder folder;
  TBitmap source(8, 400, pf24bit);
  for (int y = 0; y < 400; ++y)
    std::memset(source.ScanLine(y), y & 255, 24);
  struct TCase {
    const char* Name;
    std::function<void(const TProgressEvent&)> Run;
  };
  const TCase cases[] = {
      {"BMP save",
       [&](const TProgressEvent& on) {
         source.OnProgress = on;
         source.SaveToFile(folder / "p.bmp");
         source.OnProgress = nullptr;
       }},
      {"BMP load",
       [&](const TProgressEvent& on) {
         TBitmap bitmap;
         bitmap.OnProgress = on;
         bitmap.LoadFromFile(folder / "p.bmp");
       }},
      {"BMP load through a picture",
       [&](const TProgressEvent& on) {
         TPicture picture;
         picture.OnProgress = on;
         picture.LoadFromFile(folder / "p.bmp");
       }},
      {"JPEG save",
       [&](const TProgressEvent& on) {
         TJPEGImage jpeg;
         jpeg.OnProgress = on;
         jpeg.Assign(&source);
         jpeg.SaveToFile(folder / "p.jpg");
       }},
      {"JPEG decode",
       [&](const TProgressEvent& on) {
         TJPEGImage jpeg;
         jpeg.OnProgress = on;
         jpeg.LoadFromFile(folder / "p.jpg");
         jpeg.Bitmap();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProgressLog log;
    c.Run(log.Handler());
    ASSERT_GE(log.Events.size(), 7u);
    EXPECT_EQ(log.Events.front(), std::pair(psStarting, 0));
    EXPECT_EQ(log.Events.back(), std::pair(psEnding, 100));
    for (std::size_t i = 1; i + 1 < log.Events.size(); ++i) {
      EXPECT_EQ(log.Events[i].first, psRunning);
      if (i > 1) {
        EXPECT_GT(log.Events[i].second, log.Events[i - 1].second);
      }
    }
  }
}
