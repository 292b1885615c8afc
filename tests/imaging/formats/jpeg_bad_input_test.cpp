/*
 * Feeds the JPEG reader cut, foreign, resized and bit-flipped files, and checks that it either
 * raises its aborted flag or returns a picture of the size it reports. The bytes come from a
 * picture written on the spot, a short literal or a fixture, and are read into a fresh Decoded, so
 * no size or warning count carries over from an earlier read. WithSize forges the frame's
 * dimensions for the tests whose declared picture is far larger than its data.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jerror.h>

#include <chrono>
#include <random>

#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

TEST(JpegBadInput, FileCutInHalfLoadsWithWarnings) {
  TKVBitmap source;
  source.Allocate(200, 150, kv24RGB);
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 600; ++x) source.GetScanLine(y)[x] = static_cast<uint8_t>((x * 31 + y * 17) ^ (x * y));
  TIOParamsVals params(nullptr);
  params.JPEG_Quality = 90;
  std::string jpeg = Write(source, params);
  Decoded d;
  ReadBytes(jpeg.substr(0, jpeg.size() / 2), d);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap.GetHeight(), 150);
  const int warnings = d.params.JPEG_WarningTot;
  EXPECT_GT(warnings, 0);
  EXPECT_EQ(d.params.JPEG_WarningCode, JWRN_HIT_MARKER);  // the fake EOI inside the entropy data
}

TEST(JpegBadInput, EmptyOrForeignStreamAborts) {
  for (const std::string& bytes : {std::string(), std::string("\xFF\xD8\xFF", 3), std::string(300, 'x')}) {
    Decoded d;
    ReadBytes(bytes, d);
    EXPECT_TRUE(d.aborted) << bytes.size();
    EXPECT_TRUE(d.bitmap.IsEmpty());
  }
}

// The JPEG with its frame declaring width x height.
std::string WithSize(std::string jpeg, int width, int height) {
  // Baseline fixtures have an SOF0 frame, the arithmetic progressive one an SOF10.
  int64_t sof = FindMarker(jpeg, 0xC0);
  if (sof < 0) sof = FindMarker(jpeg, 0xCA);
  EXPECT_GE(sof, 0);
  // After the marker come two length bytes and the precision, so the height sits at 5 and 6 and
  // the width at 7 and 8, high byte first: 60000 becomes EA 60.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST(JpegBadInput, HugeDeclaredSizeInSmallFileAbortsBeforeAllocating) {
  std::string jpeg = WithSize(ReadFile("base.jpg"), 60000, 60000);
  jpeg.resize(2048, '\0');
  Decoded d;
  ReadBytes(jpeg, d);
  EXPECT_TRUE(d.aborted);
  EXPECT_TRUE(d.bitmap.IsEmpty());
  EXPECT_EQ(d.params.Width, 0);  // decompression never started
}

TEST(JpegBadInput, ArithmeticProgressiveHeaderPaddedPastItsDataIsRefused) {
  // 60000 x 60000 in 60,000 bytes, nearly all padding after the data, which pays for nothing.
  std::string jpeg = WithSize(ReadFile("arith_progressive.jpg"), 60000, 60000);
  jpeg.resize(60000, '\0');
  Decoded d;
  ReadBytes(jpeg, d);
  EXPECT_TRUE(d.aborted);
  EXPECT_TRUE(d.bitmap.IsEmpty());
  EXPECT_EQ(d.params.JPEG_OriginalWidth, 60000);  // refused after its header was read
}

TEST(JpegBadInput, CutAndFlippedFixturesNeverCrash) {
  const char* names[] = {"base.jpg", "progressive.jpg", "gray.jpg", "rgb.jpg", "restart.jpg",
                         "arith.jpg", "arith_progressive.jpg", "cmyk.jpg", "icc3.jpg"};
  std::mt19937 random(11);
  for (const char* name : names) {
    std::string jpeg = ReadFile(name);
    for (int k = 0; k < 16; ++k) {
      Decoded d;
      // The cuts go from nothing (k = 0) to fifteen sixteenths of the file; only the empty one has
      // to abort.
      ReadBytes(jpeg.substr(0, jpeg.size() * k / 16), d);
      if (k == 0) {
        EXPECT_TRUE(d.aborted);
      }
    }
    for (int n = 0; n < 40; ++n) {
      std::string bad = jpeg;
      // One to four single-bit flips, headers included; the fixed seed repeats the same damage
      // every run.
      for (int flips = 1 + n % 4; flips > 0; --flips)
        bad[random() % bad.size()] ^= static_cast<char>(1 << (random() % 8));
      Decoded d;
      d.params.IsNativePixelFormat = n % 2 == 1;
      ReadBytes(bad, d);
      if (!d.aborted) {
        EXPECT_EQ(d.bitmap.GetWidth(), d.params.Width) << name;
        EXPECT_EQ(d.bitmap.GetHeight(), d.params.Height) << name;
      }
    }
  }
}

}  // namespace
