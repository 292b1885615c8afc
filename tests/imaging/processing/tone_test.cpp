// Brightness, contrast, saturation, tint, tent offset and gamma routines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/core/bitmap.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/color_spaces.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// Every pixel (v, v, v) for v = 0..255 in one row, plus a second row of mixed colours.
std::unique_ptr<TKVBitmap> Ramp() {
  auto bitmap = std::make_unique<TKVBitmap>(256, 2, kv24RGB);
  for (int v = 0; v < 256; ++v) {
    Pixel(*bitmap, v, 0) = Grey(uint8_t(v));
    // The fields are blue, green, red, and the products wrap modulo 256: column 40 holds blue 24
    // (280 - 256), green 215 and red 121.
    Pixel(*bitmap, v, 1) = TRGB{uint8_t(v * 7), uint8_t(255 - v), uint8_t(v * 3 + 1)};
  }
  return bitmap;
}

// Brightness and saturation arrive as percentages and are turned into factors here; contrast is
// handed on as given.
void Bcs(TKVBitmap& bitmap, int32_t brightness, int32_t contrast, int32_t saturation) {
  KVAdjustBrightnessContrastSaturation(&bitmap, KVPercentToFactor(brightness), contrast, KVPercentToFactor(saturation),
                                       nullptr, nullptr);
}

}  // namespace

TEST(ToneBcs, ZeroIsIdentityAndSaturationMinus100IsThePlainMean) {
  auto ramp = Ramp();
  auto copy = Ramp();
  Bcs(*copy, 0, 0, 0);
  EXPECT_EQ(PixelsOf(*copy), PixelsOf(*ramp));
  Bcs(*copy, 0, 0, -100);
  for (int x = 0; x < 256; ++x) {
    const TRGB p = Pixel(*ramp, x, 1);
    // The mean truncates and has equal weights, unlike the weighted grey of KVAdjustSaturation
    // below: column 40 gives (121 + 215 + 24) / 3 = 120.
    const uint8_t mean = uint8_t((p.r + p.g + p.b) / 3);
    ASSERT_EQ(Pixel(*copy, x, 1), Grey(mean)) << x;
  }
}

TEST(ToneBcs, BrightnessThenContrastAroundLevel170) {
  auto bright = Ramp();
  // The expected levels follow 2j - 1 with clamping: 0 gives -1 and so 0, 1 stays 1, 100 gives 199
  // and 128 gives 255.
  Bcs(*bright, 100, 0, 0);
  EXPECT_EQ(Pixel(*bright, 0, 0), Grey(0));
  EXPECT_EQ(Pixel(*bright, 1, 0), Grey(1));
  EXPECT_EQ(Pixel(*bright, 100, 0), Grey(199));
  EXPECT_EQ(Pixel(*bright, 128, 0), Grey(255));

  auto c100 = Ramp(), c99 = Ramp();
  Bcs(*c100, 0, 100, 0);
  Bcs(*c99, 0, 99, 0);
  // With the angle growing as in the contrast 50 case below, 100 would reach pi / 2, where 1 / cos
  // has no finite value; it is expected to act like 99.
  EXPECT_EQ(PixelsOf(*c100), PixelsOf(*c99));
  EXPECT_EQ(Pixel(*c99, 170, 0), Grey(170));  // the pivot stays
  EXPECT_EQ(Pixel(*c99, 160, 0), Grey(0));
  auto flat = Ramp();
  Bcs(*flat, 0, -100, 0);
  // The lowest contrast has slope 0, so each pixel collapses to the pivot level, whatever its
  // colour.
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Pixel(*flat, x, 1), Grey(170)) << x;
  // Contrast 50: slope 1 / cos(pi / 4) around 170.
  auto c50 = Ramp();
  Bcs(*c50, 0, 50, 0);
  // Worked out: -70 x 1.41421 = -98.99, plus 170 is 71.005, which rounds to 71.
  EXPECT_EQ(Pixel(*c50, 100, 0), Grey(uint8_t(std::nearbyint((100 - 170) * std::sqrt(2.0) + 170))));
}

TEST(ToneBcs, ExtremeArgumentsStayDefined) {
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  for (int32_t b : {0, 1000000000, -1000000000, big, small})
    for (int32_t c : {0, 300, 1000000, -1000000, big, small})
      for (int32_t s : {0, -300, 1000000, small}) {
        auto ramp = Ramp();
        // No pixels are compared here; the calls only have to return for each mix of huge and
        // ordinary arguments.
        Bcs(*ramp, b, c, s);
      }
  // Level j goes to clamp((Bf x j + 256 - Bf) div 256): a huge negative Bf keeps 1, sends 0 up.
  auto dark = Ramp();
  Bcs(*dark, -1000000000, 0, 0);
  // For j = 0 the sum is 256 - Bf, a large positive number that clamps to 255. For j = 1 the
  // factor cancels and leaves 256 div 256 = 1. From j = 2 on the sum is negative and clamps to 0.
  EXPECT_EQ(Pixel(*dark, 0, 0), Grey(255));
  EXPECT_EQ(Pixel(*dark, 1, 0), Grey(1));
  for (int x = 2; x < 256; ++x) ASSERT_EQ(Pixel(*dark, x, 0), Grey(0));
}

TEST(ToneContrast, MeanPivotSlopesAndRectangle) {
  auto ramp = Ramp();
  _ContrastRGB(ramp.get(), 10, 100, 100, 100, 0, 0, 256, 1, nullptr, nullptr);  // slope 2
  EXPECT_EQ(Pixel(*ramp, 100, 0), Grey(100));
  EXPECT_EQ(Pixel(*ramp, 120, 0), Grey(140));
  EXPECT_EQ(Pixel(*ramp, 79, 0), Grey(58));  // (79 - 100) x 2 = -42
  EXPECT_EQ(Pixel(*ramp, 1, 1), Pixel(*Ramp(), 1, 1));  // outside the rectangle
  auto inverted = Ramp();
  // The 300 x 300 rectangle reaches past the 256 x 2 bitmap and has to be cut to it. Level 60 lies
  // 10 above the pivot 50 and lands 10 below it, at 40.
  _ContrastRGB(inverted.get(), -400, 50, 50, 50, 0, 0, 300, 300, nullptr, nullptr);  // slope -1
  EXPECT_EQ(Pixel(*inverted, 60, 0), Grey(40));
}

TEST(ToneContrast2, AmountZeroKeepsBrightnessAndEmptyBinsNeverPoisonTheTotal) {
  auto ramp = Ramp();
  KVContrast2(ramp.get(), 0, nullptr, nullptr);
  auto original = Ramp();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      TRGB p = Pixel(*original, x, y);
      uint16_t h, s, v;
      // Amount 0 is not a plain copy: the routine still goes through HSB and back, so the expected
      // pixel takes the same round trip and carries the same rounding.
      KVRGBtoHSB(p.r, p.g, p.b, h, s, v);
      KVHSBtoRGB(h, s, v, p.r, p.g, p.b);
      ASSERT_EQ(Pixel(*ramp, x, y), p) << x << "," << y;
    }
  // Two grey levels with amount 1: cumulative shares of 1/4 and 1.
  auto two = Uniform(4, 1, Grey(10));
  Pixel(*two, 1, 0) = Pixel(*two, 2, 0) = Pixel(*two, 3, 0) = Grey(200);
  KVContrast2(two.get(), 1, nullptr, nullptr);
  // A quarter of 255 is 63.75, truncated to 63; the brightest level holds the full share and gets
  // 255.
  EXPECT_EQ(Pixel(*two, 0, 0), Grey(63));
  EXPECT_EQ(Pixel(*two, 3, 0), Grey(255));
  // A negative amount weighs the two bins 1/1 and 1/3; the empty bins weigh nothing.
  auto negative = Uniform(4, 1, Grey(10));
  Pixel(*negative, 1, 0) = Pixel(*negative, 2, 0) = Pixel(*negative, 3, 0) = Grey(200);
  // The weights are the pixel counts raised to the amount. An empty bin would give 0 to the power
  // -1, which is infinite, so it has to be left out of the total. Here the total is 4/3, level 10
  // has the share 3/4, and 191.25 becomes 191.
  KVContrast2(negative.get(), -1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*negative, 0, 0), Grey(191));
  EXPECT_EQ(Pixel(*negative, 3, 0), Grey(255));
  // A weight beyond single precision leaves the pixels.
  auto huge = Ramp();
  KVContrast2(huge.get(), 1e30f, nullptr, nullptr);
  // A NaN amount must be turned down as well; both calls work on the same bitmap, so one
  // comparison covers them.
  KVContrast2(huge.get(), std::nanf(""), nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*huge), PixelsOf(*Ramp()));
}

TEST(ToneContrast3, ZeroNothingCentreZeroPivotsAt100ChosenChannels) {
  auto ramp = Ramp();
  KVContrast3(ramp.get(), 0, 50, true, true, true, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*ramp), PixelsOf(*Ramp()));
  // The bitmap is still the plain ramp after the first call. Green is switched off here, so level
  // 110 becomes 120 in blue and red and stays 110 in green.
  KVContrast3(ramp.get(), 50, 0, true, false, true, nullptr, nullptr);  // slope 2 around 100
  EXPECT_EQ(Pixel(*ramp, 100, 0), Grey(100));
  EXPECT_EQ(Pixel(*ramp, 110, 0), (TRGB{120, 110, 120}));
  auto soft = Ramp();
  KVContrast3(soft.get(), -100, -100, true, true, true, nullptr, nullptr);  // slope 0.2 around 0
  EXPECT_EQ(Pixel(*soft, 255, 0), Grey(51));
}

TEST(ToneSaturationTint, GreyAtZeroAndTintAtZeroKeepsGreys) {
  auto ramp = Ramp();
  KVAdjustSaturation(ramp.get(), 0, nullptr, nullptr);
  const TRGB p = Pixel(*Ramp(), 40, 1);
  // Column 40 gives (59 x 215 + 30 x 121 + 11 x 24) / 100 = 165.79, rounded to 166.
  const uint8_t y = uint8_t(std::nearbyint((59 * p.g + 30 * p.r + 11 * p.b) / 100.0));
  EXPECT_EQ(Pixel(*ramp, 40, 1), Grey(y));
  auto same = Ramp();
  KVAdjustSaturation(same.get(), 100, nullptr, nullptr);
  for (int x = 0; x < 256; ++x) {
    const TRGB a = Pixel(*same, x, 1), b = Pixel(*Ramp(), x, 1);
    // The way through luminance and chroma rounds, so the three channel errors may add up to 3.
    ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3) << x;
  }
  auto tinted = Ramp();
  KVAdjustTint(tinted.get(), 180, nullptr, nullptr);
  EXPECT_EQ(Pixel(*tinted, 77, 0), Grey(77));
  // A half turn swaps the sign of both chroma differences: red turns towards cyan.
  auto red = Uniform(1, 1, TRGB{0, 0, 200});
  // With the weights above, red 200 has luminance 60 and a red difference of 140. Turned to -140
  // it pushes red below 0, while green rises to about 120; the bounds leave room for rounding.
  KVAdjustTint(red.get(), 180, nullptr, nullptr);
  EXPECT_LT(Pixel(*red, 0, 0).r, 30);
  EXPECT_GT(Pixel(*red, 0, 0).g, 80);
}

TEST(ToneIntensity, TentTablesAndRefusedRanges) {
  // Refused are a span of a single level, a range starting at the top level 255, and a reversed
  // range.
  for (auto [low, high] : {std::pair{10, 11}, {255, 300}, {20, 10}}) {
    auto ramp = Ramp();
    KVIntensity(ramp.get(), low, high, 50, false, true, true, true, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*ramp), PixelsOf(*Ramp())) << low << ".." << high;
  }
  // low 0, high 100, amount 50: mid 50, step 1; the offset at level k <= 50 is k + 1.
  auto ramp = Ramp();
  KVIntensity(ramp.get(), 0, 100, 50, false, true, false, false, nullptr, nullptr);
  EXPECT_EQ(Pixel(*ramp, 0, 0), (TRGB{0, 0, 1}));
  EXPECT_EQ(Pixel(*ramp, 50, 0), (TRGB{50, 50, 101}));
  EXPECT_EQ(Pixel(*ramp, 100, 0), (TRGB{100, 100, 101}));  // one step is left at high
  EXPECT_EQ(Pixel(*ramp, 101, 0), Grey(101));
  EXPECT_EQ(Pixel(*ramp, 200, 0), Grey(200));
  // Luminosity: the offset of the pixel's mean level.
  auto lum = Uniform(1, 1, TRGB{30, 30, 0});  // mean 20
  // The first flag selects luminosity. Level 20 has the offset 21, added alike to all three
  // channels, so their differences survive.
  KVIntensity(lum.get(), 0, 100, 50, true, true, true, true, nullptr, nullptr);
  EXPECT_EQ(Pixel(*lum, 0, 0), (TRGB{51, 51, 21}));
  // Outside 0..255 the tent is computed as given.
  auto wide = Ramp();
  KVIntensity(wide.get(), -50, 400, 100, false, true, true, true, nullptr, nullptr);
  // The tent runs from -50 to its top at 175, 225 levels up, and level 0 is step 51: 51 x 100 /
  // 225 = 22.67, truncated to 22.
  EXPECT_EQ(Pixel(*wide, 0, 0), Grey(uint8_t(std::trunc(51 * 100.0 / 225))));
  auto extreme = Ramp();
  // The span of these limits does not fit in an int32; the call only has to return.
  KVIntensity(extreme.get(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -7, true, true,
              true, true, nullptr, nullptr);
}

TEST(ToneGamma, TableOnChosenChannelsAndRefusedGammas) {
  auto ramp = Ramp();
  _KVGammaCorrect(ramp.get(), 2, TKVChannels{kvcGreen}, nullptr, nullptr);
  // Gamma 2 takes the square root of the normalised level: 255 x sqrt(64 / 255) = 127.75, rounded
  // to 128, in green alone.
  EXPECT_EQ(Pixel(*ramp, 64, 0), (TRGB{64, 128, 64}));
  EXPECT_EQ(Pixel(*ramp, 255, 0), Grey(255));
  auto one = Ramp();
  _KVGammaCorrect(one.get(), 1, TKVChannels{kvcRed, kvcGreen, kvcBlue}, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*one), PixelsOf(*Ramp()));
  for (double gamma : {0.0, -1.0, std::nan("")}) {
    auto refused = Ramp();
    _KVGammaCorrect(refused.get(), gamma, TKVChannels{kvcRed, kvcGreen, kvcBlue}, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*refused), PixelsOf(*Ramp())) << gamma;
  }
  auto tiny = Ramp();
  // The reciprocal of this gamma overflows to infinity. A base below 1 raised to it gives 0, while
  // 1 stays 1, so 255 is the one level that survives.
  _KVGammaCorrect(tiny.get(), 1e-320, TKVChannels{kvcRed, kvcGreen, kvcBlue}, nullptr, nullptr);
  EXPECT_EQ(Pixel(*tiny, 254, 0), Grey(0));
  EXPECT_EQ(Pixel(*tiny, 255, 0), Grey(255));
}

TEST(ToneOffsets, PerChannelOffsetsClampInTheRectangle) {
  auto ramp = Ramp();
  // The offsets come in the order red, green, blue, the reverse of the TRGB fields: at level 250
  // red clamps to 255 and blue drops to 240. The rectangle starts at column 250 and reaches far
  // past the right edge.
  _IntensityRGBall(ramp.get(), 10, 0, -10, 250, 0, 1000, 1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*ramp, 250, 0), (TRGB{240, 250, 255}));
  EXPECT_EQ(Pixel(*ramp, 255, 0), (TRGB{245, 255, 255}));
  EXPECT_EQ(Pixel(*ramp, 249, 0), Grey(249));
  EXPECT_EQ(Pixel(*ramp, 250, 1), Pixel(*Ramp(), 250, 1));
  // The lowest int32 must clamp to 0 and not wrap round to a bright level.
  _IntensityRGBall(ramp.get(), std::numeric_limits<int32_t>::min(), 0, 0, 0, 0, 1, 1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*ramp, 0, 0).r, 0);
}
