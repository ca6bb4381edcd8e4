// Reading PNG with rows converted into the image on another thread while the next band inflates, and
// the picture then handed to a bitmap on row bands: the same pixels and the same events with one thread
// and with several, for every row converter, plain and interlaced, on pictures of several bands.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BitmapContents.h"
#include "Oracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PackedRows.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"
#include "png/PNGCommon.h"
#include "png/PNGReader.h"
#include "png/SyPNG.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void AddBE32(TBytes& v, std::uint32_t x)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    v.push_back(std::uint8_t(x >> shift));
}

void AddChunk(TBytes& file, const char* type, const TBytes& data)
{
  AddBE32(file, std::uint32_t(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  AddBE32(file, std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

struct TPngCase {
  const char* Name;
  std::uint8_t ColourType;
  int BitDepth;
  int Samples;               // per pixel
  bool OracleExact = false;  // checked against Qt's reader too (opaque 8-bit samples: the same colours)
};

constexpr int kWidth = 1201;  // every Adam7 pass has columns, and packed rows end inside a byte

// Rows of noise for a picture of about rawBytes of file rows (1.25 MiB: three bands), stored as the
// case's file rows, each row filtered by the first `filters` of None, Sub, Up, Average and Paeth in turn so
// that a band's first row depends on the row before it; the image data is split over IDAT chunks of
// 64 KiB. An interlaced file holds the same pixels as the plain one. Row badFilterRow of the data, when
// there is one, gets the filter type 7, which does not exist.
TBytes NoiseFile(const TPngCase& c, bool interlaced, int badFilterRow = -1, std::size_t rawBytes = std::size_t(5) << 18,
                 int filters = 3)
{
  const int bits = c.Samples * c.BitDepth;
  const std::size_t rowBytes = (std::size_t(kWidth) * std::size_t(bits) + 7) / 8;
  const int height = int(rawBytes / rowBytes + 1);
  std::vector<TBytes> rows(static_cast<std::size_t>(height), TBytes(rowBytes));
  std::uint32_t seed = std::uint32_t(bits);
  for (TBytes& row : rows)
    for (std::uint8_t& b : row) {
      seed = seed * 1664525u + 1013904223u;
      b = std::uint8_t(seed >> 24);
    }

  const std::size_t pixelBytes = std::size_t(std::max(1, bits / 8));
  TBytes stream;
  int filterTurn = 0;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const TAdam7Pass p = interlaced ? Adam7Passes[std::size_t(pass)] : TAdam7Pass{0, 1, 0, 1};
    const int passWidth = interlaced ? Adam7PassWidth(pass, kWidth) : kWidth;
    const std::size_t passBytes = (std::size_t(passWidth) * std::size_t(bits) + 7) / 8;
    TBytes above(passBytes, 0);
    for (int y = p.FirstRow; passWidth > 0 && y < height; y += p.RowStep) {
      TBytes row(passBytes, 0);
      for (int k = 0; k < passWidth; ++k) {
        const std::size_t x = std::size_t(p.FirstColumn + k * p.ColumnStep);
        const TBytes& source = rows[std::size_t(y)];
        if (bits < 8)
          SetPackedPixel(row, bits, k, PackedPixel(source, bits, int(x)));
        else
          std::copy_n(source.begin() + std::ptrdiff_t(x * pixelBytes), pixelBytes,
                      row.begin() + std::ptrdiff_t(std::size_t(k) * pixelBytes));
      }
      const int filter = filterTurn % filters;
      stream.push_back(std::uint8_t(filterTurn++ == badFilterRow ? 7 : filter));
      for (std::size_t i = 0; i < passBytes; ++i) {
        const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
        const int upperLeft = i >= pixelBytes ? above[i - pixelBytes] : 0;
        const int predicted = filter == 1   ? left
                              : filter == 2 ? above[i]
                              : filter == 3 ? (left + above[i]) / 2
                              : filter == 4 ? PaethPredictor(left, above[i], upperLeft)
                                            : 0;
        stream.push_back(std::uint8_t(row[i] - predicted));
      }
      above = row;
    }
  }
  uLongf size = compressBound(uLong(stream.size()));
  TBytes compressed(size);
  compress2(compressed.data(), &size, stream.data(), uLong(stream.size()), 1);
  compressed.resize(size);

  TBytes file{137, 80, 78, 71, 13, 10, 26, 10};
  TBytes header;
  AddBE32(header, kWidth);
  AddBE32(header, std::uint32_t(height));
  header.insert(header.end(), {std::uint8_t(c.BitDepth), c.ColourType, 0, 0, std::uint8_t(interlaced)});
  AddChunk(file, "IHDR", header);
  if (c.ColourType == 3) {
    TBytes palette;
    for (int i = 0; i < (1 << c.BitDepth); ++i)
      palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 5)});
    AddChunk(file, "PLTE", palette);
  }
  for (std::size_t at = 0; at < compressed.size(); at += 65536)
    AddChunk(file, "IDAT",
             TBytes(compressed.begin() + std::ptrdiff_t(at),
                    compressed.begin() + std::ptrdiff_t(std::min(compressed.size(), at + 65536))));
  AddChunk(file, "IEND", {});
  return file;
}

struct TLoaded {
  TBytes Pixels;
  TBytes BitmapPixels;  // after the picture is handed to a bitmap, the way a source image opens
  std::vector<std::string> Events;
};

TLoaded LoadWithThreads(const TBytes& file, int threads)
{
  const TThreadCountOverride count(threads);
  TLoaded loaded;
  const std::thread::id caller = std::this_thread::get_id();
  TSyPNG png;
  png.OnChange = [&](TObject*) {
    loaded.Events.push_back(std::this_thread::get_id() == caller ? "change" : "change on another thread");
  };
  png.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&, const std::string&) {
    loaded.Events.push_back("progress " + std::to_string(int(stage)) + " " + std::to_string(percent) +
                            (std::this_thread::get_id() == caller ? "" : " on another thread"));
  };
  TReadOnlyMemoryStream stream(file);
  png.LoadFromStream(stream);
  const TPixelBuffer& rows = png.GetInternalDIB()->GetImageInfo().Rows;
  loaded.Pixels.assign(rows.Data(), rows.Data() + rows.Size());
  TBitmap bitmap;
  bitmap.Assign(&png);
  const TPixelBuffer& pixels = bitmap.GetImage()->Pixels;
  loaded.BitmapPixels.assign(pixels.Data(), pixels.Data() + pixels.Size());
  return loaded;
}

// Our reader's bitmap of an opaque PNG against an independent reader's pixels.
void ExpectSameAsTheOracle(const TBytes& file)
{
  const TOraclePicture oracle = OracleDecodeBytes(file, "png");
  ASSERT_TRUE(oracle.Ok) << oracle.Error;
  std::vector<std::uint32_t> expected = oracle.Pixels;
  for (std::uint32_t& p : expected)
    p |= 0xFF000000u;
  TSyPNG png;
  TReadOnlyMemoryStream stream(file);
  png.LoadFromStream(stream);
  TBitmap bitmap;
  bitmap.Assign(&png);
  EXPECT_TRUE(BitmapPixels(bitmap) == expected) << "differs from the oracle";
}

TEST(PNGReadThreads, SamePixelsAndEventsWithOneThreadAndSeveral)
{
  // One row per converter: copied rows (palette 1 and 8 bits), repacked 2-bit grey, 16-bit levels,
  // grey with alpha, RGB to BGR at 8 and 16 bits, RGBA at 8 bits.
  const TPngCase cases[] = {
      {"RGB", 2, 8, 3, true},           {"RGBA", 6, 8, 4},
      {"grey 16 bits", 0, 16, 1},       {"palette 8 bits", 3, 8, 1, true},
      {"palette 1 bit", 3, 1, 1},       {"grey 2 bits", 0, 2, 1},
      {"grey alpha 16 bits", 4, 16, 2}, {"RGB 16 bits", 2, 16, 3},
  };
  for (const TPngCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes plainPixels;
    for (bool interlaced : {false, true}) {
      const TBytes file = NoiseFile(c, interlaced);
      const TLoaded one = LoadWithThreads(file, 1);
      // The load's progress reports around its one change (their shape is pinned below).
      ASSERT_GE(one.Events.size(), 3u);
      EXPECT_EQ(one.Events.front(), "progress 0 0");
      EXPECT_EQ(std::vector<std::string>(one.Events.end() - 2, one.Events.end()),
                (std::vector<std::string>{"change", "progress 2 100"}));
      // The same pixels, stored in passes, must come out the same.
      if (interlaced) {
        EXPECT_TRUE(one.Pixels == plainPixels) << "interlaced and plain differ";
      } else if (c.OracleExact) {
        // Band edges do not depend on the thread count: an independent reader checks them.
        ExpectSameAsTheOracle(file);
      }
      plainPixels = one.Pixels;
      for (int threads : {2, 3, 8}) {
        const TLoaded several = LoadWithThreads(file, threads);
        SCOPED_TRACE(testing::Message() << "interlaced " << interlaced << ", " << threads << " threads");
        EXPECT_TRUE(several.Pixels == one.Pixels);
        EXPECT_TRUE(several.BitmapPixels == one.BitmapPixels);
        EXPECT_EQ(several.Events, one.Events);
      }
    }
  }
}

// A picture of many rows a band (about 6 MiB of file rows, every filter type in turn): one thread takes
// each band in pieces, inflated and unfiltered in turn, several threads take whole bands, and zlib's
// stream gives the rows a band at a time. Every way gives the same pixels and the same events, for rows
// unfiltered straight into the image (palette) and through the row converters, plain and interlaced.
TEST(PNGReadThreads, BandsTakenWholeOrInPiecesGiveTheSamePicture)
{
  const TPngCase cases[] = {{"RGB", 2, 8, 3, true}, {"palette 8 bits", 3, 8, 1}, {"RGB 16 bits", 2, 16, 3}};
  for (const TPngCase& c : cases)
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Name << (interlaced ? ", interlaced" : ""));
      const TBytes file = NoiseFile(c, interlaced, -1, std::size_t(6) << 20, 5);
      const TLoaded one = LoadWithThreads(file, 1);
      for (const int threads : {2, 3}) {
        const TLoaded several = LoadWithThreads(file, threads);
        EXPECT_TRUE(several.Pixels == one.Pixels) << threads << " threads";
        EXPECT_EQ(several.Events, one.Events) << threads << " threads";
      }
      const TPNGInflateAtOnceLimit streaming(0);
      const TLoaded streamed = LoadWithThreads(file, 1);
      EXPECT_TRUE(streamed.Pixels == one.Pixels) << "streamed";
      if (c.OracleExact && !interlaced) {
        ExpectSameAsTheOracle(file);
      }
    }
}

// The message of the exception a load raises, or "" when it loads.
std::string LoadError(const TBytes& file, int threads)
{
  const TThreadCountOverride count(threads);
  TSyPNG png;
  TReadOnlyMemoryStream stream(file);
  try {
    png.LoadFromStream(stream);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// A read-ahead limit above the inflated rows of a noise file (1.25 MiB and a row) but below them and their
// compressed data (noise hardly compresses): part of the data is read ahead, the rest streams.
constexpr std::size_t kPartReadAhead = 2'000'000;

TEST(PNGReadThreads, DamageInALaterBandFailsAsWithOneThread)
{
  // Bands large enough that several threads hand them between each other (about 6 MiB of rows).
  const TPngCase rgb{"RGB", 2, 8, 3};
  const std::size_t rawBytes = std::size_t(6) << 20;
  const TBytes good = NoiseFile(rgb, false, -1, rawBytes);
  // A row past the first bands (1300 of 1746) with a filter type that does not exist, and the image data
  // cut off at two thirds: unfiltering or inflating fails while the bands before are converted.
  const TBytes damaged = NoiseFile(rgb, false, 1300, rawBytes);
  const TBytes cut = [&] {
    TBytes bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
    AddChunk(bytes, "IEND", {});
    return bytes;
  }();
  for (const TBytes* file : {&damaged, &cut}) {
    const std::string one = LoadError(*file, 1);
    EXPECT_NE(one, "") << "the damaged file loaded";
    for (int threads : {2, 3})
      EXPECT_EQ(LoadError(*file, threads), one) << threads << " threads";
    // Streaming the data, or streaming after reading part of it ahead, fails the same way.
    for (const std::size_t limit : {std::size_t(0), kPartReadAhead}) {
      const TPNGInflateAtOnceLimit scope(limit);
      EXPECT_EQ(LoadError(*file, 2), one) << "limit " << limit;
    }
  }
}

// The image data inflated at once, streamed from the start, and streamed after a part was read ahead (the
// data is split over chunks of 64 KiB): the same picture and events every way, plain and interlaced.
TEST(PNGReadThreads, InflatingAtOnceAndStreamingGiveTheSamePicture)
{
  const TPngCase cases[] = {{"RGB", 2, 8, 3}, {"palette 1 bit", 3, 1, 1}, {"grey alpha 16 bits", 4, 16, 2}};
  for (const TPngCase& c : cases)
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Name << (interlaced ? ", interlaced" : ""));
      const TBytes file = NoiseFile(c, interlaced);
      const TLoaded atOnce = LoadWithThreads(file, 2);
      for (const std::size_t limit : {std::size_t(0), kPartReadAhead}) {
        const TPNGInflateAtOnceLimit scope(limit);
        const TLoaded streamed = LoadWithThreads(file, 2);
        EXPECT_TRUE(streamed.Pixels == atOnce.Pixels) << "limit " << limit;
        EXPECT_EQ(streamed.Events, atOnce.Events) << "limit " << limit;
      }
    }
}

// A 12-megapixel picture (4000 x 3000, 1-bit grey: the narrowest rows, so the fewest bytes per row)
// whose rows are all zeros, filter None.
TBytes TwelveMegapixelFile(bool interlaced, bool cutShort)
{
  constexpr int width = 4000, height = 3000;
  std::size_t rawBytes = 0;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const int w = interlaced ? Adam7PassWidth(pass, width) : width;
    const int h = interlaced ? Adam7PassHeight(pass, height) : height;
    rawBytes += std::size_t(h) * ((std::size_t(w) + 7) / 8 + 1);
  }
  const TBytes raw(cutShort ? rawBytes / 2 : rawBytes, 0);
  uLongf size = compressBound(uLong(raw.size()));
  TBytes compressed(size);
  compress2(compressed.data(), &size, raw.data(), uLong(raw.size()), 1);
  compressed.resize(size);
  TBytes file{137, 80, 78, 71, 13, 10, 26, 10};
  TBytes header;
  AddBE32(header, width);
  AddBE32(header, height);
  header.insert(header.end(), {1, 0, 0, 0, std::uint8_t(interlaced)});
  AddChunk(file, "IHDR", header);
  AddChunk(file, "IDAT", compressed);
  AddChunk(file, "IEND", {});
  return file;
}

// The progress of a load: a starting report, then running reports whose percentages rise (each reported
// once, at most about a hundred of them, at least five for a 12-megapixel picture, never more than a
// quarter of the rows apart, from 0 to the first and from the last to the end too: the data is inflated
// band by band with the rows, so no long stretch of work goes unreported), then the ending report with
// 100, or with 0 when the load fails; every report on the calling thread, the same for any number of
// threads.
TEST(PNGReadThreads, ProgressStartsRisesAndEndsOnTheCallingThread)
{
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    std::vector<std::string> oneThread;
    for (const int threads : {1, 2}) {
      const std::vector<std::string> events = LoadWithThreads(TwelveMegapixelFile(interlaced, false), threads).Events;
      ASSERT_GE(events.size(), 3u);
      EXPECT_EQ(events.front(), "progress 0 0");
      EXPECT_EQ(events.back(), "progress 2 100");
      std::vector<int> running;
      for (const std::string& e : events)
        if (e.rfind("progress 1 ", 0) == 0)
          running.push_back(std::stoi(e.substr(11)));  // " on another thread" would be left over: see below
      EXPECT_GE(running.size(), 5u);
      EXPECT_LE(running.size(), 100u);
      EXPECT_TRUE(std::is_sorted(running.begin(), running.end(), std::less_equal<int>())) << "not rising";
      EXPECT_GE(running.front(), 1);
      EXPECT_LE(running.back(), 100);
      int previous = 0;
      for (const int percent : running) {
        EXPECT_LE(percent - previous, 25) << "a gap before " << percent;
        previous = percent;
      }
      EXPECT_GE(previous, 75) << "a gap before the end";
      for (const std::string& e : events)
        EXPECT_EQ(e.find("another thread"), std::string::npos) << e;
      if (threads == 1)
        oneThread = events;
      else
        EXPECT_EQ(events, oneThread);
    }
  }

  const TThreadCountOverride count(2);
  TSyPNG png;
  std::vector<std::string> events;
  png.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&, const std::string&) {
    events.push_back(std::to_string(int(stage)) + " " + std::to_string(percent));
  };
  const TBytes cut = TwelveMegapixelFile(false, true);
  TReadOnlyMemoryStream stream(cut);
  EXPECT_THROW(png.LoadFromStream(stream), Exception);
  ASSERT_GE(events.size(), 3u) << "no running reports before the data ran out";
  EXPECT_EQ(events.front(), "0 0");
  EXPECT_EQ(events.back(), "2 0");
}

// The bitmap a loaded file gives by Assign, or by TakeInto as opening a source image does.
TBitmapContents BitmapOfFile(const TBytes& file, bool take)
{
  TSyPNG png;
  TReadOnlyMemoryStream stream(file);
  png.LoadFromStream(stream);
  return BitmapMadeBy([&](TBitmap& bitmap) {
    if (take)
      png.TakeInto(bitmap);
    else
      bitmap.Assign(&png);
  });
}

// A bitmap that takes the decoded rows is the one Assign makes from them (format, palette, every byte of
// every row, one change), for every file of the suite and for noise pictures of several bands in every
// row layout, on one thread and several.
TEST(PNGReadThreads, TakenBitmapIsTheAssignedOne)
{
  std::vector<std::pair<std::string, TBytes>> files;
  for (const std::string& path : TestDataFiles("pngsuite/png", ".png")) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::ifstream in(path, std::ios::binary);
    if (name[0] != 'x')  // the damaged files do not load
      files.emplace_back(name, TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  ASSERT_GT(files.size(), 150u);
  const TPngCase noise[] = {{"RGB", 2, 8, 3},           {"RGBA", 6, 8, 4},
                            {"grey 16 bits", 0, 16, 1}, {"palette 8 bits", 3, 8, 1},
                            {"palette 1 bit", 3, 1, 1}, {"grey alpha 16 bits", 4, 16, 2}};
  for (const TPngCase& c : noise)
    files.emplace_back(std::string("noise ") + c.Name, NoiseFile(c, false));
  for (const auto& [name, file] : files)
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << name << ", " << threads << " threads");
      const TThreadCountOverride count(threads);
      EXPECT_TRUE(BitmapOfFile(file, true) == BitmapOfFile(file, false));
    }
}

}  // namespace
