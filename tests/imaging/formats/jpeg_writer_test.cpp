/*
 * Encodes small generated bitmaps as JPEG and checks the bytes, the picture they decode to and the
 * way failures are reported. A bitmap and its parameters go through Write, and the resulting
 * string is inspected with FindMarker or decoded again with ReadBytes. Where djpeg or Pillow is
 * installed, its decoding serves as a second opinion. Bitmap rows are stored blue first and PNM
 * samples red first, so RowsAsRGB brings them to one order before they are compared. Tests that
 * need their own stream, abort flag or progress handler call WriteJPegStream directly.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "imaging/core/color_conversion.h"
#include "imaging/core/view_globals.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Goes through uint8_t because a plain char may be signed, which would turn bytes above 127
// negative.
uint8_t At(const std::string& s, int64_t i) { return static_cast<uint8_t>(s[static_cast<size_t>(i)]); }

// A smooth 45 x 29 picture whose red and blue differ everywhere.
void Gradient(TKVBitmap& bitmap) {
  // Neither side is a multiple of 8, so partial blocks are coded too. TRGB lists blue first; the
  // values stay within 20 to 240 and never wrap.
  bitmap.Allocate(45, 29, kv24RGB);
  for (int32_t y = 0; y < 29; ++y)
    for (int32_t x = 0; x < 45; ++x)
      reinterpret_cast<TRGB*>(bitmap.GetScanLine(y))[x] =
          TRGB{uint8_t(200 - 4 * y), uint8_t(60 + 3 * y), uint8_t(20 + 5 * x)};
}

TEST(JpegWriter, RgbFileStoresRedGreenBlueAndReadsBack) {
  // Two solid 8 x 8 blocks at quality 100: red and blue survive exactly.
  TKVBitmap bitmap;
  // The colour edge lies on the block boundary at x = 8, so each block is flat.
  bitmap.Allocate(16, 8, kv24RGB);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) reinterpret_cast<TRGB*>(bitmap.GetScanLine(y))[x] = x < 8 ? TRGB{0, 0, 255} : TRGB{255, 0, 0};
  TIOParamsVals params(nullptr);
  params.JPEG_ColorSpace = ioJPEG_RGB;
  params.JPEG_Quality = 100;
  std::string jpeg = Write(bitmap, params);
  std::string pnm = Djpeg(jpeg);
  if (pnm.empty()) GTEST_SKIP() << "djpeg is not installed";
  std::string samples = PnmSamples(pnm);
  // The length 3 is passed because the literals contain zero bytes.
  EXPECT_EQ(samples.substr(0, 3), std::string("\xFF\x00\x00", 3));          // left block red
  EXPECT_EQ(samples.substr(8 * 3, 3), std::string("\x00\x00\xFF", 3));      // right block blue

  Decoded d;
  ReadBytes(jpeg, d);
  EXPECT_EQ(d.params.JPEG_ColorSpace, ioJPEG_RGB);
  EXPECT_EQ(RowsAsRGB(d.bitmap), samples);
  EXPECT_EQ(RowsAsRGB(d.bitmap), RowsAsRGB(bitmap));
}

TEST(JpegWriter, RoundTripMatchesReferenceDecoder) {
  TKVBitmap bitmap;
  Gradient(bitmap);
  for (auto space : {ioJPEG_YCbCr, ioJPEG_RGB, ioJPEG_GRAYLEV}) {
    TIOParamsVals params(nullptr);
    params.JPEG_ColorSpace = space;
    params.JPEG_Quality = 95;
    std::string jpeg = Write(bitmap, params);
    Decoded d;
    ReadBytes(jpeg, d);
    ASSERT_FALSE(d.aborted) << space;
    std::string pnm = Djpeg(jpeg);
    // djpeg writes one sample per pixel for a grey file, so its output cannot be matched with RGB
    // triples.
    if (!pnm.empty() && space != ioJPEG_GRAYLEV) {
      EXPECT_EQ(RowsAsRGB(d.bitmap), PnmSamples(pnm)) << space;
    }
    std::string original = RowsAsRGB(bitmap), decoded = RowsAsRGB(d.bitmap);
    double total = 0;
    // Grey loses the colour on purpose, so its loop does not run and its total stays 0. The other
    // spaces may differ by 2 per sample on average, or 7830 over the 3915 samples.
    for (size_t i = 0; space != ioJPEG_GRAYLEV && i < original.size(); ++i)
      total += std::abs(At(original, i) - At(decoded, i));
    EXPECT_LE(total / original.size(), 2) << space;
  }
}

TEST(JpegWriter, ProgressiveAndDensityAndMarkers) {
  TKVBitmap bitmap;
  Gradient(bitmap);
  TIOParamsVals params(nullptr);
  params.JPEG_Progressive = true;
  params.DpiX = 300;
  params.DpiY = 150;
  params.JPEG_MarkerList.AddMarker(0xE1, "exif", 4);
  params.JPEG_MarkerList.AddMarker(0xEE, "Adobe?", 6);
  params.JPEG_MarkerList.AddMarker(0xFE, "comment", 7);
  std::string jpeg = Write(bitmap, params);
  EXPECT_GE(FindMarker(jpeg, 0xC2), 0);  // progressive frame
  EXPECT_LT(FindMarker(jpeg, 0xC0), 0);
  EXPECT_LT(FindMarker(jpeg, 0xEE), 0);  // APP14 of the list is not written
  int64_t app1 = FindMarker(jpeg, 0xE1), com = FindMarker(jpeg, 0xFE);
  ASSERT_GE(app1, 0);
  ASSERT_GT(com, app1);
  EXPECT_EQ(jpeg.substr(app1 + 4, 4), "exif");
  EXPECT_EQ(jpeg.substr(com + 4, 7), "comment");
  // The JFIF segment follows the SOI directly: the density unit is byte 13, then come two values
  // with the high byte first, so 300 is stored as 1 and 44.
  EXPECT_EQ(At(jpeg, 13), 1);  // dots per inch
  EXPECT_EQ(At(jpeg, 14) << 8 | At(jpeg, 15), 300);
  EXPECT_EQ(At(jpeg, 16) << 8 | At(jpeg, 17), 150);

  Decoded d;
  ReadBytes(jpeg, d);
  EXPECT_TRUE(d.params.JPEG_Progressive);
  // These are the APP1 and the comment; the JFIF segment is not counted.
  EXPECT_EQ(d.params.JPEG_MarkerList.GetCount(), 2);

  // A zero density is replaced by the global default for its axis.
  params.DpiX = 0;
  params.DpiY = 0;
  jpeg = Write(bitmap, params);
  EXPECT_EQ(At(jpeg, 14) << 8 | At(jpeg, 15), gDefaultDPIX);
  EXPECT_EQ(At(jpeg, 16) << 8 | At(jpeg, 17), gDefaultDPIY);
}

TEST(JpegWriter, CmykAndYcckCarryTheAdobeMarkerAndReadBack) {
  TKVBitmap bitmap;
  Gradient(bitmap);
  for (auto space : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    TIOParamsVals params(nullptr);
    params.JPEG_ColorSpace = space;
    params.JPEG_Quality = 98;
    std::string jpeg = Write(bitmap, params);
    int64_t adobe = FindMarker(jpeg, 0xEE);
    ASSERT_GE(adobe, 0) << space;
    EXPECT_EQ(jpeg.substr(adobe + 4, 5), "Adobe");
    // Four bytes of marker and length, then 11 of the payload, precede the transform byte. 0 means
    // none and 2 means YCCK.
    EXPECT_EQ(At(jpeg, adobe + 15), space == ioJPEG_CMYK ? 0 : 2);  // colour transform

    Decoded d;
    // Keeps the four channels, so the ink values can be compared directly.
    d.params.IsNativePixelFormat = true;
    ReadBytes(jpeg, d);
    ASSERT_EQ(d.bitmap.GetPixelFormat(), kvCMYK);
    EXPECT_EQ(d.params.JPEG_ColorSpace, space);
    double total = 0;
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < 45; ++x) {
        // The expected ink is computed from the source pixel, and the mean error may reach 2 over
        // the 5220 values.
        TCMYK want = KVRGB2CMYK(reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y))[x]);
        TCMYK got = reinterpret_cast<const TCMYK*>(d.bitmap.GetScanLine(y))[x];
        total += std::abs(want.c - got.c) + std::abs(want.m - got.m) + std::abs(want.y - got.y) +
                 std::abs(want.k - got.k);
      }
    EXPECT_LE(total / (45 * 29 * 4), 2) << space;
  }
}

// Pillow's CMYK bytes of a JPEG ("" when Pillow is not installed).
std::string PillowCmyk(const std::string& jpeg) {
  if (!std::filesystem::exists("/usr/bin/python3")) return "";
  std::string path = (std::filesystem::temp_directory_path() / ("pil_in_" + std::to_string(getpid()) + ".jpg")).string();
  std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  // If Pillow cannot be imported the script writes nothing and its error text is discarded, so the
  // result is empty.
  std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "sys.stdout.buffer.write(Image.open('" + path + "').tobytes())\" 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return out;
}

TEST(JpegWriter, YcckFileReadsAsPillowSeesIt) {
  TKVBitmap bitmap;
  Gradient(bitmap);
  TIOParamsVals params(nullptr);
  params.JPEG_ColorSpace = ioJPEG_YCbCrK;
  std::string jpeg = Write(bitmap, params);
  std::string pillow = PillowCmyk(jpeg);
  if (pillow.empty()) GTEST_SKIP() << "Pillow is not installed";
  Decoded d;
  d.params.IsNativePixelFormat = true;
  ReadBytes(jpeg, d);
  ASSERT_EQ(pillow.size(), size_t(45 * 29 * 4));
  // Pillow's values are the complement of the bitmap's: 55 there stands for 200 here. They must
  // match exactly, with no tolerance.
  for (int32_t y = 0; y < 29; ++y)
    for (int32_t x = 0; x < 45 * 4; ++x)
      ASSERT_EQ(d.bitmap.GetScanLine(y)[x], 255 - At(pillow, y * 45 * 4 + x)) << x << "," << y;
}

TEST(JpegWriter, OtherPixelFormatsAreWrittenThroughA24BitCopy) {
  TKVBitmap grey;
  grey.Allocate(20, 10, kv8g);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) grey.GetScanLine(y)[x] = static_cast<uint8_t>(x * 12);
  TIOParamsVals params(nullptr);
  params.JPEG_Quality = 100;
  bool aborted = true;
  std::string jpeg = Write(grey, params, &aborted);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(grey.GetPixelFormat(), kv8g);  // the caller's bitmap is left alone
  Decoded d;
  ReadBytes(jpeg, d);
  ASSERT_EQ(d.bitmap.GetWidth(), 20);
  const TRGB* row = reinterpret_cast<const TRGB*>(d.bitmap.GetScanLine(5));
  EXPECT_NEAR(row[10].g, 120, 3);
  EXPECT_NEAR(row[10].r, row[10].b, 3);
}

TEST(JpegWriter, EmptyBitmapAbortsAndWritesNothing) {
  TKVBitmap empty;
  TIOParamsVals params(nullptr);
  bool aborted = false;
  EXPECT_EQ(Write(empty, params, &aborted), "");
  EXPECT_TRUE(aborted);
}

TEST(JpegWriter, LibraryErrorRaisesWithTheAbortFlag) {
  TKVBitmap wide;
  wide.Allocate(65501, 1, kv24RGB);  // wider than a JPEG may be
  TIOParamsVals params(nullptr);
  TMemoryStream stream;
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  // Called directly because Write copies its flag out only after a normal return, so an exception
  // would lose it.
  EXPECT_THROW(WriteJPegStream(stream, wide, params, progress), EKVJpegException);
  EXPECT_TRUE(aborted);
}

// Accepts only the first limit bytes.
class ShortStream : public TMemoryStream {
public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  // Stores what still fits and returns that count: with a limit of 1000 and 900 held, a write of
  // 300 stores 100, and the next one returns 0.
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t n = std::max<int64_t>(0, std::min(count, limit_ - GetSize()));
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

private:
  int64_t limit_;
};

TEST(JpegWriter, ShortWriteSetsTheAbortFlag) {
  TKVBitmap bitmap;
  bitmap.Allocate(400, 300, kv24RGB);
  // A busy pattern that, at quality 100, needs far more than the 1000 bytes the stream takes.
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 1200; ++x) bitmap.GetScanLine(y)[x] = static_cast<uint8_t>((x * 7) ^ (y * 13));
  TIOParamsVals params(nullptr);
  params.JPEG_Quality = 100;
  ShortStream stream(1000);
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  // A short write is reported by the flag alone; an exception here would fail the test.
  WriteJPegStream(stream, bitmap, params, progress);
  EXPECT_TRUE(aborted);
}

}  // namespace

namespace {

// The library's state is released when a progress handler raises; the leak check at exit sees
// anything left.
TEST(JpegWriter, AThrowingProgressHandlerLeavesNoLibraryState) {
  TKVBitmap bitmap;
  bitmap.Allocate(64, 64, kv24RGB);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 192; ++x) bitmap.GetScanLine(y)[x] = static_cast<uint8_t>(x ^ y);
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  // Lets reports up to 10 percent pass, so that it raises when work is already under way.
  progress.OnProgress = [](void*, int32_t percent) {
    if (percent > 10) throw std::runtime_error("stop");
  };
  TMemoryStream written;
  EXPECT_THROW(WriteJPegStream(written, bitmap, params, progress), std::runtime_error);
  TMemoryStream stream;
  // Write has its own progress record without the handler, so this encoding completes.
  Fill(stream, Write(bitmap, params));
  TKVBitmap read;
  // Passes the same flags as the Read helper, which makes its own progress record and so could not
  // carry the handler.
  EXPECT_THROW(ReadJPegStream(stream, nullptr, read, params, progress, false, false, true, false, true),
               std::runtime_error);
}

}  // namespace
