// The lens, the wave, bump mapping, the radial stretch and rounded corners.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "imaging/core/mask.h"
#include "imaging/processing/distortions.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Red holds the column, green the row.
std::unique_ptr<TKVBitmap> Coordinates(int32_t w, int32_t h) {
  // After a distortion, the colour of a pixel names the source position it was read from.
  // Coordinates must stay below 256 to fit a byte.
  auto b = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Pixel(*b, x, y) = TRGB{0, uint8_t(y), uint8_t(x)};
  return b;
}

// A one-row image whose bytes are the column, in every channel.
std::unique_ptr<TKVBitmap> Ramp(int32_t w) {
  auto b = std::make_unique<TKVBitmap>(w, 1, kv24RGB);
  for (int32_t x = 0; x < w; ++x) Pixel(*b, x, 0) = Grey(uint8_t(x));
  return b;
}

TProgressRec NoProgress() { return TProgressRec{}; }

// Random bytes in every channel.
std::unique_ptr<TKVBitmap> Noise(int32_t w, int32_t h, uint32_t seed) {
  // A fixed seed makes the image repeatable. The braces in TRGB{...} also fix the order of the
  // three random calls, which a plain function call would not.
  std::mt19937 random(seed);
  auto b = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      Pixel(*b, x, y) = TRGB{uint8_t(random()), uint8_t(random()), uint8_t(random())};
  return b;
}

// The wave evaluated directly, rows counted from the bottom, pixels outside the image 0.
std::unique_ptr<TKVBitmap> WaveByFormula(TKVBitmap& source, int32_t amplitude, int32_t wavelength, int32_t phase,
                                         bool reflect) {
  // Reads from the source and writes to a separate bitmap, so a displaced pixel never picks up a
  // value that was already changed.
  const int32_t W = source.GetWidth(), H = source.GetHeight();
  auto result = std::make_unique<TKVBitmap>(W, H, kv24RGB);
  // The centre falls between two pixels when a side is even: a width of 10 gives 4.5.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  double sx = 1, sy = 1;
  // The offset along the shorter side is stretched so the rings become ellipses that fit the
  // image. For 31 x 25, sy is 1.24.
  if (W > H) sy = double(W) / H;
  if (H > W) sx = double(H) / W;
  // The phase comes in degrees. L is one full sine period, so a wavelength of 10 repeats after 20
  // pixels.
  const double phi = phase * std::numbers::pi / 180, L = 2.0 * wavelength;
  auto byte = [&](int32_t x, int32_t bottomRow, int c) -> double {
    // Rows count from the bottom here, hence the flip before the pixel is fetched.
    if (x < 0 || bottomRow < 0 || x >= W || bottomRow >= H) return 0;
    const TRGB p = Pixel(source, x, H - 1 - bottomRow);
    return c == 0 ? p.b : c == 1 ? p.g : p.r;
  };
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const double dx = (x - cx) * sx, dy = (y - cy) * sy;
      const double s = std::sin(std::sqrt(dx * dx + dy * dy) / L * 2 * std::numbers::pi + phi);
      const double k = (reflect ? std::fabs(s) : s) * amplitude;
      // In reflect mode the shift grows with the offset from the centre and points along it.
      // Otherwise the same k is added on both axes. Dividing by the stretch factor returns to
      // pixel units.
      const double fromX = reflect ? cx + dx * k / sx : (k + dx) / sx + cx;
      const double fromY = reflect ? cy + dy * k / sy : (k + dy) / sy + cy;
      // Stops one short of the last column so that P + 1 is still inside. With a width of 1 the
      // base is 0 and P + 1 falls outside, where it reads as 0.
      const int32_t P = std::clamp(int32_t(std::trunc(fromX)), 0, std::max(W - 2, 0));
      const int32_t R = std::clamp(int32_t(std::trunc(fromY)), 0, std::max(H - 2, 0));
      // Fractions come from the position before clamping. Truncation goes towards zero, so a
      // position of -2.3 leaves -0.3, which is moved up to 0.7.
      double fx = fromX - std::trunc(fromX), fy = fromY - std::trunc(fromY);
      if (fx < 0) fx += 1;
      if (fy < 0) fy += 1;
      uint8_t out[3];
      // Blends the four surrounding pixels and cuts the result to a whole number without rounding.
      for (int c = 0; c < 3; ++c)
        out[c] = uint8_t(std::trunc((1 - fy) * ((1 - fx) * byte(P, R, c) + fx * byte(P + 1, R, c)) +
                                    fy * ((1 - fx) * byte(P, R + 1, c) + fx * byte(P + 1, R + 1, c))));
      Pixel(*result, x, H - 1 - y) = TRGB{out[0], out[1], out[2]};
    }
  return result;
}

}  // namespace

TEST(Lens, RefractionOneAndBelowAndNaNLeaveTheImage) {
  // None of these is greater than 1, including NaN, for which comparisons are false; the lens must
  // then do nothing.
  for (double refraction : {1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
    auto image = Gradient(40, 30);
    TProgressRec progress = NoProgress();
    _lens(image.get(), 20, 15, 40, 30, refraction, progress);
    EXPECT_TRUE(SameImage(*image, *Gradient(40, 30))) << refraction;
  }
}

TEST(Lens, PixelsInsideTheEllipseReadNearerTheCentreAndOthersStay) {
  auto image = Coordinates(60, 50);
  std::vector<int32_t> reports;
  TProgressRec progress;
  progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
  _lens(image.get(), 30, 25, 40, 30, 1.7, progress);  // box 10..50 x 10..40
  const double cx = 30, cy = 25, a = 20, b = 15;
  int moved = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const TRGB p = Pixel(*image, x, y);
      // Measures from the middle of the pixel, scaled by the half axes, so a sum of squares of 1
      // is the rim of the ellipse.
      const double ex = (x + 0.5 - cx) / a, ey = (y + 0.5 - cy) / b;
      if (ex * ex + ey * ey >= 1) {
        ASSERT_EQ(p.r, x);
        ASSERT_EQ(p.g, y);
        continue;
      }
      const double own = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double read = std::hypot(p.r + 0.5 - cx, p.g + 0.5 - cy);
      // Rounding the source to a whole pixel can move it by half a pixel on both axes, about 0.71
      // in distance, so 0.75 is allowed.
      ASSERT_LE(read, own + 0.75) << x << "," << y;
      moved += p.r != x || p.g != y;
    }
  // The ellipse covers about 942 pixels (pi x 20 x 15). Asking for 300 moved ones rules out a lens
  // that hardly acts.
  EXPECT_GT(moved, 300);
  // The count matches the box's width of 40, not its height of 30. The first report is 100 / 40 =
  // 2.5, cut to 2.
  ASSERT_EQ(reports.size(), 40u);
  EXPECT_EQ(reports[0], 2);
  EXPECT_EQ(reports.back(), 100);
}

TEST(Lens, TheBoxIsClippedAndAnEmptyBoxDoesNothing) {
  auto image = Coordinates(40, 40);
  TProgressRec progress = NoProgress();
  _lens(image.get(), 0, 0, 40, 40, 2, progress);  // box 0..20 x 0..20
  int moved = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TRGB p = Pixel(*image, x, y);
      if (x >= 20 || y >= 20) {
        ASSERT_TRUE(p.r == x && p.g == y) << x << "," << y;
      }
      moved += p.r != x || p.g != y;
    }
  EXPECT_GT(moved, 0);
  // TRect merely carries four numbers here: centre x, centre y, width and height, not edges. The
  // first box has no width, and the other two lie wholly outside the image.
  for (TRect box : {TRect{20, 20, 0, 30}, TRect{1000, 1000, 40, 40}, TRect{-500, 20, 40, 40}}) {
    auto plain = Coordinates(40, 40);
    _lens(plain.get(), box.Left, box.Top, box.Right, box.Bottom, 2, progress);
    EXPECT_TRUE(SameImage(*plain, *Coordinates(40, 40))) << box.Left;
  }
}

TEST(Wave, ZeroAmplitudeOrWavelengthDoesNothing) {
  // No amplitude means no shift, and a wavelength of zero would be a divisor of zero, so both must
  // return early.
  for (auto [amplitude, wavelength] : {std::pair{0, 10}, std::pair{5, 0}}) {
    auto image = Gradient(20, 16);
    TProgressRec progress = NoProgress();
    _wave(image.get(), amplitude, wavelength, 30, false, progress);
    EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
  }
}

TEST(Wave, TheCentreReadsTwoRightAndTwoUpAtPhase90) {
  auto image = Coordinates(9, 9);
  std::vector<int32_t> reports;
  TProgressRec progress;
  progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
  _wave(image.get(), 2, 50, 90, false, progress);
  // At the centre the distance is 0 and the sine of 90 degrees is 1, so the shift is the full
  // amplitude. Column 4 + 2 = 6 is read, and row 6 from the bottom is row 2 from the top.
  EXPECT_EQ(Pixel(*image, 4, 4).r, 6);
  EXPECT_EQ(Pixel(*image, 4, 4).g, 2);
  // Progress is row x 100 / 9, counted from row 0, so it ends at 88 and never reaches 100.
  EXPECT_EQ(reports, (std::vector<int32_t>{0, 11, 22, 33, 44, 55, 66, 77, 88}));
}

TEST(Wave, OnePixelWideOrHighImagesReadZeroOutside) {
  for (auto [w, h] : {std::pair{1, 7}, std::pair{7, 1}, std::pair{1, 1}}) {
    for (bool reflect : {false, true}) {
      auto image = Uniform(w, h, Grey(200));
      TProgressRec progress = NoProgress();
      _wave(image.get(), 3, 4, 45, reflect, progress);
      // Blending 200 with zeros from outside can only darken, so a brighter pixel would mean a
      // read from beyond the image.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_LE(Pixel(*image, x, y).r, 200);
    }
  }
}

TEST(Wave, EveryPixelEqualsTheFormulaInBothModes) {
  struct TArgs {
    int32_t amplitude, wavelength, phase;
    bool reflect;
  };
  const TArgs argsList[] = {{2, 10, 90, false}, {5, 7, 0, true}, {-3, 4, 45, false}};
  // One wide and one high image cover both stretch directions; the one-pixel sides cover the
  // clamping case.
  const std::pair<int32_t, int32_t> sizes[] = {{31, 25}, {25, 31}, {1, 9}, {9, 1}};
  for (auto [w, h] : sizes)
    for (const TArgs& a : argsList) {
      auto image = Noise(w, h, uint32_t(w * 100 + h));
      // The expected image has to be computed first, because the wave then overwrites its input.
      auto expected = WaveByFormula(*image, a.amplitude, a.wavelength, a.phase, a.reflect);
      TProgressRec progress = NoProgress();
      _wave(image.get(), a.amplitude, a.wavelength, a.phase, a.reflect, progress);
      EXPECT_EQ(PixelsOf(*image), PixelsOf(*expected)) << w << "x" << h << " " << a.amplitude << " " << a.reflect;
    }
}

TEST(BumpMapping, OneRowEndsItsProgressAt100) {
  auto image = Uniform(9, 1, Grey(90));
  std::vector<int32_t> reports;
  TProgressRec progress;
  progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
  // The arguments are the light's position, its width and height, the percentage kept from the
  // source, the light's colour and then the rectangle. With one row the report must still end at
  // 100.
  _BumpMapping(image.get(), 4, 0, 10, 10, 0, Grey(255), 0, 0, 9, 1, progress);
  EXPECT_EQ(reports, (std::vector<int32_t>{100}));
}

TEST(BumpMapping, FullSourceLeavesTheImage) {
  auto image = Gradient(20, 16);
  TProgressRec progress = NoProgress();
  _BumpMapping(image.get(), 5, 5, 10, 10, 100, Grey(255), 0, 0, 20, 16, progress);
  EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
  // A light without width has no area to shine on, so the image stays as it is even with a source
  // share of 0.
  _BumpMapping(image.get(), 5, 5, 0, 10, 0, Grey(255), 0, 0, 20, 16, progress);
  EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
}

TEST(BumpMapping, TheLightFallsOffWithDistanceInItsColour) {
  struct TCase {
    TRGB light;
    TRGB at, fiveRight, tenRight;
  };
  const TCase cases[] = {
      {Grey(255), Grey(255), Grey(128), Grey(0)},
      {TRGB{0, 0, 255}, TRGB{0, 0, 255}, TRGB{0, 0, 128}, Grey(0)},
  };
  for (const TCase& c : cases) {
    // A uniform image has no relief, and with a source share of 0 its own 90 disappears. What
    // remains is the light alone: full at its position, about half after 5 of its 10 pixels, and 0
    // at 10.
    auto image = Uniform(31, 5, Grey(90));
    std::vector<int32_t> reports;
    TProgressRec progress;
    progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
    _BumpMapping(image.get(), 10, 2, 10, 10, 0, c.light, 0, 0, 31, 5, progress);
    EXPECT_EQ(Str(Pixel(*image, 10, 2)), Str(c.at));
    EXPECT_EQ(Str(Pixel(*image, 15, 2)), Str(c.fiveRight));
    EXPECT_EQ(Str(Pixel(*image, 20, 2)), Str(c.tenRight));
    EXPECT_EQ(Str(Pixel(*image, 5, 2)), Str(c.fiveRight));
    // The five reports follow (row + 1) x 100 / 4.5: 22.2 gives 22 and the last, 111, is held at
    // 100.
    EXPECT_EQ(reports, (std::vector<int32_t>{22, 44, 66, 88, 100}));
  }
}

TEST(BumpMapping, TheExactValueIsRoundedHalfToEven) {
  // One pixel, no relief: the light is table[250][128] = 12 at 122 pixels left of a 128-wide
  // light. 17 x 30 x 255 + 12 x 70 x 255 = 13.5 x 25500 gives 14; 13 x 30 x 255 + 12 x 70 x 255 =
  // 12.3 x 25500 gives 12; 15 x 50 + 12 x 50 = 13.5 x 100 gives 14 again, 17 x 50 + 12 x 50 =
  // 14.5 x 100 gives 14.
  struct TCase {
    uint8_t source;
    int32_t percent;
    TRGB light;
    TRGB expected;
  };
  // The last case has a different light per channel, with a source part of 17 x 0.3 = 5.1. Blue
  // adds nothing and gives 5, green adds 8.4 and gives 14, and red adds 8.4 / 3 = 2.8, so 7.9
  // gives 8.
  const TCase cases[] = {{17, 30, Grey(255), Grey(14)},
                         {13, 30, Grey(255), Grey(12)},
                         {15, 50, Grey(255), Grey(14)},
                         {17, 50, Grey(255), Grey(14)},
                         {17, 30, TRGB{0, 255, 85}, TRGB{5, 14, 8}}};
  for (const TCase& c : cases) {
    auto image = Uniform(1, 1, Grey(c.source));
    TProgressRec progress;
    _BumpMapping(image.get(), 122, 0, 128, 128, c.percent, c.light, 0, 0, 1, 1, progress);
    EXPECT_EQ(Str(Pixel(*image, 0, 0)), Str(c.expected)) << int(c.source) << " " << c.percent;
  }
}

TEST(RadialStretch, IdentityHalvingAndChannelOrder) {
  auto image = Gradient(21, 13);
  // Four coefficients per channel, in the order red, green, blue. The last of the four is the
  // linear factor, so 0, 0, 0, 1 reads each pixel from its own place.
  _KVRadialStretch(image.get(), 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*image, *Gradient(21, 13)));

  // d = 0.5 reads half the offset from the centre 15, halves to even.
  auto ramp = Ramp(31);
  // Only the red group is changed, so green and blue must keep the plain ramp.
  _KVRadialStretch(ramp.get(), 0, 0, 0, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, nullptr, nullptr);
  for (auto [offset, read] : {std::pair{10, 5}, std::pair{1, 0}, std::pair{3, 2}, std::pair{5, 2}}) {
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).r, 15 + read) << offset;
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).g, 15 + offset);
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).b, 15 + offset);
  }
}

TEST(RadialStretch, MatchesImageMagicksBarrelAndKeepsAlpha) {
  auto image = LoadPnm("filters/rand64.ppm");
  auto expected = LoadPnm("proc/rand64_barrel.ppm");
  TKVBitmap* alpha = image->GetAlphaChannel();
  // Marks the diagonal of the alpha channel, which fits because the image is wider than high.
  // These marks must stay in place while the colours move.
  for (int32_t y = 0; y < alpha->GetHeight(); ++y) alpha->GetScanLine(y)[y] = uint8_t(y);
  alpha->Full = false;
  std::vector<int32_t> reports;
  _KVRadialStretch(image.get(), 0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03,
                   [&](void*, int32_t p) { reports.push_back(p); }, nullptr);
  int differing = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) differing += Str(Pixel(*image, x, y)) != Str(Pixel(*expected, x, y));
  // In integer arithmetic the allowance is 15360 / 10000 = 1, so a single pixel may differ from
  // the reference.
  EXPECT_LE(differing, 64 * 48 * 5 / 10000);
  EXPECT_EQ(image->GetAlpha(7, 7), 7);
  EXPECT_EQ(image->GetAlpha(8, 7), 255);
  // The three channels are processed as separate passes of 48 rows. The second pass starts at 48 x
  // 100 / 144 = 33, and the last row gives 143 x 100 / 144 = 99.
  ASSERT_EQ(reports.size(), 3u * 48);
  EXPECT_EQ(reports[48], 33);
  EXPECT_EQ(reports.back(), 99);
}

TEST(RoundImage, CornersBecomeTransparentSymmetricallyAndColoursStay) {
  auto image = Gradient(10, 10);
  _KVRoundImage(image.get(), 3, 3, nullptr, nullptr);
  ASSERT_TRUE(image->GetHasAlphaChannel());
  EXPECT_FALSE(image->GetAlphaChannel()->Full);
  EXPECT_TRUE(SameImage(*image, *Gradient(10, 10)));
  EXPECT_EQ(image->GetAlpha(0, 0), 0);
  EXPECT_EQ(image->GetAlpha(5, 5), 255);
  EXPECT_EQ(image->GetAlpha(9, 9), 0);
  EXPECT_EQ(image->GetAlpha(0, 5), 255);
  int transparent = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      ASSERT_EQ(image->GetAlpha(x, y), image->GetAlpha(9 - x, y)) << x << "," << y;
      transparent += image->GetAlpha(x, y) == 0;
    }
  // More than four means the rounding goes beyond the corner pixels themselves, and the upper
  // limit keeps it from eating into the middle.
  EXPECT_GT(transparent, 4);
  EXPECT_LT(transparent, 40);
  // A radius of zero or less on either axis must return before an alpha channel is created, which
  // is why its absence is tested.
  for (int32_t radius : {0, -1}) {
    auto plain = Gradient(10, 10);
    _KVRoundImage(plain.get(), radius, 3, nullptr, nullptr);
    _KVRoundImage(plain.get(), 3, radius, nullptr, nullptr);
    EXPECT_FALSE(plain->GetHasAlphaChannel());
  }
}

TEST(RoundImage, UnderASelectionTransparentPixelsStayTransparent) {
  auto original = Gradient(12, 10);
  TKelvoraView view;
  ShowIn(view, *original);
  TKVBitmap& image = *view.GetKVBitmap();
  // Lies inside the selection and away from its corners, so rounding has no reason to clear it and
  // must not reset it to opaque either.
  image.SetAlpha(6, 5, 0);
  image.GetAlphaChannel()->Full = false;
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  view.Select(2, 2, 10, 9);
  // Works on the box of the selection, not on the whole image, so the image's own corner stays
  // opaque.
  proc.RoundImage(2, 2);
  EXPECT_EQ(proc.GetUndoCaptions(0), "RoundImage");
  EXPECT_EQ(image.GetAlpha(6, 5), 0);
  EXPECT_EQ(image.GetAlpha(2, 2), 0);   // the box's corner
  EXPECT_EQ(image.GetAlpha(5, 5), 255);
  EXPECT_EQ(image.GetAlpha(0, 0), 255);  // outside the selection
}

namespace {

// The alpha the corner curves leave, every point of both curves clearing its rectangle reaching
// to the image's corner (kept per row as the last cleared column from either side).
std::vector<uint8_t> RoundedByEveryPoint(int64_t W, int64_t H, int32_t rx, int32_t ry) {
  // One curve point per unit of both radii together. The sum is made in 64 bits because two large
  // radii would overflow 32.
  const int64_t n = int64_t(rx) + ry;
  // A reach of -1 means nothing is cleared in that row, so the final loop does not run for it.
  std::vector<int64_t> reach(size_t(H), -1);  // columns 0..reach and their mirrors
  auto walk = [&](const double (&px)[4], const double (&py)[4], bool top) {
    const double step = 1.0 / double(n);
    // Starts one step in, so the first control point is skipped and the last one is reached. The
    // parameter is built by repeated addition; computing it as a product could differ in the last
    // bits and tip a value that lies near a half.
    double t = step;
    for (int64_t i = 0; i < n; ++i, t += step) {
      const double t2 = t * t, t3 = t2 * t;
      // Cubic Bezier weights, which add up to 1 for any t.
      const double w0 = 1 - 3 * t + 3 * t2 - t3, w1 = 3 * t - 6 * t2 + 3 * t3, w2 = 3 * t2 - 3 * t3, w3 = t3;
      const int64_t X = int64_t(std::nearbyint(px[0] * w0 + px[1] * w1 + px[2] * w2 + px[3] * w3));
      const int64_t Y = int64_t(std::nearbyint(py[0] * w0 + py[1] * w1 + py[2] * w2 + py[3] * w3));
      // A point of the top curve clears columns 0..X in rows 0..Y. A point of the bottom curve
      // clears from X to the right edge in the rows from Y down, stored as a mirrored distance:
      // with W = 10, X = 7 gives 2, meaning columns 0..2 and 7..9.
      if (top) {
        for (int64_t y = 0; y <= std::min(Y, H - 1); ++y)
          reach[size_t(y)] = std::max(reach[size_t(y)], std::min(X, W - 1));
      } else if (Y < H) {
        for (int64_t y = std::max<int64_t>(Y, 0); y < H; ++y)
          reach[size_t(y)] = std::max(reach[size_t(y)], W - 1 - std::max<int64_t>(X, 0));
      }
    }
  };
  // Runs from (0, ry) to (rx, 0) and is pulled towards the corner by the second control point. The
  // bottom curve is the same shape turned by 180 degrees about the image centre.
  const double topX[4] = {0, 0, double(rx), double(rx)}, topY[4] = {double(ry), 0, 0, 0};
  walk(topX, topY, true);
  const double bottomX[4] = {double(W), double(W), double(W - rx), double(W - rx)};
  const double bottomY[4] = {double(H - ry), double(H), double(H), double(H)};
  walk(bottomX, bottomY, false);
  std::vector<uint8_t> alpha(size_t(W * H), 255);
  // Clears both ends of the row together, so one curve at the top left and one at the bottom right
  // are enough to round four corners.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x <= reach[size_t(y)]; ++x) alpha[size_t(y * W + x)] = alpha[size_t(y * W + W - 1 - x)] = 0;
  return alpha;
}

}  // namespace

TEST(RoundImage, RadiiUpTo2000EqualEveryPointOfTheCurvesAndHugeOnesEndAtOnce) {
  // Radii rise by 1 up to 60 and then by 97, which lands exactly on 2000. With images this small,
  // most of them exceed the sides, so the limits at the edges are tested as well.
  const std::pair<int32_t, int32_t> sizes[] = {{10, 10}, {37, 23}, {1, 50}};
  for (auto [w, h] : sizes)
    for (int32_t r = 1; r <= 2000; r += r < 60 ? 1 : 97)
      for (auto [rx, ry] : {std::pair{r, r}, std::pair{r, 3}, std::pair{3, r}}) {
        auto image = Gradient(w, h);
        _KVRoundImage(image.get(), rx, ry, nullptr, nullptr);
        ASSERT_EQ(PixelsOf(*image->GetAlphaChannel()), RoundedByEveryPoint(w, h, rx, ry))
            << w << "x" << h << " " << rx << "," << ry;
      }
  // Both radii past twice the longer side clear everything; one huge radius still shapes the rows.
  auto both = Gradient(10, 10);
  // The sum of these radii overflows 32 bits, and walking that many points would take far too
  // long, so the call needs a shortcut.
  _KVRoundImage(both.get(), INT32_MAX, INT32_MAX, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*both->GetAlphaChannel()), std::vector<uint8_t>(100, 0));
  for (auto [rx, ry] : {std::pair{INT32_MAX, 3}, std::pair{3, INT32_MAX}}) {
    auto one = Gradient(10, 10);
    _KVRoundImage(one.get(), rx, ry, nullptr, nullptr);
    const std::vector<uint8_t> alpha = PixelsOf(*one->GetAlphaChannel());
    // Index 0 is the top left corner, and index 55 is row 5, column 5 of the 10-wide image, which
    // must stay opaque when only one radius is huge.
    EXPECT_EQ(alpha[0], 0) << rx;
    EXPECT_EQ(alpha[55], 255) << rx;
  }
}
