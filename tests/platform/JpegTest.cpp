// TJPEGImage: files made here with libjpeg directly (greyscale, progressive, CMYK, arithmetic, restart
// markers) open with the same pixels Qt's reader gives; saving gives the same bytes as libjpeg called
// with the same quality; damaged and hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include <jpeglib.h>

#include "Oracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Streams.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TJpegFixture {
  int Width = 16;
  int Height = 16;
  int Components = 3;
  J_COLOR_SPACE Space = JCS_EXT_BGR;
  J_COLOR_SPACE Stored = JCS_UNKNOWN;  // the file's colour space when not the default one
  int Quality = 75;
  bool Progressive = false;
  bool Arithmetic = false;
  unsigned Restart = 0;
  std::vector<jpeg_scan_info> Scans;  // a custom progression
  // Sample c of pixel (x, y).
  std::function<std::uint8_t(int x, int y, int c)> Sample = [](int x, int y, int c) {
    return std::uint8_t((x * 13 + y * 7 + c * 70) & 255);
  };
};

// Encodes with libjpeg directly (its default error handling is fine for a test).
TBytes EncodeDirect(const TJpegFixture& fixture)
{
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(fixture.Width);
  info.image_height = JDIMENSION(fixture.Height);
  info.input_components = fixture.Components;
  info.in_color_space = fixture.Space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, fixture.Quality, TRUE);
  if (fixture.Stored != JCS_UNKNOWN)
    jpeg_set_colorspace(&info, fixture.Stored);
  if (fixture.Progressive)
    jpeg_simple_progression(&info);
  if (!fixture.Scans.empty()) {
    info.scan_info = fixture.Scans.data();
    info.num_scans = int(fixture.Scans.size());
  }
  info.arith_code = fixture.Arithmetic ? TRUE : FALSE;
  info.restart_interval = fixture.Restart;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t(fixture.Width * fixture.Components));
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < fixture.Width; ++x)
      for (int c = 0; c < fixture.Components; ++c)
        row[std::size_t(x * fixture.Components + c)] = fixture.Sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  TBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::unique_ptr<TJPEGImage> LoadJpeg(const TBytes& bytes)
{
  TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(bytes)};
  auto jpeg = std::make_unique<TJPEGImage>();
  jpeg->LoadFromStream(stream);
  return jpeg;
}

std::unique_ptr<TBitmap> Decode(const TBytes& bytes)
{
  auto jpeg = LoadJpeg(bytes);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->Assign(jpeg.get());
  return bitmap;
}

// A 24-bit bitmap whose B,G,R samples are those of fixture.Sample.
std::unique_ptr<TBitmap> BitmapOf(const TJpegFixture& fixture)
{
  auto bitmap = std::make_unique<TBitmap>(fixture.Width, fixture.Height, pf24bit);
  for (int y = 0; y < fixture.Height; ++y)
    for (int x = 0; x < fixture.Width; ++x)
      for (int c = 0; c < 3; ++c)
        bitmap->ScanLine(y)[3 * x + c] = fixture.Sample(x, y, c);
  return bitmap;
}

TBytes Save(TJPEGImage& jpeg)
{
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return stream.Data();
}

// The scan script of a three-component progressive file with `count` scans (64 to 127): the DC
// scan, one scan per AC coefficient of Y, then Cb and Cr split into single coefficients and a rest.
std::vector<jpeg_scan_info> ManyScans(int count)
{
  std::vector<jpeg_scan_info> scans;
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int k = 1; k <= 63; ++k)
    scans.push_back({1, {0, 0, 0, 0}, k, k, 0, 0});
  const int left = count - 64;  // scans for Cb and Cr
  for (int component = 1; component <= 2; ++component) {
    const int mine = component == 1 ? left / 2 : left - left / 2;
    for (int k = 1; k < mine; ++k)
      scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
    scans.push_back({1, {component, 0, 0, 0}, mine, 63, 0, 0});
  }
  return scans;
}

}  // namespace

// Every kind of file libjpeg writes opens, with the pixels Qt's reader gives for the same bytes.
TEST(Jpeg, OpensWhatLibjpegWritesLikeTheOracle)
{
  struct TCase {
    const char* What;
    TJpegFixture Fixture;
    bool Grayscale;
    bool Progressive;
  };
  TJpegFixture grey;
  grey.Components = 1;
  grey.Space = JCS_GRAYSCALE;
  grey.Width = 21;
  grey.Height = 11;
  TJpegFixture progressive;
  progressive.Progressive = true;
  progressive.Width = 35;
  TJpegFixture progressiveGrey = grey;
  progressiveGrey.Progressive = true;
  TJpegFixture cmyk;
  cmyk.Components = 4;
  cmyk.Space = JCS_CMYK;
  TJpegFixture ycck = cmyk;
  ycck.Stored = JCS_YCCK;
  TJpegFixture arithmetic;
  arithmetic.Arithmetic = true;
  TJpegFixture restart;
  restart.Restart = 1;
  restart.Width = 40;
  TJpegFixture odd;
  odd.Width = 17;
  odd.Height = 9;
  const TCase cases[] = {
      {"baseline", TJpegFixture{}, false, false},
      {"odd size, 4:2:0", odd, false, false},
      {"greyscale", grey, true, false},
      {"progressive", progressive, false, true},
      {"progressive greyscale", progressiveGrey, true, true},
      {"CMYK (Adobe, inverted)", cmyk, false, false},
      {"YCCK", ycck, false, false},
      {"arithmetic coding", arithmetic, false, false},
      {"restart markers", restart, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TBytes bytes = EncodeDirect(c.Fixture);
    auto jpeg = LoadJpeg(bytes);
    EXPECT_EQ(jpeg->GetWidth(), c.Fixture.Width);
    EXPECT_EQ(jpeg->GetHeight(), c.Fixture.Height);
    EXPECT_EQ(jpeg->GetGrayscale(), c.Grayscale);
    EXPECT_EQ(jpeg->GetProgressiveEncoding(), c.Progressive);
    TBitmap bitmap;
    bitmap.Assign(jpeg.get());
    EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
    const TOraclePicture oracle = OracleDecodeBytes(bytes, "jpg");
    ASSERT_TRUE(oracle.Ok) << oracle.Error;
    EXPECT_EQ(BitmapPixels(bitmap), oracle.Pixels);
  }
}

// Adobe CMYK files store the inks inverted: 255 means no ink. A flat colour shows the conversion.
TEST(Jpeg, AdobeCmykBecomesRgb)
{
  TJpegFixture fixture;
  fixture.Components = 4;
  fixture.Space = JCS_CMYK;
  fixture.Quality = 100;
  // Stored C, M, Y, K = 255, 0, 255, 204: no cyan, full magenta, no yellow, 20 % black.
  fixture.Sample = [](int, int, int c) { return std::uint8_t(c == 0 || c == 2 ? 255 : c == 1 ? 0 : 204); };
  auto bitmap = Decode(EncodeDirect(fixture));
  const TColor colour = bitmap->Canvas().GetPixel(5, 5);
  EXPECT_NEAR(GetRValue(colour), 204, 1);
  EXPECT_NEAR(GetGValue(colour), 0, 1);
  EXPECT_NEAR(GetBValue(colour), 204, 1);
}

// Saving: colour, non-progressive, at the set quality: the very bytes libjpeg writes for the same
// pixels with its defaults and that quality. 32-bit bitmaps give the same file as 24-bit ones.
TEST(Jpeg, SavesLikeLibjpegAtTheSetQuality)
{
  TJpegFixture fixture;
  fixture.Width = 30;
  fixture.Height = 20;
  auto bitmap = BitmapOf(fixture);
  for (int quality : {90, 100, 1, 55}) {
    SCOPED_TRACE(quality);
    TJPEGImage jpeg;
    EXPECT_EQ(jpeg.GetCompressionQuality(), 90);
    if (quality != 90)
      jpeg.SetCompressionQuality(quality);
    jpeg.Assign(bitmap.get());
    fixture.Quality = quality;
    const TBytes saved = Save(jpeg);
    EXPECT_EQ(saved, EncodeDirect(fixture));

    TBitmap device;
    device.Assign(bitmap.get());
    device.SetPixelFormat(pfDevice);
    TJPEGImage fromDevice;
    fromDevice.SetCompressionQuality(quality);
    fromDevice.Assign(&device);
    EXPECT_EQ(Save(fromDevice), saved);
  }
}

// A greyscale or palette picture is still saved as a colour file (three components in SOF0).
TEST(Jpeg, SavesColourFromAnyFormat)
{
  TBitmap bitmap(9, 9, pf8bit);
  bitmap.Canvas().SetPixel(3, 3, clRed);
  TJPEGImage jpeg;
  jpeg.Assign(&bitmap);
  const TBytes bytes = Save(jpeg);
  auto again = LoadJpeg(bytes);
  EXPECT_FALSE(again->GetGrayscale());
  EXPECT_FALSE(again->GetProgressiveEncoding());
  bool baseline = false;
  for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      baseline = true;
      EXPECT_EQ(bytes[i + 9], 3);  // number of components
      break;
    }
  EXPECT_TRUE(baseline);
}

TEST(Jpeg, EmptyImageGivesAnEmptyBitmap)
{
  TJPEGImage jpeg;
  EXPECT_TRUE(jpeg.GetEmpty());
  TBitmap bitmap(3, 3);
  bitmap.Assign(&jpeg);
  EXPECT_TRUE(bitmap.GetEmpty());
  TMemoryStream stream;
  EXPECT_THROW(jpeg.SaveToStream(stream), EInvalidGraphic);  // there is no picture to write
}

// Images assigned from one another keep the same file; loading one again does not touch the other.
TEST(Jpeg, AssignedImagesKeepTheirFile)
{
  const TBytes bytes = EncodeDirect(TJpegFixture{});
  auto first = LoadJpeg(bytes);
  TJPEGImage second;
  second.Assign(first.get());
  TJpegFixture other;
  other.Width = 8;
  const TBytes otherBytes = EncodeDirect(other);
  TReadOnlyMemoryStream stream{std::span<const std::uint8_t>(otherBytes)};
  first->LoadFromStream(stream);
  EXPECT_EQ(first->GetWidth(), 8);
  EXPECT_EQ(second.GetWidth(), 16);
  EXPECT_EQ(Save(second), bytes);
}

TEST(Jpeg, QualityIsClampedToOneToHundred)
{
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(0);
  EXPECT_EQ(jpeg.GetCompressionQuality(), 1);
  jpeg.SetCompressionQuality(101);
  EXPECT_EQ(jpeg.GetCompressionQuality(), 100);
}

// Save to a file, open it again through the picture (extension in any case): the same size and
// nearly the same pixels at quality 100.
TEST(Jpeg, FileRoundTripThroughThePicture)
{
  const auto folder = std::filesystem::temp_directory_path() / ("duomira-jpeg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  TJpegFixture fixture;
  fixture.Width = 48;
  fixture.Height = 32;
  fixture.Sample = [](int x, int y, int c) { return std::uint8_t(c == 0 ? x * 5 : c == 1 ? y * 7 : 128); };
  auto bitmap = BitmapOf(fixture);
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(100);
  jpeg.Assign(bitmap.get());
  const std::string path = (folder / "round.JPEG").string();
  jpeg.SaveToFile(path);

  TPicture picture;
  picture.LoadFromFile(path);
  ASSERT_NE(dynamic_cast<TJPEGImage*>(picture.GetGraphic()), nullptr);
  EXPECT_EQ(picture.GetWidth(), 48);
  TBitmap decoded;
  decoded.Assign(picture.GetGraphic());
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const TColor a = decoded.Canvas().GetPixel(x, y), b = bitmap->Canvas().GetPixel(x, y);
      worst = std::max({worst, std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                        std::abs(GetBValue(a) - GetBValue(b))});
    }
  EXPECT_LE(worst, 8);  // chroma is stored at half resolution
  std::filesystem::remove_all(folder);
}

// Anything that is not a JPEG file is refused when it is loaded, before any decoding.
TEST(Jpeg, NonJpegIsRefusedAtLoad)
{
  const TBytes cases[] = {
      {},
      {'B', 'M', 0, 0},
      {0xFF, 0xD8},              // start of image and nothing else
      {0xFF, 0xD8, 0xFF, 0xD9},  // no frame at all
  };
  for (const TBytes& bytes : cases)
    EXPECT_THROW(LoadJpeg(bytes), EJPEG) << bytes.size();

  TJPEGImage jpeg;
  EXPECT_THROW(jpeg.LoadFromFile(TestDataPath("bmpsuite/g/rgb24.bmp")), EJPEG);
  try {
    jpeg.LoadFromFile(TestDataPath("bmpsuite/g/pal8.bmp"));
  } catch (const EJPEG& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JPEG エラー #", 0), 0u) << e.what();
    EXPECT_EQ(e.Cause(), "Not a JPEG file: starts with 0x42 0x4d");  // libjpeg's own words
  }
}

// A file cut short decodes what is there: libjpeg's warning about the missing data does not abort.
TEST(Jpeg, WarningsDoNotAbortADecode)
{
  TJpegFixture fixture;
  fixture.Width = 64;
  fixture.Height = 64;
  const TBytes whole = EncodeDirect(fixture);
  const TBytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3));
  auto full = Decode(whole);
  auto partial = Decode(cut);
  ASSERT_EQ(partial->GetHeight(), 64);
  for (int x = 0; x < 64; ++x)
    EXPECT_EQ(partial->Canvas().GetPixel(x, 0), full->Canvas().GetPixel(x, 0));
  // libjpeg fills the missing rows grey and says why; the image keeps its words for the caller.
  EXPECT_EQ(partial->Canvas().GetPixel(10, 63), RGB(128, 128, 128));
  for (const auto& [bytes, warning] : {std::pair{cut, "Premature end of JPEG file"}, std::pair{whole, ""}}) {
    auto jpeg = LoadJpeg(bytes);
    EXPECT_EQ(jpeg->GetWarning(), "");
    jpeg->Bitmap();
    EXPECT_EQ(jpeg->GetWarning(), warning);
  }
}

// Progressive files with 100 scans decode; one more scan stops the decode with an error.
TEST(Jpeg, MoreThanHundredScansStopTheDecode)
{
  TJpegFixture fixture;
  fixture.Scans = ManyScans(100);
  EXPECT_EQ(Decode(EncodeDirect(fixture))->GetWidth(), 16);

  fixture.Scans = ManyScans(101);
  auto jpeg = LoadJpeg(EncodeDirect(fixture));  // the header alone is fine
  TBitmap bitmap;
  try {
    bitmap.Assign(jpeg.get());
    ADD_FAILURE() << "decoded";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), PlatformText::SJPEGTooManyScans);
  }
}

// The frame header's size set to width x height: a file of a few hundred bytes that declares a large
// picture.
TBytes WithDeclaredSize(TBytes bytes, int width, int height)
{
  for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = std::uint8_t(height >> 8);
      bytes[i + 6] = std::uint8_t(height);
      bytes[i + 7] = std::uint8_t(width >> 8);
      bytes[i + 8] = std::uint8_t(width);
      return bytes;
    }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

// A file of several scans is decoded from the coefficients of the whole picture, which libjpeg holds
// beside the decoded picture: when both together pass 1 GiB the file is refused as too large when it is
// loaded, before anything is allocated. A single-scan file needs no such buffer.
TEST(Jpeg, CoefficientsOfSeveralScansCountInTheMemoryLimit)
{
  TJpegFixture progressive;
  progressive.Progressive = true;
  TJpegFixture grey = progressive;
  grey.Components = 1;
  grey.Space = JCS_GRAYSCALE;
  TJpegFixture separateScans;  // sequential, but each component in a scan of its own
  separateScans.Scans = {
      {1, {0, 0, 0, 0}, 0, 63, 0, 0}, {1, {1, 0, 0, 0}, 0, 63, 0, 0}, {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
  const TJpegFixture baseline;

  struct TCase {
    const char* Name;
    TBytes File;
    bool Refused;
  };
  const TCase cases[] = {
      // 768 MB of picture and 768 MB of coefficients (4:2:0).
      {"progressive 16000 x 16000", WithDeclaredSize(EncodeDirect(progressive), 16000, 16000), true},
      // 768 MB of picture and 512 MB of coefficients.
      {"progressive grey 16000 x 16000", WithDeclaredSize(EncodeDirect(grey), 16000, 16000), true},
      {"separate scans 16000 x 16000", WithDeclaredSize(EncodeDirect(separateScans), 16000, 16000), true},
      // 192 MB of each.
      {"progressive 8000 x 8000", WithDeclaredSize(EncodeDirect(progressive), 8000, 8000), false},
      // 4:2:0 at 13376 x 13376 is just within 1 GiB (537 MB each); at 13392 x 13392 it passes.
      {"progressive 13376 x 13376", WithDeclaredSize(EncodeDirect(progressive), 13376, 13376), false},
      {"progressive 13392 x 13392", WithDeclaredSize(EncodeDirect(progressive), 13392, 13392), true},
      // The picture alone: no coefficient buffer.
      {"baseline 16000 x 16000", WithDeclaredSize(EncodeDirect(baseline), 16000, 16000), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_LT(c.File.size(), 1000u);
    if (!c.Refused) {
      EXPECT_NO_THROW(LoadJpeg(c.File));
      continue;
    }
    try {
      LoadJpeg(c.File);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), PlatformText::SImageTooLarge);
    }
  }
}

// A decode error of a damaged file is our exception, raised when the bitmap takes the image.
TEST(Jpeg, FatalErrorsBecomeExceptions)
{
  TBytes bytes = EncodeDirect(TJpegFixture{});
  // Point the first scan at a Huffman table that was never defined.
  for (std::size_t i = 0; i + 6 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      bytes[i + 6] = 0x33;
      break;
    }
  auto jpeg = LoadJpeg(bytes);
  TBitmap bitmap;
  try {
    bitmap.Assign(jpeg.get());
    ADD_FAILURE() << "decoded";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Cause(), "Huffman table 0x03 was not defined");
  }
}
