// Rotation, resampling and colour reduction through the processing component.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "imaging/processing/flip_rotate90.h"
#include "platform/bitmap.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

// ---- rotation ----

TEST(ProcRotate, ResultSizesByAngleFormatAndMode) {
  struct TCase {
    TKVPixelFormat format;
    double angle;
    bool antialias;
    TKVAntialiasMode mode;
    int32_t width, height;
  };
  // At 30 degrees a 100 by 50 image spans 100*cos + 50*sin = 111.6 by 93.3, expected here as 112
  // by 94. At 120 degrees the sides trade places but the width is 95, not 94, so an expected size
  // can't be had by swapping another row's numbers.
  const TCase cases[] = {
      {kv24RGB, 30, false, kvrFast, 112, 94},     {kv24RGB, 120, false, kvrFast, 95, 112},
      {kv24RGB, 30, true, kvrBilinear, 112, 94},  {kv24RGB, 30, true, kvrBicubic, 112, 94},
      {kv1g, 45, false, kvrFast, 106, 106},       {kv24RGB, 90, true, kvrBilinear, 50, 100},
      {kv24RGB, -90, true, kvrBilinear, 50, 100}, {kv8g, 30, true, kvrBilinear, 112, 94},
  };
  for (const TCase& c : cases) {
    // A fresh image per case is needed because Rotate resizes the attached bitmap in place.
    TKVBitmap image(100, 50, c.format);
    image.Fill(0);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    proc.Rotate(c.angle, c.antialias, c.mode, clWhite);
    EXPECT_EQ(image.GetWidth(), c.width) << c.angle << " " << FormatName(c.format) << " " << int(c.mode);
    EXPECT_EQ(image.GetHeight(), c.height) << c.angle << " " << FormatName(c.format) << " " << int(c.mode);
    EXPECT_EQ(image.GetPixelFormat(), c.format);
  }
}

TEST(ProcRotate, CornersTakeTheBackgroundAndMinusOneTakesTheViews) {
  auto image = Uniform(100, 50, Grey(0));
  TKelvoraView view;
  ShowIn(view, *image);
  // A colour that is neither black nor white shows that a corner was painted from the view, not
  // left at zero or given a default.
  view.SetBackGround(TRGB2TColor(TRGB{10, 20, 30}));
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.Rotate(30, false, kvrFast, -1);
  TKVBitmap& shown = *view.GetKVBitmap();
  EXPECT_EQ(Pixel(shown, 0, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(Pixel(shown, shown.GetWidth() - 1, shown.GetHeight() - 1), (TRGB{10, 20, 30}));
  // The centre stays black, so the corners above were filled around the image and not by painting
  // the whole result.
  EXPECT_EQ(Pixel(shown, shown.GetWidth() / 2, shown.GetHeight() / 2), Grey(0));

  auto white = Uniform(100, 50, Grey(0));
  // Attaching a plain bitmap takes the component off the view, so the background now has to come
  // from the explicit argument. This also covers the corner fill of the antialiased path.
  proc.SetAttachedKVBitmap(white.get());
  proc.Rotate(30, true, kvrBilinear, clWhite);
  EXPECT_EQ(Pixel(*white, 0, 0), Grey(255));
}

TEST(ProcRotate, QuarterTurnsAreExactAndCaptioned) {
  for (double angle : {90.0, -90.0}) {
    auto image = Gradient(100, 50);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    // A quarter turn uncovers no corners, so the background of -1 has no effect on the result. The
    // bilinear mode must not blur it either, since the comparison below is byte for byte.
    proc.Rotate(angle, true, kvrBilinear, -1);
    TKVBitmap expected;
    // The last argument picks the direction and is true for the negative angle. The source is a
    // second Gradient because the first one has already been turned in place.
    KVQuarterTurn(Gradient(100, 50).get(), &expected, angle < 0);
    EXPECT_TRUE(SameImage(*image, expected)) << angle;
    EXPECT_EQ(proc.GetUndoCaptions(0), angle > 0 ? "Rotate 90" : "Rotate -90");
  }
  auto image = Gradient(20, 10);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  // A fractional angle keeps its decimals in the caption, while 90.0 above is written without any.
  proc.Rotate(12.5, true, kvrBicubic, -1);
  EXPECT_EQ(proc.GetUndoCaptions(0), "Rotate 12.5");
}

TEST(ProcRotate, ZeroAndNonFiniteDoNothingAndFullTurnKeepsThePixels) {
  auto image = Gradient(20, 10);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  // These angles must be turned away before the undo entry is saved; otherwise the count below
  // would be 3 and not 0.
  for (double angle : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    logged.proc.Rotate(angle, true, kvrBilinear, -1);
  EXPECT_EQ(logged.proc.UndoCount(), 0);
  EXPECT_EQ(logged.Finishes(), 0);
  // A full turn isn't treated like zero: it records an entry, captions it with the angle as given
  // and fires the finish event, though the pixels come out the same.
  logged.proc.Rotate(360, false, kvrFast, clWhite);
  EXPECT_TRUE(SameImage(*image, *Gradient(20, 10)));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Rotate 360");
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcRotate, AnyFiniteAngleTurnsAsItsRemainderOfAFullTurn) {
  // Every engine and format, with an alpha channel; fmod gives the exact remainder.
  struct TCase {
    TKVPixelFormat format;
    bool antialias;
    TKVAntialiasMode mode;
  };
  for (const TCase& c : {TCase{kv24RGB, false, kvrFast}, TCase{kv24RGB, true, kvrBilinear}, TCase{kv1g, false, kvrFast},
                         TCase{kv8g, true, kvrBicubic}})
    for (double angle : {1e308, -std::numeric_limits<double>::max(), 7.5e307, 1e306 + 12.25, -720.5}) {
      // fmod keeps the sign of its first operand, so -720.5 gives -0.5. The expected turn is
      // therefore a small one to the same side, not 359.5.
      const double remainder = std::fmod(angle, 360.0);
      // Plain pointers into the images owned by the array below, kept so that both results can be
      // compared after the loop.
      TKVBitmap* results[2] = {};
      std::unique_ptr<TKVBitmap> images[2];
      for (int k = 0; k < 2; ++k) {
        images[k] = Gradient(40, 30);
        // Gradient makes 24-bit images, so the other formats are reached by conversion before the
        // alpha channel is filled.
        if (c.format != kv24RGB) images[k]->SetPixelFormat(c.format);
        images[k]->GetAlphaChannel()->Fill(200);
        TKelvoraProc proc;
        proc.SetAttachedKVBitmap(images[k].get());
        // The first image turns by the raw angle and the second by its remainder. Both must record
        // one entry, which also shows that the remainder isn't zero, as a zero angle records
        // nothing.
        proc.Rotate(k == 0 ? angle : remainder, c.antialias, c.mode, clWhite);
        EXPECT_EQ(proc.UndoCount(), 1);
        results[k] = images[k].get();
      }
      // Names the angle, format and mode in the failure messages of the two comparisons, which
      // would otherwise not tell which combination failed.
      SCOPED_TRACE(std::to_string(angle) + " " + FormatName(c.format) + " " + std::to_string(int(c.mode)));
      EXPECT_TRUE(SameImage(*results[0], *results[1]));
      EXPECT_TRUE(SameImage(*results[0]->GetAlphaChannel(), *results[1]->GetAlphaChannel()));
    }
  // The fine skew search turns its page by such an angle too.
  auto page = Gradient(30, 20);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(page.get());
  // Doubles near 1e308 lie about 2e292 apart, so adding an offset of a degree gives the same
  // number back. That is why the result can be compared exactly.
  EXPECT_EQ(proc.SkewDetectionFine(1e308, 1, 2, true), 1e308);
  page->SetPixelFormat(kv1g);
  EXPECT_EQ(proc.SkewDetectionFine(-1e308, 1, 4, true), -1e308);  // the offsets vanish beside it
}

TEST(ProcRotate, AlphaCornersAreTransparentOnEveryEngine) {
  // The flag goes in as the antialias argument, so the same corner rules are checked with and
  // without it.
  for (bool quick : {false, true}) {
    auto image = Gradient(60, 40);
    // With the alpha opaque everywhere at the start, a zero found later can come only from the
    // rotation.
    image->GetAlphaChannel()->Fill(255);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    proc.Rotate(10, quick, kvrBilinear, clWhite);
    ASSERT_TRUE(image->GetHasAlphaChannel());
    TKVBitmap& alpha = *image->GetAlphaChannel();
    ASSERT_EQ(alpha.GetWidth(), image->GetWidth());
    ASSERT_EQ(alpha.GetHeight(), image->GetHeight());
    EXPECT_EQ(image->GetAlpha(0, 0), 0) << quick;
    EXPECT_EQ(image->GetAlpha(image->GetWidth() - 1, image->GetHeight() - 1), 0) << quick;
    EXPECT_EQ(image->GetAlpha(image->GetWidth() / 2, image->GetHeight() / 2), 255) << quick;
    // The channel now holds zeros in its corners, so it may no longer be flagged as wholly opaque.
    EXPECT_FALSE(alpha.Full);
  }
}

TEST(ProcRotate, QuickRotateSendsDotsToTheirMappedPlace) {
  // Dots on a black field; each must land within half a pixel of where the turn maps it.
  const int32_t w = 61, h = 41;
  const double angle = 23;
  const std::vector<std::pair<int32_t, int32_t>> dots = {{10, 10}, {30, 20}, {50, 33}, {5, 30}};
  for (TKVAntialiasMode mode : {kvrBilinear, kvrBicubic}) {
    auto image = Uniform(w, h, Grey(0));
    // The dots lie more than 20 pixels apart, so the 7 by 7 search window of one never takes in
    // the light of another.
    for (auto [x, y] : dots) Pixel(*image, x, y) = Grey(255);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    // The background is black like the field, so uncovered corners add no weight to the sums
    // below.
    proc.Rotate(angle, true, mode, 0);
    const double t = angle * M_PI / 180, s = std::sin(t), c = std::cos(t);
    // The expected place is worked out on a source with a border of 3 pixels on each side, here 67
    // by 47.
    const double fw = w + 6, fh = h + 6;
    // Size of the turned frame, measured between pixel centres, hence the minus ones. For 23
    // degrees it is 78.7 by 68.1, rounded to 79 by 68.
    const double nw = std::nearbyint(std::abs(s) * (fh - 1) + std::abs(c) * (fw - 1));
    const double nh = std::nearbyint(std::abs(c) * (fh - 1) + std::abs(s) * (fw - 1));
    for (auto [x, y] : dots) {
      // Forward map of the framed source point, then back by the frame.
      const double px = x + 3 - (fw - 1) / 2, py = y + 3 - (fh - 1) / 2;
      // The dot at (30, 20) is the exact centre, so px and py are 0 and it must land at 39 - 3 =
      // 36 and 33.5 - 3 = 30.5.
      const double dx = px * c + py * s + (nw - 1) / 2 - 3, dy = -px * s + py * c + (nh - 1) / 2 - 3;
      // The weighted mean of the brightness gives the dot's position to a fraction of a pixel,
      // even when interpolation has spread it over its neighbours.
      double sum = 0, cx = 0, cy = 0;
      for (int32_t yy = int32_t(dy) - 3; yy <= int32_t(dy) + 3; ++yy)
        for (int32_t xx = int32_t(dx) - 3; xx <= int32_t(dx) + 3; ++xx) {
          // A dot near the edge can have part of its window outside the result, where there is
          // nothing to read.
          if (xx < 0 || yy < 0 || xx >= image->GetWidth() || yy >= image->GetHeight()) continue;
          const double v = Pixel(*image, xx, yy).g;
          sum += v;
          cx += v * xx;
          cy += v * yy;
        }
      // Stops before the division when the dot is missing or too faint for its mean to be
      // meaningful.
      ASSERT_GT(sum, 100) << x << "," << y;
      EXPECT_NEAR(cx / sum, dx, 0.5) << int(mode) << " dot " << x << "," << y;
      EXPECT_NEAR(cy / sum, dy, 0.5) << int(mode) << " dot " << x << "," << y;
    }
  }
}

TEST(ProcRotate, QuickRotateOfALineKeepsAtLeastOnePixel) {
  for (auto [w, h] : {std::pair{1, 30}, std::pair{30, 1}, std::pair{1, 1}}) {
    TKVBitmap image(w, h, kv24RGB);
    image.Fill(0);
    // By the size sums of the dot test, a width of 1 turned by half a degree gives 6.3, rounded to
    // 6. Taking off the 6 border pixels would leave nothing, so the size needs a floor of 1.
    _KVQRotate(&image, 0.5, clWhite, kvrBilinear);
    EXPECT_GE(image.GetWidth(), 1) << w << "x" << h;
    EXPECT_GE(image.GetHeight(), 1) << w << "x" << h;
  }
}

TEST(ProcRotate, ClassLibraryOneBitRotation) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  bitmap.SetSize(100, 50);
  TProgressRec progress;
  _rotate1bit(&bitmap, 45, 1, progress);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf1bit);
  // At 45 degrees both sides are (100 + 50) * 0.7071 = 106.07.
  EXPECT_EQ(bitmap.GetWidth(), 106);
  EXPECT_EQ(bitmap.GetHeight(), 106);
  // The highest bit of the first byte is the leftmost pixel of the row.
  EXPECT_EQ(bitmap.ScanLine(0)[0] & 0x80, 0x80);  // the uncovered corner takes the white bit
}

// ---- resampling ----

TEST(ProcResample, MissingSidesKeepTheAspect) {
  struct TCase {
    int32_t w, h, width, height, expectedWidth, expectedHeight;
  };
  // A side of -1 follows from the other one: height 300 gives 300 * 400 / 200 = 600. A zero keeps
  // the source side, but -1 beside a height of 0 comes out as 1, not 400. Other negative values
  // count by their magnitude, so -7 becomes 7.
  const TCase cases[] = {{400, 200, -1, 300, 600, 300}, {400, 200, -1, 0, 1, 200}, {400, 200, 0, -1, 400, 200},
                         {400, 200, 100, -1, 100, 50},  {400, 200, -7, 9, 7, 9}};
  for (const TCase& c : cases) {
    TKVBitmap image(c.w, c.h, kv24RGB);
    image.Fill(0);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    TKVBitmap dest;
    EXPECT_TRUE(proc.ResampleTo(&dest, c.width, c.height, rfFastLinear));
    EXPECT_EQ(dest.GetWidth(), c.expectedWidth) << c.width << "," << c.height;
    EXPECT_EQ(dest.GetHeight(), c.expectedHeight) << c.width << "," << c.height;
  }
}

TEST(ProcResample, NegativeSizesRecordOnlyAndSuccessFinishesTwice) {
  auto image = Gradient(40, 20);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  // With both sides negative the pixels stay as they are, yet the call still leaves an undo entry
  // and fires one finish event.
  logged.proc.Resample(-10, -10, rfFastLinear);
  EXPECT_TRUE(SameImage(*image, *Gradient(40, 20)));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Resample -10,-10");
  EXPECT_EQ(logged.Finishes(), 1);
  // Restarts the count, so the two finish events expected below belong to the successful call
  // alone.
  logged.events.clear();
  logged.proc.Resample(80, 40, rfFastLinear);
  EXPECT_EQ(image->GetWidth(), 80);
  EXPECT_EQ(Pixel(*image, 0, 0), Pixel(*Gradient(40, 20), 0, 0));
  EXPECT_EQ(logged.Finishes(), 2);
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Resample 80,40");
}

TEST(ProcResample, SizesPast32BitsAreRefused) {
  auto image = Gradient(4, 2);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  TKVBitmap dest;
  // The source is twice as wide as it is high, so the missing width would be 2 * 2147483647 =
  // 4294967294, too large for 32 bits.
  EXPECT_FALSE(proc.ResampleTo(&dest, -1, std::numeric_limits<int32_t>::max(), rfFastLinear));
  // Negative sides count by their magnitude, and 2147483648 has no positive 32-bit form.
  EXPECT_FALSE(proc.ResampleTo(&dest, std::numeric_limits<int32_t>::min(), 5, rfFastLinear));
  EXPECT_TRUE(dest.IsEmpty());
}

// ---- colour reduction ----

TEST(ProcConvert, CaptionsAndEntries) {
  struct TCase {
    std::function<void(TKelvoraProc&)> run;
    const char* caption;
    TKVPixelFormat format;
  };
  TRGB palette[16];
  // Reducing to two colours changes the format to one bit, while 16 or 2000 colours leave a 24-bit
  // image. The captions carry the argument as passed, even the -2.
  const TCase cases[] = {
      {[](TKelvoraProc& p) { p.ConvertTo(2, kvThreshold); }, "ConvertTo 2", kv1g},
      {[](TKelvoraProc& p) { p.ConvertTo(16, kvOrdered); }, "ConvertTo 16", kv24RGB},
      {[](TKelvoraProc& p) { p.ConvertTo(2000, kvOrdered); }, "ConvertTo 2000", kv24RGB},
      {[&](TKelvoraProc& p) { p.ConvertToPalette(16, palette, kvOrdered); }, "ConvertToPalette", kv24RGB},
      {[](TKelvoraProc& p) { p.ConvertToBWOrdered(); }, "ConvertToBWOrdered", kv1g},
      {[](TKelvoraProc& p) { p.ConvertToBWThreshold(-2); }, "ConvertToBWThreshold -2", kv1g},
      {[](TKelvoraProc& p) { p.ConvertToBW_FloydSteinberg(); }, "ConvertToBW_FloyedSteinberg", kv1g},
      {[](TKelvoraProc& p) { p.ConvertTo24Bit(); }, "ConvertTo24Bit", kv24RGB},
  };
  for (const TCase& c : cases) {
    auto image = LoadPnm("flip/rose.ppm");
    TLoggedProc logged;
    logged.proc.SetAttachedKVBitmap(image.get());
    c.run(logged.proc);
    EXPECT_EQ(logged.proc.GetUndoCaptions(0), c.caption);
    EXPECT_EQ(image->GetPixelFormat(), c.format) << c.caption;
    EXPECT_EQ(logged.Finishes(), 1) << c.caption;
  }
}

TEST(ProcConvert, ReductionsAndTheirLimits) {
  auto image = LoadPnm("flip/rose.ppm");
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.ConvertTo(2000, kvOrdered);
  EXPECT_TRUE(SameImage(*image, *LoadPnm("flip/rose.ppm")));
  EXPECT_EQ(proc.UndoCount(), 1);

  // Starts from an empty stack, so a count of 0 after the next call proves that a request for no
  // colours records nothing.
  proc.ClearAllUndo();
  TRGB palette[4] = {};
  proc.ConvertToPalette(0, palette, kvOrdered);
  EXPECT_EQ(proc.UndoCount(), 0);
  // More colours than the caller's palette holds: never written past it.
  proc.ConvertToPalette(200, std::span<TRGB>(palette, 4), kvOrdered);
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < image->GetHeight(); ++y)
    for (int32_t x = 0; x < image->GetWidth(); ++x) {
      const TRGB p = Pixel(*image, x, y);
      colours.insert(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
    }
  // 200 colours were asked for, but the palette's 4 entries set the limit.
  EXPECT_LE(colours.size(), 4u);
  // Two colours take the one-bit path, which still reports its black and white in the first two
  // palette entries.
  proc.ConvertToPalette(2, palette, kvThreshold);
  EXPECT_EQ(image->GetPixelFormat(), kv1g);
  EXPECT_EQ(palette[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(palette[1], (TRGB{255, 255, 255}));
}

TEST(ProcConvert, To24BitKeepsColoursAndExpandsOneBit) {
  auto grey = LoadPnm("flip/rose.pgm");
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(grey.get());
  proc.ConvertTo24Bit();
  ASSERT_EQ(grey->GetPixelFormat(), kv24RGB);
  auto reference = LoadPnm("flip/rose.pgm");
  EXPECT_EQ(Pixel(*grey, 7, 4), Grey(ByteAt(*reference, 7, 4)));

  TKVBitmap palette(3, 2, kv8p);
  // All pixels hold index 5, so the conversion has to look up that entry; copying the index would
  // give a grey of 5.
  palette.Fill(5);
  palette.SetPalette(5, TRGB{10, 100, 200});
  proc.SetAttachedKVBitmap(&palette);
  proc.ConvertTo24Bit();
  EXPECT_EQ(Pixel(palette, 2, 1), (TRGB{10, 100, 200}));

  auto bw = LoadPnm("flip/rose_10.pbm");
  proc.SetAttachedKVBitmap(bw.get());
  proc.ConvertTo24Bit();
  // Loaded again because the first copy has been converted in place and no longer holds the bits
  // to compare with.
  auto bits = LoadPnm("flip/rose_10.pbm");
  for (int32_t y = 0; y < bits->GetHeight(); ++y)
    for (int32_t x = 0; x < bits->GetWidth(); ++x) ASSERT_EQ(Pixel(*bw, x, y), Grey(BitAt(*bits, x, y) ? 255 : 0));
}
