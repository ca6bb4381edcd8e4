// BMP rows converted on row bands (bit fields widened, the fourth byte of plain 32-bit pixels made
// opaque, the writer's alpha check): the same pixels and bytes with one thread and with several, and the
// same change events, on the calling thread, for pictures large enough to be read in several rounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/PackedRows.h"
#include "platform/Streams.h"
#include "platform/ThreadPool.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TBmpCase {
  const char* Name;
  int Bits;
  std::vector<std::uint32_t> Masks;  // red, green, blue and optionally alpha; none: BI_RGB
  bool TopDown;
};

// Width 601 leaves padding in every row format. Several megabytes of rows: more than a round of rows
// for every thread count used, so rounds and their bands meet inside the picture.
constexpr int kWidth = 601;
constexpr int kHeight = 1500;

// A 40-byte-header file of noise whose last row lacks its padding, as files may; palettes have 256
// distinct entries.
TBytes NoiseFile(const TBmpCase& c)
{
  const std::uint64_t stride = DIBRowBytes(kWidth, c.Bits);
  const std::uint64_t lastRow = (std::uint64_t(kWidth) * std::uint64_t(c.Bits) + 7) / 8;
  const std::size_t colours = c.Bits <= 8 ? std::size_t(1) << c.Bits : 0;
  const std::size_t offBits = 14 + 40 + 4 * c.Masks.size() + 4 * colours;
  TBytes file(offBits + stride * (kHeight - 1) + lastRow, 0);
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  StoreLE32(p + 2, std::uint32_t(file.size()));
  StoreLE32(p + 10, std::uint32_t(offBits));
  StoreLE32(p + 14, 40);  // info header: size, width, height (negative: top-down), planes, bits
  StoreLE32(p + 18, std::uint32_t(kWidth));
  StoreLE32(p + 22, std::uint32_t(c.TopDown ? -kHeight : kHeight));
  StoreLE16(p + 26, 1);
  StoreLE16(p + 28, std::uint16_t(c.Bits));
  // Compression: BI_RGB, BI_BITFIELDS, or BI_ALPHABITFIELDS with four masks; the rest stays zero.
  StoreLE32(p + 30, c.Masks.empty() ? 0 : c.Masks.size() == 4 ? 6 : 3);
  p += 54;
  for (std::uint32_t mask : c.Masks) {
    StoreLE32(p, mask);
    p += 4;
  }
  for (std::size_t i = 0; i < colours; ++i) {
    StoreLE32(p, std::uint32_t(i * 0x010307));
    p += 4;
  }
  std::uint32_t seed = std::uint32_t(c.Bits * 7 + c.TopDown);
  for (; p != file.data() + file.size(); ++p) {
    seed = seed * 1664525u + 1013904223u;
    *p = std::uint8_t(seed >> 24);
  }
  return file;
}

struct TLoaded {
  TPixelFormat Format = pfCustom;
  TBytes Pixels;
  TPalette Palette;
  std::vector<std::string> Events;
};

TLoaded LoadWithThreads(const TBytes& file, int threads)
{
  const TThreadCountOverride count(threads);
  TLoaded loaded;
  const std::thread::id caller = std::this_thread::get_id();
  TBitmap bitmap;
  bitmap.OnChange = [&](TObject*) {
    loaded.Events.push_back(std::this_thread::get_id() == caller ? "change" : "change on another thread");
  };
  bitmap.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                          const std::string&) {
    loaded.Events.push_back("progress " + std::to_string(int(stage)) + " " + std::to_string(percent) +
                            (std::this_thread::get_id() == caller ? "" : " on another thread"));
  };
  TReadOnlyMemoryStream stream(file);
  bitmap.LoadFromStream(stream);
  loaded.Format = bitmap.GetPixelFormat();
  const TBitmapImage& image = *bitmap.GetImage();
  loaded.Pixels.assign(image.Pixels.Data(), image.Pixels.Data() + image.Pixels.Size());
  loaded.Palette = bitmap.GetPalette();
  return loaded;
}

TEST(BmpThreads, ReadingGivesTheSamePixelsAndEventsWithOneThreadAndSeveral)
{
  // One row per way rows come in: straight into the picture (palette, 24 bits, 5-6-5 fields, 32 bits
  // with an alpha mask), made opaque (plain 32 bits), widened channel by channel (unusual fields, with
  // and without alpha); both row orders.
  const TBmpCase cases[] = {
      {"8-bit palette, bottom-up", 8, {}, false},
      {"24 bits, bottom-up", 24, {}, false},
      {"24 bits, top-down", 24, {}, true},
      {"5-6-5 fields", 16, {0xF800, 0x07E0, 0x001F}, false},
      {"plain 32 bits, bottom-up", 32, {}, false},
      {"plain 32 bits, top-down", 32, {}, true},
      {"32-bit fields with alpha", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false},
      {"4-4-4 fields, bottom-up", 16, {0x0F00, 0x00F0, 0x000F}, false},
      {"4-4-4 fields, top-down", 16, {0x0F00, 0x00F0, 0x000F}, true},
      {"10-10-10-2 fields with alpha", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, true},
  };
  for (const TBmpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes file = NoiseFile(c);
    const TLoaded one = LoadWithThreads(file, 1);
    // The rows are reported as they come in (a start, each percentage, the change, an end), all on the
    // calling thread.
    ASSERT_EQ(one.Events.size(), 103u);
    EXPECT_EQ(one.Events.front(), "progress 0 0");
    EXPECT_EQ(one.Events[100], "progress 1 100");
    EXPECT_EQ(one.Events[101], "change");
    EXPECT_EQ(one.Events.back(), "progress 2 100");
    for (int threads : {2, 3, 8}) {
      const TLoaded several = LoadWithThreads(file, threads);
      EXPECT_EQ(several.Format, one.Format) << threads << " threads";
      EXPECT_TRUE(several.Palette == one.Palette) << threads << " threads";
      EXPECT_TRUE(several.Pixels == one.Pixels) << threads << " threads";
      EXPECT_EQ(several.Events, one.Events) << threads << " threads";
    }
  }
}

TBytes SaveWithThreads(TBitmap& bitmap, int threads)
{
  const TThreadCountOverride count(threads);
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Data();
}

TEST(BmpThreads, WritingGivesTheSameFileWithOneThreadAndSeveral)
{
  // The alpha check decides the header: a 32-bit picture whose only translucent pixel is the last one
  // must still get the alpha mask, whichever band finds it.
  struct TCase {
    const char* Name;
    TPixelFormat Format;
    bool LastPixelTranslucent;
    std::uint32_t InfoSize;
  };
  const TCase cases[] = {
      {"opaque 32 bits", pf32bit, false, 40},
      {"32 bits, last pixel translucent", pf32bit, true, 108},
      {"24 bits", pf24bit, false, 40},
      {"8 bits", pf8bit, false, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bitmap(kWidth, kHeight, c.Format);
    std::uint32_t seed = 5;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.ScanLine(y);
      for (int i = 0; i < kWidth * BitsPerPixelOf(c.Format) / 8; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The fourth byte of 32-bit pixels stays 255.
        if (c.Format != pf32bit || i % 4 != 3)
          row[i] = std::uint8_t(seed >> 24);
      }
    }
    if (c.LastPixelTranslucent)
      bitmap.ScanLine(kHeight - 1)[4 * kWidth - 1] = 254;
    const TBytes one = SaveWithThreads(bitmap, 1);
    ASSERT_GT(one.size(), 18u);
    EXPECT_EQ(LoadLE32(one.data() + 14), c.InfoSize);
    for (int threads : {2, 3, 8})
      EXPECT_TRUE(SaveWithThreads(bitmap, threads) == one) << threads << " threads";
  }
}

}  // namespace
