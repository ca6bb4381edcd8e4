// Opening source images through the shell's Qt-free code, as the windows and duomira-cli do: what a 32-bit
// BMP becomes when it is written as a PNG, what a picture with a short palette becomes as BMP and GIF, what a
// file's header alone tells about the picture an open would give, and how the format rows follow the graphic
// classes registered for extensions.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Oracle.h"
#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "app/ImageFiles.h"
#include "app/ImageFormats.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Streams.h"
#include "png/SyPNG.h"

#include <zlib.h>

namespace {

using TBytes = std::vector<std::uint8_t>;

std::string Data(const std::string& relative)
{
  return std::string(DUOMIRA_TESTDATA) + "/" + relative;
}

void WriteBytes(const std::string& path, const TBytes& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Add32(TBytes& v, std::uint32_t x)
{
  for (int i = 0; i < 4; ++i)
    v.push_back(std::uint8_t(x >> (8 * i)));
}

// A 4 x 1 BMP of 32 bits per pixel with a 40-byte header: plain (compression 0) or BI_ALPHABITFIELDS
// (6) with its four masks behind the header. The pixels are blue 10 * x, green 20, red 30, and the
// fourth bytes 0, 77, 128, 255.
TBytes FourPixelBmp(std::uint32_t compression)
{
  const bool masks = compression == 6;
  const std::uint32_t offset = 14 + 40 + (masks ? 16 : 0);
  TBytes f = {'B', 'M'};
  Add32(f, offset + 16);  // file size
  Add32(f, 0);
  Add32(f, offset);
  Add32(f, 40);                      // header size
  Add32(f, 4);                       // width
  Add32(f, 1);                       // height
  f.insert(f.end(), {1, 0, 32, 0});  // planes, bits per pixel
  Add32(f, compression);
  Add32(f, 16);  // image size
  Add32(f, 2835);
  Add32(f, 2835);
  Add32(f, 0);  // colours used
  Add32(f, 0);
  if (masks)
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
      Add32(f, m);
  const std::uint8_t fourth[4] = {0, 77, 128, 255};
  for (int x = 0; x < 4; ++x)
    f.insert(f.end(), {std::uint8_t(10 * x), 20, 30, fourth[x]});
  return f;
}

// Opens a source file and writes it as a PNG as `duomira-cli convert` does; Qt's reader reads the PNG.
TOraclePicture ConvertedToPNG(const std::string& source, const TTempFolder& temp)
{
  TOpenedImage image;
  EXPECT_EQ(OpenSourceImage(source, image), ooOpened) << image.Cause;
  if (!image.Bitmap)
    return {};
  TPicture picture;
  picture.Assign(image.Bitmap.get());
  const std::string out = temp.Path("converted.png");
  WriteResult(picture, SaveEntryForName(out), out);
  return OracleDecode(out);
}

void AddBE32(TBytes& v, std::uint32_t x)
{
  for (int i = 3; i >= 0; --i)
    v.push_back(std::uint8_t(x >> (8 * i)));
}

void AppendPNGChunk(TBytes& file, const char* type, const TBytes& data)
{
  AddBE32(file, std::uint32_t(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  AddBE32(file, std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

// The two colours of the short palettes below; every other index shows black.
constexpr std::uint32_t kShortPalette[2] = {0xC81E3C, 0x0ADC5A};

// The index of pixel (x, y) in the short-palette pictures: 0 to 255 along the rows of 16 x 16.
int ShortPaletteIndex(int x, int y)
{
  return y * 16 + x;
}

// A 16 x 16 PNG of 8-bit palette indices (colour type 3) whose PLTE has 2 entries while the pixels use
// every index up to 255.
TBytes ShortPalettePNG()
{
  TBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  AppendPNGChunk(file, "IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 3, 0, 0, 0});  // 16 x 16, depth 8, type 3
  AppendPNGChunk(file, "PLTE", {0xC8, 0x1E, 0x3C, 0x0A, 0xDC, 0x5A});
  TBytes rows;
  for (int y = 0; y < 16; ++y) {
    rows.push_back(0);  // filter type None
    for (int x = 0; x < 16; ++x)
      rows.push_back(std::uint8_t(ShortPaletteIndex(x, y)));
  }
  uLongf size = compressBound(uLong(rows.size()));
  TBytes compressed(size);
  EXPECT_EQ(compress(compressed.data(), &size, rows.data(), uLong(rows.size())), Z_OK);
  compressed.resize(size);
  AppendPNGChunk(file, "IDAT", compressed);
  AppendPNGChunk(file, "IEND", {});
  return file;
}

// The same picture as a bottom-up 8-bit BMP whose header says 2 colours used (biClrUsed), with 2 entries.
TBytes ShortPaletteBMP()
{
  TBytes f = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 2 * 4;
  Add32(f, offset + 16 * 16);
  Add32(f, 0);
  Add32(f, offset);
  Add32(f, 40);
  Add32(f, 16);
  Add32(f, 16);
  f.insert(f.end(), {1, 0, 8, 0});
  Add32(f, 0);
  Add32(f, 16 * 16);
  Add32(f, 2835);
  Add32(f, 2835);
  Add32(f, 2);  // colours used
  Add32(f, 0);
  for (std::uint32_t rgb : kShortPalette)
    f.insert(f.end(), {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), 0});
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 16; ++x)
      f.push_back(std::uint8_t(ShortPaletteIndex(x, y)));
  return f;
}

std::vector<std::uint32_t> Opaque(std::vector<std::uint32_t> pixels)
{
  for (std::uint32_t& p : pixels)
    p |= 0xFF000000u;
  return pixels;
}

}  // namespace

// A palette shorter than the indices its pixels use, from a PNG or a BMP: the picture shows those pixels
// black (readers differ on such a source: Qt's shows them in the first entry). Saved as BMP and as GIF it
// keeps the picture it shows, for our reader and for Qt's: the files' colour tables cover every index, so
// the GIF save succeeds and no reader meets an index past a table.
TEST(ImageFiles, ShortPaletteSavesAsThePictureItShows)
{
  TTempFolder temp;
  WriteBytes(temp.Path("short-palette.png"), ShortPalettePNG());
  WriteBytes(temp.Path("short-palette.bmp"), ShortPaletteBMP());
  std::vector<std::uint32_t> shown;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int index = ShortPaletteIndex(x, y);
      shown.push_back(0xFF000000u | (index < 2 ? kShortPalette[index] : 0));
    }
  for (const char* source : {"short-palette.png", "short-palette.bmp"}) {
    SCOPED_TRACE(source);
    TOpenedImage image;
    ASSERT_EQ(OpenSourceImage(temp.Path(source), image), ooOpened) << image.Cause;
    ASSERT_EQ(image.Bitmap->GetPixelFormat(), pf8bit);
    ASSERT_EQ(image.Bitmap->GetPalette().Count(), 2);
    ASSERT_EQ(Opaque(BitmapPixels(*image.Bitmap)), shown);
    TPicture picture;
    picture.Assign(image.Bitmap.get());
    for (const char* saved : {"saved.bmp", "saved.gif"}) {
      SCOPED_TRACE(saved);
      const std::string out = temp.Path(saved);
      ASSERT_NO_THROW(WriteResult(picture, SaveEntryForName(out), out));
      TOpenedImage again;
      ASSERT_EQ(OpenSourceImage(out, again), ooOpened) << again.Cause;
      EXPECT_EQ(Opaque(BitmapPixels(*again.Bitmap)), shown);
      const TOraclePicture oracle = OracleDecode(out);
      ASSERT_TRUE(oracle.Ok) << oracle.Error;
      EXPECT_EQ(oracle.Pixels, shown);
    }
  }
}

// A 32-bit BMP without an alpha mask is opaque: written as a PNG it shows its colours, not an invisible
// or partly transparent picture. One with an alpha mask keeps its alpha in the PNG.
TEST(ImageFiles, ThirtyTwoBitBmpToPngIsOpaqueUnlessTheBmpHasAnAlphaMask)
{
  TTempFolder temp;
  WriteBytes(temp.Path("plain-fourth-bytes-vary.bmp"), FourPixelBmp(0));
  WriteBytes(temp.Path("alpha-bit-fields.bmp"), FourPixelBmp(6));
  struct TCase {
    std::string File;
    bool KeepsAlpha;
    std::vector<std::uint32_t> Expected;  // 0xAARRGGBB; empty: as Qt's reader reads the BMP
  };
  const std::vector<TCase> cases = {
      {Data("bmpsuite/g/rgb32.bmp"), false, {}},       // plain, every fourth byte 0
      {Data("bmpsuite/g/rgb32bfdef.bmp"), false, {}},  // bit fields without an alpha mask
      {temp.Path("plain-fourth-bytes-vary.bmp"), false, {0xFF1E1400, 0xFF1E140A, 0xFF1E1414, 0xFF1E141E}},
      {Data("pngsuite/bmp/basn6a08.bmp"), true, {}},  // bit fields with an alpha mask in a V5 header
      {temp.Path("alpha-bit-fields.bmp"), true, {0x001E1400, 0x4D1E140A, 0x801E1414, 0xFF1E141E}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const TOraclePicture png = ConvertedToPNG(c.File, temp);
    ASSERT_TRUE(png.Ok) << png.Error;
    std::vector<std::uint32_t> expected = c.Expected;
    if (expected.empty()) {
      const TOraclePicture bmp = OracleDecode(c.File);
      ASSERT_TRUE(bmp.Ok) << bmp.Error;
      expected = bmp.Pixels;
    }
    EXPECT_EQ(png.Pixels, expected);
    int transparent = 0;
    for (std::uint32_t p : png.Pixels)
      transparent += (p >> 24) != 255;
    EXPECT_EQ(transparent > 0, c.KeepsAlpha) << transparent << " pixels not opaque";
  }
}

// What the header says is what an open gives: size, bitmap format and palette, for every file of the
// suites that opens (damaged pixel data may go unnoticed by the header, so only files that open count).
TEST(ImageFiles, HeaderDescriptionMatchesWhatAnOpenGives)
{
  std::vector<std::string> files;
  for (const char* folder : {"bmpsuite/g", "bmpsuite/b", "pngsuite/png", "pngsuite/bmp", "gif-test-suite"}) {
    const std::vector<std::string> more = TestDataFiles(folder);
    files.insert(files.end(), more.begin(), more.end());
  }
  TTempFolder temp;
  files.push_back(WriteJpeg(temp.Path("colour.jpg"), 9, 5, RGB(200, 30, 60)));
  int compared = 0;
  for (const std::string& file : files) {
    if (SourceFormat(file) == nullptr)
      continue;
    SCOPED_TRACE(file);
    TOpenedImage image;
    const TOpenOutcome opened = OpenSourceImage(file, image);
    TSourceSummary summary;
    const TOpenOutcome described = DescribeSourceImage(file, summary);
    if (opened != ooOpened) {
      EXPECT_EQ(opened, ooReadFailed);
      continue;
    }
    ASSERT_EQ(described, ooOpened) << summary.Cause;
    EXPECT_EQ(summary.FileFormat, image.FileFormat);
    EXPECT_EQ(summary.Width, image.Width);
    EXPECT_EQ(summary.Height, image.Height);
    EXPECT_EQ(summary.Format, image.Bitmap->GetPixelFormat());
    EXPECT_EQ(summary.BitsPerPixel, image.Bitmap->GetBitsPerPixel());
    EXPECT_EQ(summary.PaletteCount, image.Bitmap->GetPalette().Count());
    ++compared;
  }
  EXPECT_GT(compared, 350);
}

// A PNG whose header declares 16384 x 16384 grey pixels but whose data holds a 3 x 2 picture: the
// description answers from the header (no picture of 256 MiB is made for it), while an open fails at the
// end of the data.
TEST(ImageFiles, HeaderDescriptionOfAHugeDeclaredPictureReadsNoPixels)
{
  TBitmap small(3, 2, pf8bit);
  TSyPNG png;
  png.Assign(&small);
  TMemoryStream stream;
  png.SaveToStream(stream);
  TBytes bytes = stream.Data();
  // IHDR data starts at byte 16: width and height, big-endian. Our reader does not check CRCs.
  for (int at : {16, 20}) {
    bytes[std::size_t(at) + 2] = 0x40;  // 0x4000 = 16384
    bytes[std::size_t(at) + 3] = 0x00;
  }
  TTempFolder temp;
  const std::string file = temp.Path("huge-declared.png");
  WriteBytes(file, bytes);

  TSourceSummary summary;
  ASSERT_EQ(DescribeSourceImage(file, summary), ooOpened) << summary.Cause;
  EXPECT_EQ(summary.Width, 16384);
  EXPECT_EQ(summary.Height, 16384);
  EXPECT_EQ(summary.Format, pf8bit);
  EXPECT_EQ(summary.PaletteCount, 256);
  ASSERT_FALSE(summary.Details.Lines.empty());
  EXPECT_EQ(summary.Details.Lines[0].rfind("colour type 3, bit depth 8, not interlaced", 0), 0u)
      << summary.Details.Lines[0];

  TOpenedImage image;
  EXPECT_EQ(OpenSourceImage(file, image), ooReadFailed);
}

// Which extensions open a file as a format is what the picture holder has registered for the format's graphic
// class: one more extension registered for the JPEG class opens, describes and saves as JPEG, and joins the
// open dialog's patterns after the class's own. The save still appends the format's first extension.
TEST(ImageFiles, FormatsFollowTheExtensionsRegisteredForTheirClasses)
{
  TTempFolder temp;
  const std::string file = WriteJpeg(temp.Path("photo.jfif"), 5, 3, RGB(200, 30, 60));
  TOpenedImage image;
  EXPECT_EQ(OpenSourceImage(file, image), ooUnsupported);
  EXPECT_EQ(SaveEntryForName(file), 0);

  TPicture::RegisterFileFormat("JFIF", "JPEG", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); });
  ASSERT_EQ(OpenSourceImage(file, image), ooOpened) << image.Cause;
  EXPECT_STREQ(image.FileFormat->Name, "JPEG");
  EXPECT_EQ(image.Width, 5);
  TSourceSummary summary;
  ASSERT_EQ(DescribeSourceImage(file, summary), ooOpened) << summary.Cause;
  EXPECT_EQ(summary.Details.Words, ", colour, baseline");
  EXPECT_EQ(SaveEntryForName(temp.Path("copy.JFIF")), 2);
  EXPECT_EQ(SaveFileName(temp.Path("copy.jfif"), 2), temp.Path("copy.jfif.jpg"));
  EXPECT_EQ(ImageExtensions(), (std::vector<std::string>{".bmp", ".jpg", ".jpeg", ".jfif", ".png", ".gif"}));

  // Back to the classes' own registrations, in their order.
  TPicture::UnregisterGraphicClass("TJPEGImage");
  for (const char* extension : {"JPG", "JPEG"})
    TPicture::RegisterFileFormat(extension, "JPEG イメージ ファイル", "TJPEGImage",
                                 [] { return std::make_unique<TJPEGImage>(); });
  EXPECT_EQ(ImageExtensions(), (std::vector<std::string>{".bmp", ".jpg", ".jpeg", ".png", ".gif"}));
}

// A save dialog entry that is none of the formats that save is refused with the program's message, and
// nothing is written.
TEST(ImageFiles, AnEntryThatSavesNoFormatIsRefused)
{
  TTempFolder temp;
  TPicture picture;
  picture.Assign(Filled(2, 2, RGB(1, 2, 3)).get());
  for (int entry : {0, -1, int(SaveFilterNames().size()) + 1}) {
    SCOPED_TRACE(entry);
    const std::string out = temp.Path("out.bmp");
    try {
      WriteResult(picture, entry, out);
      ADD_FAILURE() << "written";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), AppText::SUnsupportedFile);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(SaveFileName(out, entry), "");
  }
}
