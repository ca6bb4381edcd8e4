// Every file of the GIF test suite opens. Where the first frame covers the logical screen, the bitmap
// equals the reference rendering of frame 0 and Qt's reader; otherwise the frame stands at its offset
// and matches the reference inside its rectangle. Transparent pixels (alpha 0 in the references) show the
// table's colour in our bitmap and are not compared.

#include <gtest/gtest.h>

#include "Oracle.h"
#include "gif/GIFImage.h"

namespace {

std::string BaseName(const std::string& path)
{
  const std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.size() - 4);
}

// Compares the opaque pixels of a reference inside rect; returns the number compared.
int CompareOpaque(const std::vector<std::uint32_t>& ours, int width, const TOraclePicture& reference, const TRect& rect,
                  const std::string& what)
{
  int compared = 0;
  for (int y = rect.Top; y < rect.Bottom; ++y)
    for (int x = rect.Left; x < rect.Right; ++x) {
      const std::uint32_t expected = reference.At(x, y);
      if ((expected >> 24) != 0xFF)
        continue;
      ++compared;
      if (ours[std::size_t(y) * std::size_t(width) + std::size_t(x)] != expected) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") differs";
        return compared;
      }
    }
  return compared;
}

TEST(GIFSuite, EveryFileOpensAndMatchesItsFirstFrame)
{
  const std::vector<std::string> files = TestDataFiles("gif-test-suite", ".gif");
  ASSERT_GE(files.size(), 10u);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnWarning = [&](TObject*, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
    ASSERT_NO_THROW(image.LoadFromFile(path));
    ASSERT_GT(image.GetImages().GetCount(), 0);
    TBitmap bitmap;
    bitmap.Assign(&image);
    ASSERT_EQ(bitmap.GetWidth(), image.GetWidth());
    ASSERT_EQ(bitmap.GetHeight(), image.GetHeight());
    const std::vector<std::uint32_t> ours = BitmapPixels(bitmap);

    // Animations have one reference per frame (name-0.png ...), still pictures one (name.png).
    TOraclePicture frame0 = OracleDecode(TestDataPath("gif-test-suite/frames/" + BaseName(path) + "-0.png"));
    if (!frame0.Ok)
      frame0 = OracleDecode(TestDataPath("gif-test-suite/frames/" + BaseName(path) + ".png"));
    const TOraclePicture qt = OracleDecode(path);
    ASSERT_TRUE(frame0.Ok) << frame0.Error;
    ASSERT_TRUE(qt.Ok) << qt.Error;

    TGIFSubImage* first = image.GetImages().GetImage(0);
    const bool covers = first->GetWidth() == image.GetWidth() && first->GetHeight() == image.GetHeight();
    TRect rect = covers ? Rect(0, 0, image.GetWidth(), image.GetHeight()) : first->GetBoundsRect();
    // The references are drawn on the screen the file declares; a frame reaching past it is cut there.
    rect.Right = std::min({rect.Right, frame0.Width, qt.Width});
    rect.Bottom = std::min({rect.Bottom, frame0.Height, qt.Height});
    // A frame entirely outside the declared screen has nothing in the references to compare with.
    if (!rect.IsEmpty()) {
      EXPECT_GT(CompareOpaque(ours, bitmap.GetWidth(), frame0, rect, "frames/ reference"), 0);
      EXPECT_GT(CompareOpaque(ours, bitmap.GetWidth(), qt, rect, "Qt"), 0);
    }
    if (!covers) {
      // The whole frame at its offset, through its table.
      const TGIFColorMap& map = first->GetActiveColorMap();
      int mismatches = 0;
      for (int y = 0; y < first->GetHeight(); ++y)
        for (int x = 0; x < first->GetWidth(); ++x) {
          const TColor c = bitmap.Canvas().GetPixel(first->GetLeft() + x, first->GetTop() + y);
          if (c != map.GetColor(first->GetData()[y * first->GetWidth() + x]))
            ++mismatches;
        }
      EXPECT_EQ(mismatches, 0);
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

}  // namespace
