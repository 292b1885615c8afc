// Decoding again into a bitmap that already holds an image of the same size.
#include <cstring>

#include "jpeg_test_support.h"

namespace {
using namespace jpegtest;

void FillRows(TKVBitmap& bitmap, uint8_t value) {
  for (int32_t row = 0; row < bitmap.GetHeight(); ++row) std::memset(bitmap.GetScanLine(row), value, bitmap.GetRowLen());
}

// Decodes jpeg into d, paints the rows over and returns the decoded ones.
std::string DecodeAndPaintOver(const std::string& jpeg, Decoded& d) {
  ReadBytes(jpeg, d);
  EXPECT_FALSE(d.aborted);
  const std::string decoded = RowsAsRGB(d.bitmap);
  FillRows(d.bitmap, 0x55);
  return decoded;
}

TEST(JpegRasterReuse, ASecondDecodeOverwritesTheWholeImage) {
  const std::string jpeg = ReadFile("base.jpg");
  Decoded d;
  const std::string first = DecodeAndPaintOver(jpeg, d);
  d.bitmap.GetAlphaChannel();
  ReadBytes(jpeg, d);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(RowsAsRGB(d.bitmap), first);
  EXPECT_FALSE(d.bitmap.GetHasAlphaChannel());
}

TEST(JpegRasterReuse, AStoppedDecodeLeavesNoRowOfThePreviousImage) {
  const std::string jpeg = ReadFile("base.jpg");
  Decoded d;
  const std::string full = DecodeAndPaintOver(jpeg, d);
  TMemoryStream stream;
  Fill(stream, jpeg);
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  progress.OnProgress = [&](void*, int32_t percent) {
    if (percent >= 30) d.aborted = true;
  };
  ReadJPegStream(stream, nullptr, d.bitmap, d.params, progress, false, false, true, false, true);
  ASSERT_TRUE(d.aborted);
  // the rows decoded before the stop, then black
  const std::string stopped = RowsAsRGB(d.bitmap);
  const size_t rowBytes = size_t(d.bitmap.GetWidth()) * 3;
  const int32_t height = d.bitmap.GetHeight();
  int32_t decoded = 0;
  while (decoded < height && stopped.compare(decoded * rowBytes, rowBytes, full, decoded * rowBytes, rowBytes) == 0)
    ++decoded;
  EXPECT_GT(decoded, 0);
  EXPECT_LT(decoded, height);
  EXPECT_EQ(stopped.substr(decoded * rowBytes), std::string((height - decoded) * rowBytes, '\0'));
}

}  // namespace
