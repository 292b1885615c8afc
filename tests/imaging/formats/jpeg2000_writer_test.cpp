/*
 * Checks the JPEG 2000 writer by encoding small painted bitmaps and then inspecting the result
 * from several sides. Header bytes are read straight from the code stream, pixels are compared
 * after decoding with the library's own reader, and one test decodes with an outside tool.
 * Parameters go in through TWritten before Write and may be changed by the writer, so some tests
 * read them back. The later tests cover stream positions, failures and cancelling, and then the
 * same paths through TKelvoraIO, ending with loading by content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/core/numeric_helpers.h"
#include "imaging/io/kelvora_io.h"
#include "jpeg2000_test_support.h"
#include "platform/exceptions.h"

namespace {

// Rows are stored blue, green, red. At the default size nothing wraps: blue peaks at 44 * 5 + 32 =
// 252 and red bottoms out at 255 - 32 * 7 = 31. Larger sizes wrap modulo 256, which gives the rate
// test sharp edges to compress.
void Paint(TKVBitmap& b, int32_t w = 45, int32_t h = 33) {
  b.Allocate(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < w; ++x)
      row[3 * x] = uint8_t(x * 5 + y), row[3 * x + 1] = uint8_t((x * y) % 251), row[3 * x + 2] = uint8_t(255 - y * 7);
  }
}

// Set params before calling Write; the writer may adjust them in place. The bytes are the whole
// stream, including anything put there before the image.
struct TWritten {
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  TMemoryStream stream;
  std::vector<uint8_t> bytes;
  void Write(TKVBitmap& b, int32_t format = 1) {
    J2KWriteStream(stream, b, params, progress.rec, format);
    bytes = StreamBytes(stream);
  }
};

// Offset of a marker in the code stream.
size_t MarkerAt(const std::vector<uint8_t>& b, uint8_t second) {
  // The first matching pair wins, which suits main header markers because they come before the
  // packet data.
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == second) return i;
  return b.size();
}
// In SIZ, the component count sits 38 bytes after the marker and the first component's depth at
// 40. The depth is stored minus one with the sign in the top bit, so 0x07 means 8 unsigned bits.
uint8_t Precision(const std::vector<uint8_t>& b) { return uint8_t((b[MarkerAt(b, 0x51) + 40] & 0x7F) + 1); }
uint16_t Components(const std::vector<uint8_t>& b) {
  const size_t siz = MarkerAt(b, 0x51);
  return uint16_t(b[siz + 38] << 8 | b[siz + 39]);
}
// COD holds its marker, a two-byte length and a style byte before the progression order, hence
// offset 5.
uint8_t Progression(const std::vector<uint8_t>& b) { return b[MarkerAt(b, 0x52) + 5]; }

TEST(J2KWriter, DefaultsRoundTripExactly) {
  for (int32_t format : {0, 1}) {
    TKVBitmap b;
    Paint(b);
    TWritten w;
    w.Write(b, format);
    ASSERT_FALSE(w.progress.aborting);
    EXPECT_EQ(Components(w.bytes), 3);
    EXPECT_EQ(Precision(w.bytes), 8);
    EXPECT_EQ(Progression(w.bytes), 0);  // layer-resolution-component-position
    TMemoryStream s;
    FillStream(s, w.bytes);
    // Format 0 must be recognised as a JP2 file and format 1 as a bare code stream.
    EXPECT_EQ(format == 0 ? J2KTryStreamJP2(s) : J2KTryStreamJ2K(s), true);
    TJ2KRead r(w.bytes);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(b)), -1);

  }
}

TEST(J2KWriter, ReferenceDecoderReadsTheSamePixels) {
  TKVBitmap b;
  Paint(b);
  TWritten w;
  w.Write(b, 0);
  const std::string path = TempFile("ref.jp2"), ppm = TempFile("ref.ppm");
  SaveBytes(path, w.bytes.data(), w.bytes.size());
  ASSERT_EQ(RunTool("opj_decompress -i " + path + " -o " + ppm), 0);
  std::ifstream in(ppm, std::ios::binary);
  const TPnm ref(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(ref.width, 45);
  std::vector<uint8_t> rgba;
  // The PPM has no alpha, so 255 is added to match the RGBA layout FirstDifference compares.
  for (size_t i = 0; i < ref.samples.size(); i += 3)
    rgba.insert(rgba.end(), {uint8_t(ref.samples[i]), uint8_t(ref.samples[i + 1]), uint8_t(ref.samples[i + 2]), 255});
  EXPECT_EQ(FirstDifference(b, rgba), -1);
}

TEST(J2KWriter, OneBitImagesAreOneBitGrey) {
  TKVBitmap b;
  b.Allocate(19, 9, kv1g);
  // Nineteen pixels need three bytes a row; 0xE0 sets the last three, pixels 16 to 18.
  for (int32_t y = 0; y < 9; ++y) b.GetScanLine(y)[0] = uint8_t(0xA5 >> y), b.GetScanLine(y)[2] = 0xE0;
  TWritten w;
  // These settings contradict the bitmap on purpose: the writer must replace them with grey and 1
  // bit.
  w.params.J2000_ColorSpace = ioJ2000_RGB;
  w.params.BitsPerSample = 8;
  w.Write(b, 0);
  EXPECT_EQ(w.params.J2000_ColorSpace, ioJ2000_GRAYLEV);
  EXPECT_EQ(w.params.BitsPerSample, 1);
  EXPECT_EQ(Components(w.bytes), 1);
  EXPECT_EQ(Precision(w.bytes), 1);
  TJ2KRead r(w.bytes);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.bitmap.GetPixelFormat(), kv1g);
  EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(b)), -1);
}

TEST(J2KWriter, GreyAndPrecisions) {
  // Depths above 16 are cut to 16, while zero and negative ones fall back to 8.
  const struct {
    int32_t bits;
    uint8_t written;
  } cases[] = {{8, 8}, {12, 12}, {20, 16}, {0, 8}, {-3, 8}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TKVBitmap b;
    Paint(b);
    TWritten w;
    w.params.J2000_ColorSpace = ioJ2000_GRAYLEV;
    w.params.BitsPerSample = c.bits;
    w.Write(b);
    ASSERT_FALSE(w.progress.aborting);
    EXPECT_EQ(Components(w.bytes), 1);
    EXPECT_EQ(Precision(w.bytes), c.written);
    TJ2KRead r(w.bytes);
    const int64_t maxval = (int64_t(1) << c.written) - 1;
    for (int32_t x : {0, 17, 44}) {
      const uint8_t* p = b.GetScanLine(20) + 3 * x;
      const int64_t grey = (p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100;
      // Both divisions truncate, and the order matters for an exact match. Grey 100 at 12 bits
      // gives 100 * 4095 / 255 = 1605, whose top 8 bits are 100 again. At 1 bit, any grey below
      // 255 gives 0.
      const uint32_t sample = uint32_t(grey * maxval / 255);
      uint8_t got[4];
      PixelRGBA(r.bitmap, x, 20, got);
      EXPECT_EQ(got[0], uint8_t((sample << (32 - c.written)) >> 24)) << x;
    }
  }
}

TEST(J2KWriter, RateAndProgression) {
  TKVBitmap b;
  Paint(b, 160, 120);
  const size_t raw = 160 * 120 * 3;
  TWritten lossless;
  lossless.Write(b);
  // Rates of 1 and above, zero, negative and non-finite values must all give the lossless stream,
  // byte for byte.
  for (double rate : {1.0, 3.0, 0.0, -2.0, double(NAN), double(INFINITY)}) {
    TWritten w;
    w.params.J2000_Rate = rate;
    w.Write(b);
    EXPECT_EQ(w.bytes, lossless.bytes) << rate;
  }
  TWritten tenth;
  tenth.params.J2000_Rate = 0.1;
  tenth.Write(b);
  // Raw size is 57600 bytes, so the limit is 5760 plus 1024 of slack for headers and rate control.
  EXPECT_LT(tenth.bytes.size(), raw / 10 + 1024);
  TWritten half;
  half.params.J2000_Rate = 0.5;
  half.params.J2000_ScalableBy = ioJ2000_Resolution;
  half.Write(b);
  EXPECT_EQ(Progression(half.bytes), 1);  // resolution-layer-component-position
  EXPECT_LT(half.bytes.size(), raw / 2 + 1024);
  EXPECT_LT(half.bytes.size(), lossless.bytes.size());
  EXPECT_FALSE(TJ2KRead(half.bytes).aborted);
}

TEST(J2KWriter, AtAStreamPosition) {
  for (int32_t format : {0, 1}) {
    TKVBitmap b;
    Paint(b);
    TWritten w;
    std::vector<uint8_t> junk(500, 0x5C);
    // Leaves the position at 500, so the image must be appended without touching the earlier
    // bytes.
    w.stream.Write(junk.data(), 500);
    w.Write(b, format);
    ASSERT_FALSE(w.progress.aborting);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + 500), junk);
    // The reader must likewise start from the current position, not from the beginning of the
    // stream.
    w.stream.SetPosition(500);
    TJ2KRead r;
    r.Read(w.stream);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(b)), -1);
  }
}

class TThrowingStream : public TMemoryStream {
public:
  int64_t Write(const void*, int64_t) override { throw EWriteError("disk gone"); }
};

// A failed write may surface in two ways: as the aborting flag, or as the stream's own exception,
// which must pass through the writer unchanged.
TEST(J2KWriter, FailuresReachTheCaller) {
  TKVBitmap b;
  Paint(b);
  TIOParamsVals params{nullptr};
  TTestProgress refused;
  TLimitedStream limited(300);
  J2KWriteStream(limited, b, params, refused.rec, 1);
  EXPECT_TRUE(refused.aborting);

  TTestProgress thrown;
  TThrowingStream throwing;
  EXPECT_THROW(J2KWriteStream(throwing, b, params, thrown.rec, 0), EWriteError);

  TTestProgress badFormat;
  TMemoryStream s;
  J2KWriteStream(s, b, params, badFormat.rec, 2);
  EXPECT_TRUE(badFormat.aborting);
  EXPECT_EQ(s.GetSize(), 0);

  // Stopped while the rows are filled: nothing is written.
  TTestProgress stopped;
  stopped.rec.OnProgress = [&](void*, int32_t percent) {
    if (percent >= 50) stopped.aborting = true;
  };
  // Reuses s, which the rejected format left empty, so a size of zero still proves that nothing
  // was written.
  J2KWriteStream(s, b, params, stopped.rec, 1);
  EXPECT_TRUE(stopped.aborting);
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(J2KWriter, ThroughTheIOComponent) {
  TKelvoraIO out;
  Paint(*out.GetKVBitmap());
  TMemoryStream stream;
  out.SaveToStreamJ2000(stream, 0);
  ASSERT_FALSE(out.Aborting);
  stream.SetPosition(0);
  TKelvoraIO in;
  in.LoadFromStreamJ2000(stream);
  ASSERT_FALSE(in.Aborting);
  EXPECT_EQ(in.Params().FileType, 0);
  EXPECT_EQ(FirstDifference(*in.GetKVBitmap(), ExpectedRGBA(*out.GetKVBitmap())), -1);
  // An unknown format sets Aborting, and the successful saves below must clear it again.
  out.SaveToStreamJ2000(stream, 3);
  EXPECT_TRUE(out.Aborting);

  for (const char* ext : {".jp2", ".j2k"}) {
    const std::string path = TempFile(std::string("io_saved") + ext);
    out.SaveToFile(path);
    ASSERT_FALSE(out.Aborting) << ext;
    TKelvoraIO file;
    file.LoadFromFile(path);
    ASSERT_FALSE(file.Aborting) << ext;
    // The third character tells the extensions apart: 'p' in .jp2 expects 13, '2' in .j2k expects
    // 14.
    EXPECT_EQ(file.Params().FileType, ext[2] == 'p' ? 13 : 14);
    EXPECT_EQ(FirstDifference(*file.GetKVBitmap(), ExpectedRGBA(*out.GetKVBitmap())), -1);
  }
}

}  // namespace

namespace {

// Loads by content, as the thumbnail grid's loader does.
TEST(J2KAndTgaThroughIO, LoadFromStreamDetectsTheFormat) {
  const struct {
    const char* file;
    int32_t fileType;
  } cases[] = {{"jpeg2000/rgb.jp2", 13}, {"jpeg2000/grey12.j2k", 14}, {"tga/pil_rgba_rle.tga", 11}, {"tga/im_palette.tga", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TMemoryStream s;
    FillStream(s, ReadFixture(c.file));
    TKelvoraIO io;
    // No file name is passed, so the type can only come from the bytes.
    io.LoadFromStream(s);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params().FileType, c.fileType);
    EXPECT_GT(io.GetKVBitmap()->GetWidth(), 20);
  }
}

}  // namespace
