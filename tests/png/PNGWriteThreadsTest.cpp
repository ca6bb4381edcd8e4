// Saving PNG with rows filtered in bands on several threads, and photo-like data deflated in bands on
// several threads: the file is byte for byte the one that one thread writes, and it reads back to the
// same pixels, for pictures big enough to be split.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"
#include "png/PNGDeflate.h"
#include "png/SyPNG.h"

namespace {

// The zlib stream of size bytes of data: header, bands of bandBytes each compressed in order by compressBand(band, out,
// room) into room bytes each, and the Adler-32 of the whole data.
template <class TCompress>
TDeflatedStream BandedStream(std::size_t size, std::size_t bandBytes, std::span<const std::uint8_t> header,
                             std::size_t room, TCompress compressBand)
{
  const std::size_t bands = (size + bandBytes - 1) / bandBytes;
  constexpr std::size_t kChecksumBytes = 4;
  TDeflatedStream out{UnclearedBuffer(header.size() + bands * room + kChecksumBytes), {}};
  std::uint8_t* const start = out.Buffer.Bytes.get();
  std::copy(header.begin(), header.end(), start);
  out.Pieces.emplace_back(start, header.size());
  std::uint32_t adler = 1;
  for (std::size_t b = 0; b < bands; ++b) {
    std::uint8_t* const bandOut = start + header.size() + b * room;
    const TCompressedBand band = compressBand(b, bandOut, room);
    out.Pieces.emplace_back(bandOut, band.Length);
    const std::size_t from = b * bandBytes;
    adler = CombineAdler(adler, band.Adler, std::min(size, from + bandBytes) - from);
  }
  std::uint8_t* const checksum = start + header.size() + bands * room;
  StoreBE32(checksum, adler);
  out.Pieces.emplace_back(checksum, kChecksumBytes);
  return out;
}

// The zlib stream of size bytes of filtered image data made with all of it at hand, from the same parts
// the writer uses: the reference that the writer's stream, made in groups of rows, must equal.
TDeflatedStream DeflateImageData(const std::uint8_t* data, std::size_t size, TPNGDeflateEffort effort)
{
  std::vector<std::span<const std::uint8_t>> samples;
  for (const TDataPiece& piece : DeflateSamplePieces(size))
    samples.emplace_back(data + piece.From, piece.Length);
  if (effort != TPNGDeflateEffort::Default || !RunLengthIsSmaller(samples)) {
    TFarBandDeflater deflater(effort);
    const std::array<std::uint8_t, 2> header = PNGFarBandHeader(effort);
    return BandedStream(size, PNGFarBandBytes, header, deflater.Bound(std::min(size, PNGFarBandBytes)),
                        [&](std::size_t b, std::uint8_t* out, std::size_t room) {
                          return CompressFarBand(deflater, size, b, data + b * PNGFarBandBytes, out, room);
                        });
  }
  TRunLengthDeflater deflater;
  return BandedStream(size, PNGRunLengthBandBytes, PNGRunLengthHeader,
                      deflater.Bound(std::min(size, PNGRunLengthBandBytes)),
                      [&](std::size_t b, std::uint8_t* out, std::size_t room) {
                        return CompressRunLengthBand(deflater, size, b, data + b * PNGRunLengthBandBytes, out, room);
                      });
}

using TBytes = std::vector<std::uint8_t>;

// Grainy rows over smooth shapes, so that neighbouring rows choose different filters and a band
// boundary that used the wrong row above would change the bytes.
std::unique_ptr<TSyPNG> GrainyImage(int bitCount, int width, int height)
{
  auto png = std::make_unique<TSyPNG>();
  std::vector<TRGBQuad> palette;
  for (int i = 0; bitCount <= 8 && i < (1 << bitCount); ++i)
    palette.push_back(TRGBQuad{std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3), 0});
  png->GetInternalDIB()->CreateImage(width, height, bitCount, int(palette.size()),
                                     palette.empty() ? nullptr : palette.data(), false);
  const TGLDImageInfo& info = png->GetInternalDIB()->GetImageInfo();
  std::uint32_t seed = std::uint32_t(bitCount);
  const std::size_t rowBytes = (std::size_t(width) * std::size_t(bitCount) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = info.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = std::uint8_t((i / 5 + std::size_t(y) * 3) + ((seed >> 24) & 7));
    }
  }
  return png;
}

// Flat stripes of colour a few pixels wide, the same on every row: deflate finds its repeats far back.
std::unique_ptr<TSyPNG> DrawingImage(int width, int height)
{
  auto png = std::make_unique<TSyPNG>();
  png->GetInternalDIB()->CreateImage(width, height, 24, 0, nullptr, false);
  const TGLDImageInfo& info = png->GetInternalDIB()->GetImageInfo();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x)
      info.Row(y)[x] = std::uint8_t((x / 21) * 40 + (x % 3) * 90 + (y / 50) * 7);
  return png;
}

// The data of every IDAT chunk of a PNG file, in order.
TBytes ImageData(const TBytes& file)
{
  TBytes data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = LoadBE32(&file[at]);
    if (LoadBE32(&file[at + 4]) == 0x49444154u)
      data.insert(data.end(), &file[at + 8], &file[at + 8 + length]);
    at += 12 + length;
  }
  return data;
}

// The filtered rows a zlib stream holds.
TBytes Inflated(const TBytes& stream)
{
  TBytes out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    out.resize(out.size() + (1 << 20));
    z.next_out = out.data() + out.size() - (1 << 20);
    z.avail_out = 1 << 20;
    result = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END)
    out.clear();
  return out;
}

TBytes Joined(const TDeflatedStream& stream)
{
  TBytes bytes;
  for (const std::span<const std::uint8_t>& piece : stream.Pieces)
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

TBytes SaveWithThreads(TSyPNG& png, int threads)
{
  const TThreadCountOverride count(threads);
  TMemoryStream stream;
  png.SaveToStream(stream);
  return stream.Data();
}

TEST(PNGWriteThreads, SameFileWithOneAndSeveralThreads)
{
  struct TCase {
    int BitCount;
    int Width;
    int Height;
  };
  // Each well above the size that is split into bands (a quarter MiB of rows).
  const TCase cases[] = {{1, 3001, 800}, {4, 1601, 400}, {8, 1203, 300}, {24, 601, 211}, {32, 599, 203}};
  for (const TCase& c : cases) {
    const std::unique_ptr<TSyPNG> source = GrainyImage(c.BitCount, c.Width, c.Height);
    for (bool interlace : {false, true}) {
      for (int filter : {0, 4}) {
        const std::string what = std::to_string(c.BitCount) + " bits, interlace " + std::to_string(interlace) +
                                 ", filter " + std::to_string(filter);
        source->SetInterlace(interlace);
        source->SetFilter(filter);
        const TBytes one = SaveWithThreads(*source, 1);
        for (int threads : {2, 3})
          EXPECT_EQ(SaveWithThreads(*source, threads), one) << what << ", " << threads;

        TSyPNG loaded;
        TMemoryStream stream;
        stream.SetData(one);
        stream.SetPosition(0);
        loaded.LoadFromStream(stream);
        const TGLDImageInfo& expected = source->GetInternalDIB()->GetImageInfo();
        const TGLDImageInfo& actual = loaded.GetInternalDIB()->GetImageInfo();
        ASSERT_EQ(actual.Height, c.Height) << what;
        const std::size_t bits = std::size_t(c.Width) * std::size_t(c.BitCount);
        for (int y = 0; y < c.Height; ++y) {
          // Whole bytes, then the used high bits of a last partial byte.
          ASSERT_EQ(TBytes(actual.Row(y), actual.Row(y) + bits / 8), TBytes(expected.Row(y), expected.Row(y) + bits / 8))
              << what << " row " << y;
          if (bits % 8 != 0) {
            const int mask = 0xFF << (8 - bits % 8);
            ASSERT_EQ(actual.Row(y)[bits / 8] & mask, expected.Row(y)[bits / 8] & mask) << what << " row " << y;
          }
        }
      }
    }
  }
}

// A bitmap handed to the PNG graphic is copied (24 bits) or fetched as 24 bits (device format, 16 bits)
// on row bands: the same file with one thread and several, and a fetched device pixel keeps its colour
// bytes.
TEST(PNGWriteThreads, BitmapTakenOnBandsGivesTheSameFile)
{
  constexpr int kWidth = 700, kHeight = 400;
  for (TPixelFormat format : {pfDevice, pf24bit, pf16bit}) {
    TBitmap bitmap(kWidth, kHeight, format);
    std::uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.ScanLine(y);
      for (int i = 0; i < bitmap.GetRowStride(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        row[i] = std::uint8_t(seed >> 24);
      }
    }
    TBytes one;
    for (int threads : {1, 2, 3}) {
      const TThreadCountOverride count(threads);
      TSyPNG png;
      png.Assign(&bitmap);
      if (threads == 1) {
        one = SaveWithThreads(png, 1);
        if (format == pfDevice) {
          const std::uint8_t* pixel = bitmap.ScanLine(kHeight - 1) + 4 * (kWidth - 1);
          const std::uint8_t* taken = png.GetInternalDIB()->GetImageInfo().Row(kHeight - 1) + 3 * (kWidth - 1);
          EXPECT_EQ(TBytes(taken, taken + 3), TBytes(pixel, pixel + 3));
        }
      } else {
        EXPECT_EQ(SaveWithThreads(png, 1), one) << int(format) << ", " << threads << " threads";
      }
    }
  }
}

// Several megabytes of filtered rows, more than one of the pieces deflated apart: grainy rows go to the
// run-length compressor (zlib header 78 01), flat stripes to the one that finds far repeats. Either way
// the file is the same for any number of threads and holds one zlib stream that zlib inflates to every
// filtered row, its checksum included.
TEST(PNGWriteThreads, LargeImageDataIsOneZlibStreamWithAnyThreadCount)
{
  constexpr int kWidth = 1400, kHeight = 1000;
  struct TCase {
    const char* Name;
    std::unique_ptr<TSyPNG> Source;
    bool RunLength;
  };
  TCase cases[] = {{"grainy", GrainyImage(24, kWidth, kHeight), true},
                   {"drawing", DrawingImage(kWidth, kHeight), false}};
  for (TCase& c : cases) {
    const TBytes one = SaveWithThreads(*c.Source, 1);
    for (int threads : {2, 3})
      EXPECT_EQ(SaveWithThreads(*c.Source, threads), one) << c.Name << ", " << threads;
    const TBytes stream = ImageData(one);
    ASSERT_GE(stream.size(), 2u) << c.Name;
    EXPECT_EQ(stream[1] == 0x01, c.RunLength) << c.Name;
    const uLong filteredBytes = uLong(kHeight) * (3 * kWidth + 1);
    TBytes filtered(filteredBytes + 1);
    uLongf length = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &length, stream.data(), uLong(stream.size())), Z_OK) << c.Name;
    EXPECT_EQ(length, filteredBytes) << c.Name;
  }
}

// The image data is filtered, deflated and written group by group of rows. Its stream is the one that
// deflating all of the filtered rows at once gives, whatever compressor the samples choose, for one
// thread and several, when the data ends exactly on, just before or just after a band edge, and when
// bands and groups cross rows and the passes of an interlaced picture.
TEST(PNGWriteThreads, ImageDataWrittenInGroupsIsTheStreamOfAllRowsAtOnce)
{
  constexpr std::size_t kBand = PNGRunLengthBandBytes;
  struct TCase {
    const char* Name;
    std::unique_ptr<TSyPNG> Source;
    std::size_t FilteredBytes;  // 0: not pinned (interlaced)
    bool RunLength;
  };
  TCase cases[] = {
      // 1024 rows of 3 x 341 + 1 bytes: exactly one band.
      {"one band exactly", GrainyImage(24, 341, 1024), kBand, true},
      // 1023 rows of 1024 + 1 bytes: one byte short of a band.
      {"a byte short", GrainyImage(8, 1024, 1023), kBand - 1, true},
      // 17 rows of 61680 + 1 bytes: the last band holds one byte.
      {"a byte over", GrainyImage(8, 61680, 17), kBand + 1, true},
      // Five bands exactly, more than one group of bands; rows of 1024 bytes end on every band edge.
      {"five bands", GrainyImage(24, 341, 5120), 5 * kBand, true},
      // Band edges inside rows, over several groups.
      {"edges inside rows", GrainyImage(32, 1001, 1900), 1900 * 4005, true},
      {"interlaced", GrainyImage(24, 1203, 1507), 0, true},
      {"drawing", DrawingImage(1401, 1000), 1000 * 4204, false},
  };
  cases[5].Source->SetInterlace(true);
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes one = SaveWithThreads(*c.Source, 1);
    for (int threads : {2, 3})
      EXPECT_EQ(SaveWithThreads(*c.Source, threads), one) << threads << " threads";
    const TBytes stream = ImageData(one);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[1] == PNGRunLengthHeader[1], c.RunLength);
    const TBytes filtered = Inflated(stream);
    ASSERT_FALSE(filtered.empty());
    if (c.FilteredBytes != 0) {
      EXPECT_EQ(filtered.size(), c.FilteredBytes);
    }
    for (int threads : {1, 3}) {
      const TThreadCountOverride count(threads);
      EXPECT_EQ(Joined(DeflateImageData(filtered.data(), filtered.size(), TPNGDeflateEffort::Default)), stream)
          << threads << " threads";
    }
  }

  // The other two compression levels deflate with libdeflate too, at their own levels.
  const std::unique_ptr<TSyPNG> grainy = GrainyImage(24, 700, 600);
  for (const auto& [level, effort] : {std::pair{1, TPNGDeflateEffort::Fastest}, {2, TPNGDeflateEffort::Smallest}}) {
    grainy->SetCompressionLevel(level);
    const TBytes stream = ImageData(SaveWithThreads(*grainy, 2));
    const TBytes filtered = Inflated(stream);
    ASSERT_EQ(filtered.size(), 600u * 2101) << level;
    EXPECT_EQ(Joined(DeflateImageData(filtered.data(), filtered.size(), effort)), stream) << level;
  }
}

// One progress report of a save, as a handler sees it.
struct TReport {
  TProgressStage Stage = psStarting;
  int Percent = 0;
  bool OnCaller = false;
  bool FromTheGraphic = false;
  std::string Text;
};

// Saves png into stream, adding its progress reports to reports (also when the save fails).
void SaveReporting(TSyPNG& png, TStream& stream, std::vector<TReport>& reports)
{
  const std::thread::id caller = std::this_thread::get_id();
  png.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                       const std::string& text) {
    reports.push_back(TReport{stage, percent, std::this_thread::get_id() == caller, sender == &png, text});
  };
  struct TDropHandler {
    TSyPNG& Png;
    ~TDropHandler() { Png.OnProgress = nullptr; }
  } drop{png};
  png.SaveToStream(stream);
}

// A start at 0, running percentages that rise by at least one each time and stay between 1 and 99, an
// end at endPercent; every report on the thread that saves, from the graphic, saying what it does. A
// save that completes moves by at most maxStep percent at a time, its end included.
void ExpectReportShape(const std::vector<TReport>& reports, int endPercent, std::size_t leastRunning, int maxStep = 100)
{
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().Stage, psStarting);
  EXPECT_EQ(reports.front().Percent, 0);
  EXPECT_EQ(reports.back().Stage, psEnding);
  EXPECT_EQ(reports.back().Percent, endPercent);
  int last = 0;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Stage, psRunning) << i;
    EXPECT_GT(reports[i].Percent, last) << i;
    EXPECT_LE(reports[i].Percent, 99) << i;
    EXPECT_LE(reports[i].Percent - last, maxStep) << i;
    last = reports[i].Percent;
  }
  if (endPercent == 100) {
    EXPECT_LE(endPercent - last, maxStep);
  }
  EXPECT_GE(reports.size() - 2, leastRunning);
  for (const TReport& r : reports) {
    EXPECT_TRUE(r.OnCaller);
    EXPECT_TRUE(r.FromTheGraphic);
    EXPECT_EQ(r.Text, "Saving...");
  }
}

// Refuses every write once limit bytes are in it.
class TFullStream : public TMemoryStream {
public:
  explicit TFullStream(std::int64_t limit) : FLimit(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override
  {
    return GetSize() + count > FLimit ? 0 : TMemoryStream::Write(buffer, count);
  }

private:
  std::int64_t FLimit;
};

// A 12-megapixel save reports its progress as its rows are filtered and deflated, through either
// compressor and with any number of threads, in steps of at most a quarter of the work, only ever on the
// saving thread; a save that fails ends its reports at 0.
TEST(PNGWriteThreads, SaveReportsRisingProgressOnTheSavingThread)
{
  constexpr int kWidth = 4000, kHeight = 3000;
  struct TCase {
    const char* Name;
    std::unique_ptr<TSyPNG> Source;
  };
  TCase cases[] = {{"grainy", GrainyImage(24, kWidth, kHeight)}, {"drawing", DrawingImage(kWidth, kHeight)}};
  for (TCase& c : cases) {
    // Sixteen threads on the drawing: more bands at once than a quarter of the picture would allow.
    for (int threads : {1, 3, 16}) {
      if (threads == 16 && std::string(c.Name) != "drawing")
        continue;
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(threads) + " threads");
      const TThreadCountOverride count(threads);
      TMemoryStream stream;
      std::vector<TReport> reports;
      SaveReporting(*c.Source, stream, reports);
      ExpectReportShape(reports, 100, 5, 25);
      if (threads == 16)
        continue;

      // The stream is full before the first chunk of image data is complete.
      TFullStream full(4096);
      reports.clear();
      EXPECT_THROW(SaveReporting(*c.Source, full, reports), EWriteError);
      ExpectReportShape(reports, 0, 0);
    }
  }

  // A save that fails halfway through its image data ends at 0 after its running reports.
  TFullStream full(10 << 20);
  std::vector<TReport> reports;
  EXPECT_THROW(SaveReporting(*cases[0].Source, full, reports), EWriteError);
  ExpectReportShape(reports, 0, 1);
}

}  // namespace
