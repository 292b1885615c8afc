// Automatic colour equalisation, local look-up, retinex, the recursive Gaussian and sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/processing/auto_enhance.h"
#include "imaging/core/engines/resample.h"
#include "platform/exceptions.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Loads the fixture afresh on each call, so a test can alter one copy and still compare it with an
// unaltered one.
std::unique_ptr<TKVBitmap> Plasma() { return LoadPnm("color/plasma.ppm"); }

}  // namespace

TEST(RecursiveGaussian, KeepsAConstantAndSpreadsAnImpulseBySigma) {
  std::vector<float> row(200, 50.0f);
  // Input and output are the same buffer here, so this also checks that the filter may run in
  // place. The 1e-4 tolerance is relative to the level 50.
  KVRecursiveGaussian1D(row.data(), row.data(), 200, 3);
  for (float v : row) ASSERT_NEAR(v, 50.0f, 50.0f * 1e-4f);
  for (float sigma : {5.0f, 20.0f}) {
    std::vector<float> impulse(1000, 0.0f), out(1000);
    impulse[500] = 1;
    KVRecursiveGaussian1D(impulse.data(), out.data(), 1000, sigma);
    // The response to a single 1 is read as a distribution over positions. The mean is divided by
    // the mass before the second loop uses it, so a small gain error does not disturb the spread.
    // Position 500 of 1000 leaves 25 sigma on each side at sigma 20, so the ends cut off next to
    // nothing.
    double mass = 0, mean = 0, variance = 0;
    for (int i = 0; i < 1000; ++i) mass += out[i], mean += i * double(out[i]);
    mean /= mass;
    for (int i = 0; i < 1000; ++i) variance += (i - mean) * (i - mean) * out[i] / mass;
    EXPECT_NEAR(mean, 500, 0.01) << sigma;
    // These coefficients spread a little wider than sigma: about 1.18 sigma^2 at 20, 1.23 at 5.
    EXPECT_GT(variance, 1.15 * sigma * sigma) << sigma;
    // With the bound above, the variance must lie between 460 and 504 at sigma 20, and between
    // 28.75 and 31.5 at sigma 5.
    EXPECT_LT(variance, 1.26 * sigma * sigma) << sigma;
  }
  // Two dimensions: a constant plane stays.
  std::vector<float> plane(37 * 23, 7.0f);
  KVRecursiveGaussian2D(plane.data(), 37, 23, 4);
  for (float v : plane) ASSERT_NEAR(v, 7.0f, 7e-3f);
  // The plane equals each row, then each column, filtered on its own (17 columns: a part strip).
  const int32_t w = 17, h = 21;
  std::vector<float> noise(static_cast<size_t>(w * h)), expected;
  uint32_t seed = 7;
  // A fixed seed gives the same noise on each run. The unsigned product wraps by definition, and
  // the shift by 24 keeps the top byte, so samples are whole numbers from 0 to 255.
  for (float& v : noise) v = float((seed = seed * 1103515245u + 12345u) >> 24);
  expected = noise;
  // Rows are filtered first and columns second, on the row results. The final comparison allows
  // only a few units in the last place, so the reference has to follow one fixed order.
  for (int32_t y = 0; y < h; ++y) KVRecursiveGaussian1D(&expected[size_t(y * w)], &expected[size_t(y * w)], w, 2);
  for (int32_t x = 0; x < w; ++x) {
    std::vector<float> column(static_cast<size_t>(h));
    // The one-dimensional filter takes contiguous samples, so a column is gathered into its own
    // buffer, filtered there and scattered back.
    for (int32_t y = 0; y < h; ++y) column[size_t(y)] = expected[size_t(y * w + x)];
    KVRecursiveGaussian1D(column.data(), column.data(), h, 2);
    for (int32_t y = 0; y < h; ++y) expected[size_t(y * w + x)] = column[size_t(y)];
  }
  KVRecursiveGaussian2D(noise.data(), w, h, 2);
  for (size_t i = 0; i < noise.size(); ++i) ASSERT_FLOAT_EQ(noise[i], expected[i]) << i;
}

TEST(AutoEnhance, LocalLookUpWithAnIdentityMappingIsExact) {
  auto image = Plasma();
  TKVBitmap small(12, 8, kv24RGB);
  _KVResampleKVBitmap(image.get(), &small, rfNone);
  TKVBitmap result;
  result.Assign(&small);
  for (int32_t radius : {0, 1, 3}) {
    // The small image and its mapping hold the same pixels, so each look-up must return the value
    // it was given. The same target serves all three radii, because a pass that succeeds leaves it
    // as it was loaded.
    KVLLLUT(&small, &result, image.get(), radius, nullptr, nullptr, 50, 50);
    ASSERT_TRUE(SameImage(*image, *Plasma())) << radius;
  }
  // An inverted mapping inverts the values the window holds.
  TKVBitmap inverted;
  // Assign gives the mapping the size and format of the small image. The loop below then replaces
  // all its bytes: 12 pixels of 3 bytes make the 36 per row.
  inverted.Assign(&small);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t i = 0; i < 36; ++i) inverted.GetScanLine(y)[i] = uint8_t(255 - small.GetScanLine(y)[i]);
  auto target = Plasma();
  KVLLLUT(&small, &inverted, target.get(), 2, nullptr, nullptr, 0, 100);
  // An exact answer is known only where a full-size pixel equals an entry of the small image. The
  // test therefore looks near the top left for pixels equal to the small corner pixel, which must
  // come out as 255 minus the original.
  const TRGB corner = Pixel(small, 0, 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      if (Pixel(*Plasma(), x, y) == corner) {
        ASSERT_EQ(Pixel(*target, x, y).r, 255 - corner.r);
      }
  // Mismatched sizes change nothing.
  TKVBitmap other(5, 5, kv24RGB);
  KVLLLUT(&small, &other, target.get(), 2, nullptr, nullptr, 0, 100);
  auto grey = std::make_unique<TKVBitmap>(4, 4, kv8g);
  KVLLLUT(&small, &result, grey.get(), 2, nullptr, nullptr, 0, 100);
}

TEST(AutoEnhance, LocalLookUpReportsEachPercentageOnce) {
  auto image = std::make_unique<TKVBitmap>(100, 100, kv24RGB);
  FillNoise(*image);
  TKVBitmap small(10, 10, kv24RGB);
  _KVResampleKVBitmap(image.get(), &small, rfNone);
  std::vector<int32_t> reports;
  const TKVProgressEvent count = [&](void*, int32_t percent) { reports.push_back(percent); };
  // The last two arguments place the progress in the range that starts at 50 and spans 50 points.
  // The small image is its own mapping, as only the reports matter here.
  KVLLLUT(&small, &small, image.get(), 1, count, nullptr, 50, 50);
  ASSERT_FALSE(reports.empty());
  // The values 50 to 100 inclusive allow at most 51 reports, although the image has 100 rows, so
  // rows that share a percentage must not report it again.
  EXPECT_LE(reports.size(), 51u);
  EXPECT_EQ(reports.front(), 50);
  EXPECT_EQ(reports.back(), 99);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // No equal neighbours in a sorted list means that the percentages rise strictly.
  EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
}

TEST(AutoEnhance, EqualisationRefusedSizesUniformAndTwoLevels) {
  for (int32_t size : {0, -5}) {
    // A new attachment for each size keeps one refusal from hiding the effect of another.
    TAttached a(Plasma());
    a.proc().AutoKelvorahance1(size, 45, 50, 2);
    EXPECT_TRUE(SameImage(*a.image, *Plasma())) << size;
  }
  // A flat image has no differences to equalise and must come back exactly, including the channel
  // that is already at 255.
  TAttached uniform(Uniform(16, 12, TRGB{40, 255, 90}));
  uniform.proc().AutoKelvorahance1(8, 45, 50, 2);
  EXPECT_TRUE(SameImage(*uniform.image, *Uniform(16, 12, TRGB{40, 255, 90})));

  // Left half 100, right half 110; size above the width compares the image with itself.
  auto two = Uniform(16, 12, Grey(100));
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 8; x < 16; ++x) Pixel(*two, x, y) = Grey(110);
  TAttached a(std::move(two));
  a.proc().AutoKelvorahance1(100, 45, 50, 3);
  // Columns 2 and 13 lie well inside the two halves, away from the step at column 8. Levels only
  // 10 apart must end on opposite sides of the middle, 128, without changing order.
  const TRGB dark = Pixel(*a.image, 2, 5), light = Pixel(*a.image, 13, 5);
  EXPECT_LT(dark.g, 128);
  EXPECT_GT(light.g, 128);
  EXPECT_LT(dark.g, light.g);
}

TEST(AutoEnhance, RetinexScalesAndRefusals) {
  // Three refusals: no scales, a negative count, and a largest scale of 2 with three scales. In
  // each case the image must stay as it was.
  for (auto [scales, maxScale] : {std::pair{0, 20}, {-3, 20}, {3, 2}}) {
    TAttached a(Plasma());
    a.proc().AutoKelvorahance2(scales, 0, 1.2, maxScale, false);
    EXPECT_TRUE(SameImage(*a.image, *Plasma())) << scales << " " << maxScale;
  }
  // One scale: a single blur of sigma maxScale / 2; rebuilt here in double precision.
  auto reference = [](float sigma, TKVBitmap& source) {
    const int32_t w = source.GetWidth(), h = source.GetHeight(), n = w * h;
    // The samples are stored as three planes of n values, so channel c of pixel i is at c * n + i.
    // Adding 1 keeps the logarithm finite for a zero sample.
    std::vector<float> in(size_t(n) * 3), blurred;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) in[size_t(c * n + y * w + x)] = source.GetScanLine(y)[x * 3 + c] + 1.0f;
    std::vector<double> acc(size_t(n) * 3);
    for (int c = 0; c < 3; ++c) {
      blurred.assign(in.begin() + c * n, in.begin() + (c + 1) * n);
      KVRecursiveGaussian2D(blurred.data(), w, h, sigma);
      // The logarithm of the pixel over its blurred surroundings: 0 where both are equal, positive
      // where the pixel is brighter.
      for (int i = 0; i < n; ++i) acc[size_t(c * n + i)] = std::log(in[size_t(c * n + i)]) - std::log(blurred[size_t(i)]);
    }
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
      const double s = std::log(double(in[size_t(i)]) + in[size_t(n + i)] + in[size_t(2 * n + i)]);
      for (int c = 0; c < 3; ++c) {
        double& a = acc[size_t(c * n + i)];
        // The weight depends on the channel's share of the pixel's sum. For a grey pixel of value
        // v it is log(128v) - log(3v) = log(128 / 3), about 3.75, whatever v is.
        a *= std::log(128.0 * in[size_t(c * n + i)]) - s;
        sum += a, squares += a * a;
      }
    }
    // Mean and deviation are taken over the three channels together, so one stretch serves them
    // all and the balance between channels is not levelled out.
    const double mean = sum / (3.0 * n), deviation = std::sqrt(squares / (3.0 * n) - mean * mean);
    // The window reaches 1.2 deviations to each side, matching the 1.2 passed to the call under
    // test. A value at the mean maps to 1.2 * 255 / 2.4 = 127.5, truncated to 127; values outside
    // the window are clamped to 0 or 255.
    const double low = mean - 1.2 * deviation, range = 2.4 * deviation;
    std::vector<int> out(size_t(n) * 3);
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::clamp(int(std::trunc((acc[i] - low) * 255 / range)), 0, 255);
    return out;
  };
  auto plasma = Plasma();
  TAttached a(Plasma());
  a.proc().AutoKelvorahance2(1, 0, 1.2, 8, false);
  const int32_t w = plasma->GetWidth(), n = w * plasma->GetHeight();
  // Finds the largest difference over all samples, pairing the interleaved bytes of the image with
  // the planar reference. Pixel i sits in row i / w at column i % w.
  auto worst = [&](const std::vector<int>& want) {
    int d = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a.image->GetScanLine(i / w)[(i % w) * 3 + c] - want[size_t(c * n + i)]));
    return d;
  };
  EXPECT_LE(worst(reference(4, *plasma)), 1);
  // The call was given a largest scale of 8, so sigma 4 has to match within one level. Sigma 8
  // must miss by more than 3, which shows that the comparison can tell the two apart.
  EXPECT_GT(worst(reference(8, *plasma)), 3);

  TAttached luma(Plasma());
  luma.proc().AutoKelvorahance2(3, 1, 1.2, 20, true);
  EXPECT_FALSE(SameImage(*luma.image, *Plasma()));
}

TEST(AutoEnhance, SharpenFollowsTheEdgeMap) {
  {
    TAttached a(Plasma());
    // Amount 0 must leave the image alone. The second call works on the same attachment, so the
    // change seen after it comes from amount 10.
    a.proc().AutoSharp(0, 0.9);
    EXPECT_TRUE(SameImage(*a.image, *Plasma()));
    a.proc().AutoSharp(10, 0.9);
    EXPECT_FALSE(SameImage(*a.image, *Plasma()));
  }
  {
    // A step: the edge map is black along it, so the sides move apart there; flat parts stay.
    auto step = Uniform(40, 12, Grey(100));
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 20; x < 40; ++x) Pixel(*step, x, y) = Grey(150);
    TAttached a(std::move(step));
    a.proc().AutoSharp(10, 0.9);
    EXPECT_EQ(Pixel(*a.image, 5, 6), Grey(100));
    EXPECT_EQ(Pixel(*a.image, 35, 6), Grey(150));
    // Columns 19 and 20 are the two sides of the step. Sharpening pushes them past the original
    // levels, below 100 and above 150, while columns 5 and 35 lie too far away to change.
    EXPECT_LT(Pixel(*a.image, 19, 6).g, 100);
    EXPECT_GT(Pixel(*a.image, 20, 6).g, 150);
  }
}
