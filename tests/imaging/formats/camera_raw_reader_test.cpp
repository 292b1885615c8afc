// The camera RAW reader end to end on generated files, its output curve and the straightening.
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <cmath>
#include <cstring>

#include "camera_raw_test_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"

using namespace kvraw;
using rawfix::Bytes;

namespace {

// One read with all it needs. stream points into bytes, and progress points to aborting and
// reason, so these members must live as long as the read and must not move. The atomic member
// makes the struct impossible to copy, which keeps those pointers valid.
struct Decode {
  Bytes bytes;
  TCustomMemoryStream stream;
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborting{false};
  std::string reason;
  TProgressRec progress;
  // lead filler bytes precede the file and the stream is left standing behind them, so the reader
  // has to treat the current position as offset 0 of the file.
  explicit Decode(Bytes file, size_t lead = 0) : bytes(lead, 0x77) {
    bytes.insert(bytes.end(), file.begin(), file.end());
    stream.SetPointer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(int64_t(lead));
    progress.Aborting = &aborting;
    progress.AbortReason = &reason;
  }
  // A refusal shows in aborting and reason; damaged data may also end in an Exception, which the
  // caller has to expect.
  void Run(bool preview = false) { KVReadCameraRAWStream(stream, bitmap, params, progress, preview); }
};

// Collects the rows by their length in bytes, so it serves 24-bit bitmaps as well as 48-bit ones.
std::vector<uint8_t> Bytes48(TKVBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    out.insert(out.end(), row, row + b.GetRowLen());
  }
  return out;
}

TEST(RawReader, PreviewFillsTheParametersOnlyAndGivesTheDecodedSize) {
  // Patterned sensors of 3 and 4 colours, the luminance-chrominance Kodak, a one-colour back and a
  // three-layer sensor whose rows are written twice.
  for (const char* name : {"nikon_nef_unlisted", "kodak_dcs460", "canon_crw_unlisted", "canon_crw_ps600",
                           "kodak_pro14n_65000", "kodak_dcs760m", "sigma_sd9_wide"}) {
    // Indexed by half size first, then width (0) and height (1).
    int fullSize[2][2] = {};
    for (bool half : {false, true}) {
      SCOPED_TRACE(std::string(name) + (half ? " half" : ""));
      Decode preview(rawfix::MakeFixture(name));
      preview.params.RAW_HalfSize = half;
      // A value no decode would set; finding it afterwards shows that preview leaves this field
      // alone.
      preview.params.BitsPerSample = 5;
      preview.bitmap.Allocate(3, 2, kv24RGB);
      // Gives the first row known content, so that a changed pixel is noticed as well as a changed
      // size.
      std::memset(preview.bitmap.GetScanLine(0), 0x3C, 9);
      const std::vector<uint8_t> before = Bytes48(preview.bitmap);
      preview.Run(true);
      ASSERT_FALSE(preview.aborting) << preview.reason;
      EXPECT_EQ(preview.params.BitsPerSample, 5);
      EXPECT_EQ(Bytes48(preview.bitmap), before);
      EXPECT_EQ(preview.params.RAW_Camera.back(), ' ');  // make, model and an empty model2

      Decode full(rawfix::MakeFixture(name));
      full.params.RAW_HalfSize = half;
      full.Run();
      ASSERT_FALSE(full.aborting) << full.reason;
      // The size promised by preview must be the size decoded, also after halving and the loss of
      // borders.
      EXPECT_EQ(full.bitmap.GetWidth(), preview.params.Width);
      EXPECT_EQ(full.bitmap.GetHeight(), preview.params.Height);
      EXPECT_EQ(full.params.BitsPerSample, 8);
      EXPECT_EQ(full.params.SamplesPerPixel, 3);
      fullSize[half][0] = full.bitmap.GetWidth();
      fullSize[half][1] = full.bitmap.GetHeight();
    }
    // Half size halves a patterned sensor only.
    RawFile f(rawfix::MakeFixture(name));
    // Identified once more to learn whether the sensor is patterned, since filters is not among
    // the output parameters.
    ASSERT_TRUE(f.Identify());
    if (f.s().filters) {
      // Halving rounds, and borders may be dropped in both modes, hence a slack of 3 pixels. In
      // height the slack grows with the row repeat, as one sensor row then counts for several
      // output rows.
      EXPECT_LE(std::abs(2 * fullSize[1][0] - fullSize[0][0]), 3) << name;
      EXPECT_LE(std::abs(2 * fullSize[1][1] - fullSize[0][1]), 3 * f.s().yrepeat) << name;
    } else {
      EXPECT_EQ(fullSize[1][0], fullSize[0][0]) << name;
      EXPECT_EQ(fullSize[1][1], fullSize[0][1]) << name;
      EXPECT_EQ(fullSize[0][0], f.s().width) << name;  // no border dropped
      EXPECT_EQ(fullSize[0][1], f.s().height * f.s().yrepeat) << name;
    }
  }
}

TEST(RawReader, SixteenBitRowsHoldRedGreenBlueAndEightBitRowsBlueGreenRed) {
  Decode eight(rawfix::MakeFixture("nikon_nef_unlisted"));
  eight.Run();
  Decode sixteen(rawfix::MakeFixture("nikon_nef_unlisted"));
  // This switch selects the 48-bit output; without it the result has 8 bits per sample.
  sixteen.params.IsNativePixelFormat = true;
  sixteen.Run();
  ASSERT_EQ(eight.bitmap.GetPixelFormat(), kv24RGB);
  ASSERT_EQ(sixteen.bitmap.GetPixelFormat(), kv48RGB);
  ASSERT_EQ(eight.bitmap.GetWidth(), sixteen.bitmap.GetWidth());
  EXPECT_EQ(sixteen.params.BitsPerSample, 16);
  int differing = 0, coloured = 0;
  for (int y = 0; y < eight.bitmap.GetHeight(); ++y)
    for (int x = 0; x < eight.bitmap.GetWidth(); ++x) {
      const TRGB a = reinterpret_cast<TRGB*>(eight.bitmap.GetScanLine(y))[x];
      const TRGB48 b = reinterpret_cast<TRGB48*>(sixteen.bitmap.GetScanLine(y))[x];
      const int pairs[3][2] = {{a.r, b.r}, {a.g, b.g}, {a.b, b.b}};
      // The 16-bit value is scaled to 0..255 with rounding and may differ by 1, since the two
      // outputs round separately. For example 200 becomes (51000 + 32767) / 65535 = 1, while
      // cutting off the fraction would give 0.
      for (const auto& p : pairs) differing += std::abs(p[0] - (p[1] * 255 + 32767) / 65535) > 1;
      coloured += a.r != a.b;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(coloured, 0);  // red and blue differ: a swap would show
}

TEST(RawReader, UnknownCameraLeavesTheBitmapAndKeepsTheExifFields) {
  rawfix::TiffRawShape shape;
  shape.make = "Nobody";
  shape.model = "Nothing";
  shape.rawWidth = 64;
  shape.rawHeight = 48;
  shape.data = Bytes(64, 0);
  Decode d(rawfix::MakeTiffRaw(shape));
  d.bitmap.Allocate(2, 2, kv24RGB);
  // Marks the second row, so that both a new allocation and a partial write would be seen.
  std::memset(d.bitmap.GetScanLine(1), 0x81, 6);
  const std::vector<uint8_t> before = Bytes48(d.bitmap);
  d.Run();
  EXPECT_TRUE(d.aborting);
  EXPECT_EQ(Bytes48(d.bitmap), before);
  // The make is read before the camera is refused, so a caller can still name it.
  EXPECT_EQ(d.params.EXIF_Make, "Nobody");
}

TEST(RawReader, AFileInsideALargerStreamDecodesAsAtItsStart) {
  Decode atZero(rawfix::MakeFixture("kodak_dcs460"));
  atZero.Run();
  for (bool thumbnailMode : {false, true}) {
    // 500 foreign bytes in front: an offset taken from the start of the stream instead of the
    // start of the file would read them or miss the data by 500.
    Decode inside(rawfix::MakeFixture("kodak_dcs460"), 500);
    // In thumbnail mode this fixture must still give the full decode, and the flag must come back
    // as the caller set it.
    inside.params.RAW_GetExifThumbnail = thumbnailMode;
    inside.Run();
    ASSERT_FALSE(inside.aborting) << inside.reason;
    EXPECT_EQ(Bytes48(inside.bitmap), Bytes48(atZero.bitmap));
    EXPECT_EQ(inside.params.RAW_GetExifThumbnail, thumbnailMode);
  }
}

TEST(RawReader, ThumbnailModeGivesTheEmbeddedPictureAndSetsTheFlagAgain) {
  // Two pictures of different width, so the width of the result tells which one was taken.
  const Bytes file = rawfix::MakeCrwWithPreviews(false, rawfix::EncodeJpeg(8, 8, rawfix::PictureRgb(8, 8, 5)),
                                                 rawfix::EncodeJpeg(16, 8, rawfix::PictureRgb(16, 8, 6)));
  Decode d(file);
  d.params.RAW_GetExifThumbnail = true;
  d.Run();
  EXPECT_EQ(d.bitmap.GetWidth(), 8);
  EXPECT_TRUE(d.params.RAW_GetExifThumbnail);
  // In preview the caller's bitmap stays as it was.
  Decode p(file);
  p.params.RAW_GetExifThumbnail = true;
  p.bitmap.Allocate(3, 3, kv24RGB);
  p.Run(true);
  EXPECT_EQ(p.bitmap.GetWidth(), 3);
  EXPECT_TRUE(p.params.RAW_GetExifThumbnail);
}

TEST(RawReader, CutAndDamagedFilesFailCleanlyOrGiveAPartialImage) {
  for (const std::string& name : rawfix::FixtureNames()) {
    const Bytes whole = rawfix::MakeFixture(name);
    // Cuts after each sixteenth of the file; part 16 is the whole file, which matters together
    // with the flipped bytes.
    for (int part = 1; part <= 16; ++part)
      for (bool flipped : {false, true}) {
        Bytes file(whole.begin(), whole.begin() + long(whole.size() * size_t(part) / 16));
        // Damages one byte in 97, beginning at byte 7, so headers, offsets and samples are all hit
        // in a repeatable way.
        if (flipped)
          for (size_t i = 7; i < file.size(); i += 97) file[i] ^= 0x5A;
        Decode preview(file);
        try {
          preview.Run(true);
        } catch (const Exception&) {
          continue;
        }
        // Preview gives the size first, so large images are skipped to keep the run short. The
        // product is taken in 64 bits because a damaged header can give sizes that overflow an
        // int.
        if (preview.aborting || int64_t(preview.params.Width) * preview.params.Height > 20000) continue;
        Decode full(file);
        try {
          full.Run();
        } catch (const Exception&) {
          continue;
        }
        if (!full.aborting) {
          EXPECT_EQ(full.bitmap.GetWidth(), full.params.Width) << name << " " << part;
        }
      }
  }
}

// A state of width x height cells for the output conversion.
struct OutputCells {
  // make_unique clears the state, so the histogram starts empty and a test fills just the bins it
  // needs.
  std::unique_ptr<TCameraRawState> s = std::make_unique<TCameraRawState>();
  OutputCells(int width, int height, const char* make) {
    s->width = width;
    s->height = height;
    copy_text(s->make, make);
    allocate_cells(*s);
  }
  // Indexing by width holds at full size, which is what these tests use.
  uint16_t* cell(int r, int c) { return s->image[r * s->width + c]; }
};

// Factor applied to the three colours of a pixel; i is the cell's fourth value. For max = 800 and
// i = 1200 it is 442 / 800 * 3^-0.4, about 0.356, so 500 becomes 178 and 1000 is cut to 255.
double CurveValue(double bright, double gamma, double max, int i) { return bright * 442 / max * std::pow(i * 2 / max, gamma - 1); }

TEST(RawOutput, WhitePointThresholdDependsOnTheMake) {
  // 1000 cells: 0.01 gives p = 10, 0.005 gives 5. Bin 100 holds 6 values, bin 50 ten more.
  for (const auto& [make, max] : {std::pair{"FUJIFILM", 1600.0}, std::pair{"Canon", 800.0}}) {
    OutputCells o(40, 25, make);
    // Counting down from the top bin, the sum must exceed p. For Canon p is 10: bin 100 brings 6,
    // bin 50 brings 16, so the white point is 50 * 16 = 800. For FUJIFILM p is 5, and bin 100
    // already suffices: 100 * 16 = 1600.
    o.s->histogram[100] = 6;
    o.s->histogram[50] = 10;
    uint16_t* c = o.cell(3, 4);
    c[0] = 1000, c[1] = 500, c[2] = 200, c[3] = 1200;
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    write_ppm(*o.s, bitmap, params);
    const TRGB p = reinterpret_cast<TRGB*>(bitmap.GetScanLine(3))[4];
    const double f = CurveValue(1, 0.6, max, 1200);
    EXPECT_EQ(p.r, uint8_t(std::min(255.0, 1000 * f))) << make;
    EXPECT_EQ(p.g, uint8_t(std::min(255.0, 500 * f))) << make;
    EXPECT_EQ(p.b, uint8_t(std::min(255.0, 200 * f))) << make;
  }
}

TEST(RawOutput, DarkHistogramAndHugeBrightnessStayInRange) {
  for (bool sixteen : {false, true}) {
    OutputCells dark(4, 4, "Canon");
    uint16_t* c = dark.cell(1, 1);
    c[0] = 0, c[1] = 1, c[2] = 0, c[3] = 40;  // the histogram stays empty: max 1.0
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    sixteen ? write_ppm16(*dark.s, bitmap, params) : write_ppm(*dark.s, bitmap, params);
    // About 442 * 80^-0.4 = 76.6 in 8 bits, stored as 76. The 16-bit output scales the same
    // product by 257 before cutting the fraction.
    const double g = std::min(CurveValue(1, 0.6, 1.0, 40) * (sixteen ? 65535.0 / 255 : 1), sixteen ? 65535.0 : 255.0);
    const uint32_t green = sixteen ? reinterpret_cast<TRGB48*>(bitmap.GetScanLine(1))[1].g
                                   : reinterpret_cast<TRGB*>(bitmap.GetScanLine(1))[1].g;
    EXPECT_EQ(green, uint32_t(g));

    OutputCells bright(2, 2, "Canon");
    bright.s->bright = 1e6f;
    for (int i = 0; i < 4; ++i) {
      uint16_t* b = bright.s->image[i];
      b[0] = b[1] = b[2] = 60000, b[3] = 65535;
    }
    // Puts the four cells in the top bin, which gives the largest possible white point. With the
    // brightness of a million the product is still about 200 million, so the result must be
    // limited and not wrap.
    bright.s->histogram[8191] = 4;
    TKVBitmap out;
    sixteen ? write_ppm16(*bright.s, out, params) : write_ppm(*bright.s, out, params);
    const uint32_t red = sixteen ? reinterpret_cast<TRGB48*>(out.GetScanLine(0))[0].r
                                 : reinterpret_cast<TRGB*>(out.GetScanLine(0))[0].r;
    EXPECT_EQ(red, sixteen ? 65535u : 255u);
  }
}

TEST(RawOutput, StraighteningKeepsAnImageWhoseFirstRowIsBlack) {
  for (int lit : {-1, 5}) {  // all black, or only the last pixel lit: no rows or no columns
    TKVBitmap b;
    b.Allocate(6, 3, kv48RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 6; ++x) {
        // Row 0 decides the geometry. With x = 5 alone lit, the rule worked out in the next test
        // gives 2 x (6 - 5) - 5 = -3 rows, so there is nothing to build and the bitmap must stay.
        const uint16_t v = y == 0 && x != lit ? 0 : uint16_t(900 + x);
        reinterpret_cast<TRGB48*>(b.GetScanLine(y))[x] = {v, v, v};
      }
    const std::vector<uint8_t> before = Bytes48(b);
    diamond_to_grid48(b);
    EXPECT_EQ(b.GetWidth(), 6);
    EXPECT_EQ(Bytes48(b), before);
  }
}

TEST(RawOutput, StraighteningOfAFortyFiveDegreeImage) {
  // Row 0: first lit pixel i = 2, last lit c = 4 of W = 6: R = 2 x (6 - 2) - 4 = 4 rows, 8 columns.
  TKVBitmap b;
  b.Allocate(6, 3, kv24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = b.GetScanLine(y) + x * 3;
      // Lit pixels get a value that names their place: row 1, column 1 is 21. All channels are
      // equal, so reading one byte of an output pixel is enough.
      p[0] = p[1] = p[2] = uint8_t(y == 0 && (x < 2 || x > 4) ? 0 : 10 * (y + 1) + x);
    }
  diamond_to_grid24(b);
  ASSERT_EQ(b.GetWidth(), 8);
  ASSERT_EQ(b.GetHeight(), 4);
  // Grid cell (e, q) holds source (r, j) with e = r + j + 1, q = (j - r + 3) / 2, later sources
  // winning: row 1 holds (1,1) = 0; row 2 (2,1) = 20; row 3 (3,0) = 30, (3,1) = 21, (3,2) = 12.
  // Output row j - 1, column k: grid (j, k / 2) when j + k is even; otherwise, inside, the mean of
  // above, below, left (odd j) or right (even j) and the cell itself.
  auto out = [&](int row, int col) { return int(b.GetScanLine(row)[col * 3]); };
  // Grid row 1, odd position: only the neighbour below is lit, so the result is 20 >> 2 = 5.
  EXPECT_EQ(out(0, 2), (0 + 20 + 0 + 0) >> 2);
  EXPECT_EQ(out(1, 1), (0 + 30 + 0 + 20) >> 2);
  EXPECT_EQ(out(1, 2), 20);
  // 41 >> 2 = 10: the sum is cut, not rounded.
  EXPECT_EQ(out(1, 3), (0 + 21 + 20 + 0) >> 2);
  EXPECT_EQ(out(2, 1), 30);
  EXPECT_EQ(out(2, 3), 21);
  EXPECT_EQ(out(2, 5), 12);
  // A mean here would need a grid row below the last one.
  EXPECT_EQ(out(2, 2), 0);  // odd on the last grid row: black
  EXPECT_EQ(out(1, 0), 0);  // column 0 stays black
}

}  // namespace

TEST(RawReader, CanonFrameWithoutCodesDecodesBlack) {
  for (const bool emptyTable : {false, true}) {
    Decode d(rawfix::Cr2WithoutCodes(emptyTable));
    d.Run();
    ASSERT_FALSE(d.aborting) << d.reason;
    ASSERT_EQ(d.bitmap.GetWidth(), 62);
    // The load stores nothing for such a frame, yet the read does not abort: the image has its
    // normal width and black pixels.
    for (int y = 0; y < d.bitmap.GetHeight(); ++y)
      for (int x = 0; x < d.bitmap.GetRowLen(); ++x) ASSERT_EQ(d.bitmap.GetScanLine(y)[x], 0) << y << "," << x;
  }
}

TEST(RawReader, GridLargerThanItsFileCouldHoldIsRefused) {
  // 196-byte NEFs of 4024 x 33354 (rows written twice) and 16384 x 8192: a gigabyte of cells.
  for (const auto& [model, width, height] : {std::tuple{"NIKON D1X", 4024, 33354}, std::tuple{"NIKON D9000", 16384, 8192}}) {
    for (const bool preview : {true, false}) {
      // The last argument is the number of rows of data; 0 leaves a file that is nearly all
      // header.
      Decode d(rawfix::MakeNikonNef(model, width, height, 0));
      d.Run(preview);
      EXPECT_TRUE(d.aborting) << model;
      EXPECT_EQ(d.reason, "the raw image is larger than its file could hold") << model;
      // The refusal must come before the output bitmap is allocated, in preview and in a full read
      // alike.
      EXPECT_TRUE(d.bitmap.IsEmpty());
    }
  }
  // A 6016 x 4016 NEF cut in half is still taken: its rows up to the cut decode.
  const Bytes whole = rawfix::MakeNikonNef("NIKON D9000", 6016, 4016, 4016);
  for (const size_t part : {whole.size(), whole.size() / 2}) {
    RawFile f(Bytes(whole.begin(), whole.begin() + long(part)));
    EXPECT_TRUE(identify_camera_within_file(f.s())) << part;
  }
}

TEST(RawReader, CamerasWithoutKnownLayoutAreRefusedWithTheReason) {
  rawfix::TiffRawShape fuji;
  fuji.make = "FUJIFILM";
  fuji.model = "FinePix S5000";
  fuji.rawWidth = 64;
  fuji.rawHeight = 48;
  // Two bytes for each position, enough for the stated size, so the refusal below cannot come from
  // the size check.
  fuji.data = Bytes(64 * 48 * 2, 0);
  for (const Bytes& file : {rawfix::MakeFixture("rollei_d530"), rawfix::MakeTiffRaw(fuji)}) {
    Decode d(file);
    d.Run(true);
    EXPECT_TRUE(d.aborting);
    // The camera was identified, so the text must differ from the one for an unknown camera below.
    EXPECT_EQ(d.reason, "camera recognised, its raw layout is not known");
  }
  Decode unknown(Bytes(4096, 0x11));
  unknown.Run(true);
  EXPECT_TRUE(unknown.aborting);
  EXPECT_EQ(unknown.reason, "the camera of this raw file is not known");
}
