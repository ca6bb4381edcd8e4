#include <gtest/gtest.h>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

TEST(Bitmap, NewBitmapIsDeviceFormatAndEmpty)
{
  TBitmap bitmap;
  EXPECT_EQ(bitmap.GetPixelFormat(), pfDevice);
  EXPECT_EQ(bitmap.GetHandleType(), bmDDB);
  EXPECT_EQ(bitmap.GetWidth(), 0);
  EXPECT_TRUE(bitmap.GetEmpty());
  bitmap.SetSize(3, 2);
  EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), clBlack);
  EXPECT_EQ(bitmap.ScanLine(1)[3], 255);  // fourth byte opaque
  EXPECT_EQ(bitmap.Canvas().GetPixel(3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bitmap.Canvas().GetPixel(-1, 0), 0xFFFFFFFFu);
}

#include "Oracle.h"

TEST(Bitmap, OracleReadsTheSharedFiles)
{
  const TOraclePicture picture = OracleDecode(TestDataPath("bmpsuite/g/rgb24.bmp"));
  ASSERT_TRUE(picture.Ok) << picture.Error;
  EXPECT_GT(picture.Width, 0);
}
