// The platform core: pixel format conversions, palettes, Canvas.Pixels, copy on write, ScanLine,
// the picture's extension registry and file streams.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

// A 1 x n 24-bit bitmap holding the given colours.
std::unique_ptr<TBitmap> Row24(std::initializer_list<TColor> colours)
{
  auto bitmap = std::make_unique<TBitmap>(int(colours.size()), 1, pf24bit);
  int x = 0;
  for (TColor c : colours)
    bitmap->Canvas().SetPixel(x++, 0, c);
  return bitmap;
}

void PutWord(TBitmap& bitmap, int x, std::uint16_t v)
{
  bitmap.ScanLine(0)[2 * x] = std::uint8_t(v);
  bitmap.ScanLine(0)[2 * x + 1] = std::uint8_t(v >> 8);
}

// A private folder under the temporary folder, removed at the end of the test.
class TTempFolder {
public:
  TTempFolder()
  {
    static int counter = 0;
    FPath =
        fs::temp_directory_path() / ("duomira-core-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(FPath);
  }
  ~TTempFolder() { fs::remove_all(FPath); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  std::size_t Count() const
  {
    return std::size_t(std::distance(fs::directory_iterator(FPath), fs::directory_iterator()));
  }

private:
  fs::path FPath;
};

}  // namespace

// 5-bit values v widen to v << 3 | v >> 2, 6-bit ones to v << 2 | v >> 4.
TEST(Conversion, FifteenAndSixteenBitsExpand)
{
  struct TCase {
    TPixelFormat Format;
    std::uint16_t Word;
    TColor Expected;
  };
  const TCase cases[] = {
      {pf15bit, 0x7FFF, RGB(255, 255, 255)}, {pf15bit, 0x0421, RGB(8, 8, 8)},  // r = g = b = 1
      {pf15bit, 0x4210, RGB(132, 132, 132)},                                   // 16: 128 | 4
      {pf15bit, 0x7C00, RGB(255, 0, 0)},     {pf16bit, 0xFFFF, RGB(255, 255, 255)},
      {pf16bit, 0x0821, RGB(8, 4, 8)},        // r = 1, g = 1, b = 1
      {pf16bit, 0x8410, RGB(132, 130, 132)},  // r = 16, g = 32 (128 | 2), b = 16
      {pf16bit, 0x07E0, RGB(0, 255, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    TBitmap bitmap(1, 1, c.Format);
    PutWord(bitmap, 0, c.Word);
    EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), c.Expected);
    bitmap.SetPixelFormat(pf24bit);
    const std::uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(RGB(p[2], p[1], p[0]), c.Expected);
    bitmap.SetPixelFormat(pf32bit);
    EXPECT_EQ(bitmap.ScanLine(0)[3], 255);
  }
}

// Without a palette of their own, pictures become 1 bit as black and white, 4 bits with the 16
// standard colours, 8 bits with the halftone palette; the nearest entry wins, the lowest on ties.
TEST(Conversion, ToPaletteFormatsUseTheDefaultPalettes)
{
  struct TCase {
    TPixelFormat Format;
    TColor Colour;
    int Index;
    int PaletteCount;
  };
  const TCase cases[] = {
      {pf1bit, RGB(100, 100, 100), 0, 2},
      {pf1bit, RGB(200, 200, 200), 1, 2},
      {pf4bit, RGB(128, 0, 0), 1, 16},
      {pf4bit, RGB(10, 10, 250), 12, 16},
      {pf8bit, RGB(51, 102, 153), 10 + 36 * 1 + 6 * 2 + 3, 256},  // the colour cube
      {pf8bit, RGB(255, 255, 255), 10 + 215, 256},                // in the cube and among the last static colours
      {pf8bit, RGB(0, 0, 0), 0, 256},                             // first static colour, also in the cube
      {pf8bit, RGB(53, 100, 150), 10 + 36 * 1 + 6 * 2 + 3, 256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    auto bitmap = Row24({c.Colour});
    bitmap->SetPixelFormat(c.Format);
    EXPECT_EQ(bitmap->GetPixelFormat(), c.Format);
    EXPECT_EQ(bitmap->GetPalette().Count(), c.PaletteCount);
    const std::uint8_t byte = bitmap->ScanLine(0)[0];
    const int index = c.Format == pf1bit ? byte >> 7 : c.Format == pf4bit ? byte >> 4 : byte;
    EXPECT_EQ(index, c.Index);
  }
}

TEST(Conversion, OwnFittingPaletteIsUsedWithLowestIndexOnTies)
{
  auto bitmap = Row24({RGB(5, 0, 0), RGB(19, 0, 0)});
  const TPalette own(std::vector<TPaletteEntry>{{20, 0, 0, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}});
  bitmap->SetPalette(own);
  bitmap->SetPixelFormat(pf8bit);
  EXPECT_EQ(bitmap->GetPalette(), own);
  EXPECT_EQ(bitmap->ScanLine(0)[0], 1);  // 0 and 10 are both 5 away
  EXPECT_EQ(bitmap->ScanLine(0)[1], 0);

  // A 256-entry palette does not fit 4 bits: the standard colours are used instead.
  bitmap->SetPalette(HalftonePalette());
  bitmap->SetPixelFormat(pf4bit);
  EXPECT_EQ(bitmap->GetPalette(), StandardPalette16());
}

TEST(Conversion, TrueColourFormatsKeepTheColours)
{
  auto bitmap = Row24({RGB(1, 2, 3), RGB(250, 128, 7)});
  bitmap->SetPixelFormat(pf32bit);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 255);
  EXPECT_EQ(bitmap->ScanLine(0)[4 + 3], 255);
  bitmap->ScanLine(0)[3] = 7;
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetPixelFormat(pfDevice);
  EXPECT_EQ(bitmap->GetHandleType(), bmDDB);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 255);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), RGB(250, 128, 7));
  bitmap->SetPixelFormat(pf16bit);
  EXPECT_EQ(bitmap->Canvas().GetPixel(1, 0), RGB(255, 130, 0));  // 31, 32, 0 widened
  // Switching to a device-independent handle keeps the pixels and reports their depth.
  TBitmap device(2, 2);
  device.Canvas().SetPixel(1, 1, clRed);
  device.SetHandleType(bmDIB);
  EXPECT_EQ(device.GetPixelFormat(), pf32bit);
  EXPECT_EQ(device.Canvas().GetPixel(1, 1), clRed);
}

TEST(Palette, DefaultAndHalftonePalettes)
{
  EXPECT_EQ(DefaultPalette().Count(), 20);
  EXPECT_EQ(DefaultPalette().ColorOf(0), clBlack);
  EXPECT_EQ(DefaultPalette().ColorOf(19), clWhite);
  const TPalette& halftone = HalftonePalette();
  ASSERT_EQ(halftone.Count(), 256);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(halftone[i], DefaultPalette()[i]);
    EXPECT_EQ(halftone[246 + i], DefaultPalette()[10 + i]);
  }
  EXPECT_EQ(halftone.ColorOf(10 + 36 * 5 + 6 * 2 + 1), RGB(255, 102, 51));
  EXPECT_EQ(halftone.GetNearestPaletteIndex(RGB(255, 102, 51)), 10 + 36 * 5 + 6 * 2 + 1);

  // A copy is independent of the original.
  TPalette copy = halftone;
  copy[0] = {1, 2, 3, 0};
  EXPECT_EQ(halftone.ColorOf(0), clBlack);
}

// The quick lookup gives the same entry as the plain search, for the halftone palette (searched
// through its colour cube) and for any other palette (through the cache).
TEST(Palette, QuickLookupAgreesWithTheSearch)
{
  std::vector<TPaletteEntry> odd;
  for (int i = 0; i < 40; ++i)
    odd.push_back({std::uint8_t(i * 97), std::uint8_t(i * 31), std::uint8_t(255 - i * 5), 0});
  odd.push_back(odd[3]);  // a duplicate: the first copy must win
  const TPalette other(odd);
  for (const TPalette* palette : {&HalftonePalette(), &other}) {
    TNearestColorCache cache(*palette);
    int mismatches = 0;
    for (int r = 0; r < 256; r += 5)
      for (int g = 0; g < 256; g += 3)
        for (int b = 0; b < 256; b += 7)
          if (cache.Lookup(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)) !=
              palette->GetNearestPaletteIndex(RGB(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b))))
            ++mismatches;
    EXPECT_EQ(mismatches, 0) << palette->Count();
  }
}

TEST(Canvas, PixelsOutsideReadAllOnes)
{
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    SCOPED_TRACE(int(format));
    TBitmap bitmap(3, 2, format);
    TCanvas& canvas = bitmap.Canvas();
    for (TPoint p : {TPoint{-1, 0}, TPoint{3, 0}, TPoint{0, 2}, TPoint{0, -1}, TPoint{-5, 9}})
      EXPECT_EQ(canvas.GetPixel(p.X, p.Y), 0xFFFFFFFFu);
    canvas.SetPixel(3, 0, clRed);  // outside: ignored
    canvas.SetPixel(2, 1, clRed);
    EXPECT_EQ(canvas.GetPixel(2, 1), format == pf1bit ? clBlack : clRed) << "through the palette";
  }
  TBitmap empty;
  EXPECT_EQ(empty.Canvas().GetPixel(0, 0), 0xFFFFFFFFu);
}

TEST(Bitmap, AssignSharesPixelsAndCopiesOnWrite)
{
  TBitmap a(2, 2, pf24bit);
  a.Canvas().SetPixel(0, 0, clRed);
  TBitmap b;
  b.Assign(&a);
  EXPECT_EQ(b.GetImage(), a.GetImage());
  EXPECT_EQ(b.GetPixelFormat(), pf24bit);

  b.ScanLine(0)[0] = 0xFF;  // blue channel of (0, 0) in b only
  EXPECT_EQ(a.Canvas().GetPixel(0, 0), clRed);
  EXPECT_EQ(b.Canvas().GetPixel(0, 0), RGB(255, 0, 255));

  TBitmap c;
  c.Assign(&a);
  a.Canvas().SetPixel(1, 1, clLime);
  EXPECT_EQ(c.Canvas().GetPixel(1, 1), clBlack);
  a.SetPixelFormat(pf8bit);
  EXPECT_EQ(c.GetPixelFormat(), pf24bit);
}

TEST(Bitmap, ScanLineOutsideRaises)
{
  TBitmap bitmap(4, 3, pf24bit);
  const TBitmap& constant = bitmap;
  EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), bitmap.GetRowStride());
  for (int row : {-1, 3, 1000}) {
    try {
      bitmap.ScanLine(row);
      ADD_FAILURE() << row;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "スキャンライン のインデックスが範囲を越えました");
    }
    EXPECT_THROW(constant.ScanLine(row), EInvalidGraphicOperation);
  }
}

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

// Reading opens regular files only: a FIFO (which would block an ordinary open until a writer comes)
// and a folder are refused at once.
TEST(FileStream, OpensRegularFilesOnly)
{
  TTempFolder folder;
  const std::string fifo = folder / "pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    TFileStream stream(fifo, fmOpenRead);
    ADD_FAILURE() << "opened a FIFO";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + fifo + " は通常のファイルではありません");
  }
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromFile(fifo), EFOpenError);
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(fifo), EFOpenError);

  const std::string sub = folder / "sub.bmp";
  fs::create_directory(sub);
  EXPECT_THROW(TFileStream(sub, fmOpenRead), EFOpenError);
  try {
    TFileStream stream(folder / "missing.bmp", fmOpenRead);
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + (folder / "missing.bmp") + " を開けません");
  }
}

TEST(Stream, ReadBufferPastTheEndRaises)
{
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buffer[4];
  try {
    stream.ReadBuffer(buffer, 3);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "ストリームの読み込みエラー");
  }
}

TEST(Stream, MemoryStreamsReadAlike)
{
  // From a position, read count: the bytes read and the position after, for both memory streams.
  const struct {
    std::int64_t Position;
    std::int64_t Count;
    std::string Read;
    std::int64_t After;
  } cases[] = {
      {0, 3, "abc", 3}, {0, 9, "abcde", 5}, {3, 2, "de", 5},
      {4, 7, "e", 5},   {5, 1, "", 5},      {8, 2, "", 8},  // past the end, where a seek may go
      {2, 0, "", 2},    {2, -4, "", 2},
  };
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.Position << ", " << c.Count << " bytes");
    TMemoryStream memory;
    memory.SetData(bytes);
    TReadOnlyMemoryStream readOnly(bytes);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&readOnly)}) {
      SCOPED_TRACE(stream->ClassName());
      stream->SetPosition(c.Position);
      char buffer[16] = {};
      EXPECT_EQ(stream->Read(buffer, c.Count), std::int64_t(c.Read.size()));
      EXPECT_EQ(std::string(buffer, c.Read.size()), c.Read);
      EXPECT_EQ(stream->GetPosition(), c.After);
    }
  }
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
