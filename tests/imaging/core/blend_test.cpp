/*
 * Checks the blending of a source pixel into a destination pixel against a second, independent
 * implementation. Oracle computes one channel at a time, and the exhaustive test compares it with
 * KVBlend over all pairs of 8-bit values. Operations that work on single channels or on hue,
 * saturation and lightness do not fit that model and have tests of their own. In all of them the
 * destination is both the second operand and the place of the result.
 */
#include "imaging/core/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/processing/color_spaces.h"

namespace {

// The operation table written out once more, one channel at a time, as the oracle.
int Oracle(TKVRenderOperation op, int s, int d) {
  const int32_t* T = KVInterpolationTable();
  switch (op) {
    case kvlNormal: return s;
    case kvlAdd: return std::min(d + s, 255);
    case kvlSub: return std::abs(d - s);
    case kvlDiv: return d / std::max(s, 1);
    // Shifting by 8 divides by 256 and not 255, so white times white gives 65025 >> 8 = 254. The
    // rounding is part of the expected result.
    case kvlMul: return (d * s) >> 8;
    case kvlOR: return d | s;
    case kvlAND: return d & s;
    case kvlXOR: return d ^ s;
    case kvlMAX: return std::max(d, s);
    case kvlMIN: return std::min(d, s);
    case kvlAverage: return (d + s) >> 1;
    case kvlScreen: return 255 - (((255 - d) * (255 - s)) >> 8);
    case kvlNegation: return 255 - std::abs(255 - s - d);
    case kvlExclusion: return s + d - ((s * d) >> 7);
    // Overlay and hard light share both formulas and differ only in which operand picks the
    // branch: the destination here, the source below.
    case kvlOverlay: return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case kvlHardLight: return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case kvlSoftLight: {
      double a = s / 255.0, b = d / 255.0;
      double r = a < 0.5 ? b * b * (1 - 2 * a) + 2 * a * b : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
      return static_cast<int>(std::trunc(255 * r));
    }
    case kvlXFader: {
      // c is the screen result minus the product. For s = d = 128 that is 255 - 63 - 64 = 128, and
      // the blend gives 64 + 64 = 128.
      int c = 255 - (((255 - d) * (255 - s)) >> 8) - ((s * d) >> 8);
      return ((s * d) >> 8) + ((d * c) >> 8);
    }
    // The test for 255 avoids a division by zero. With s = 155 and d = 50 the quotient is 12800 /
    // 100 = 128; with d = 100 it is 256 and gets clamped.
    case kvlColorEdge: return s == 255 ? 255 : std::min((d << 8) / (255 - s), 255);
    case kvlColorBurn: return s == 0 ? 0 : std::max(255 - ((255 - d) << 8) / s, 0);
    case kvlInverseColorDodge: return d == 255 ? 255 : std::min((s << 8) / (255 - d), 255);
    case kvlInverseColorBurn: return d == 0 ? 0 : std::max(255 - ((255 - s) << 8) / d, 0);
    case kvlSoftDodge:
      if (s + d < 256) return s == 255 ? 255 : std::min((d << 7) / (255 - s), 255);
      // Here s + d is at least 256, and since s is at most 255, d is at least 1 and can be divided
      // by. The same holds for s in kvlSoftBurn.
      return std::max(255 - ((255 - s) << 7) / d, 0);
    case kvlSoftBurn:
      if (s + d < 256) return d == 255 ? 255 : std::min((s << 7) / (255 - d), 255);
      return std::max(255 - ((255 - d) << 7) / s, 0);
    case kvlReflect: return s == 255 ? 255 : std::min((d * d) / (255 - s), 255);
    case kvlGlow: return d == 255 ? 255 : std::min((s * s) / (255 - d), 255);
    case kvlFreeze: return s == 0 ? 0 : std::max(255 - ((255 - d) * (255 - d)) / s, 0);
    case kvlEat: return d == 0 ? 0 : std::max(255 - ((255 - s) * (255 - s)) / d, 0);
    case kvlSubtractive: return std::max(d + s - 256, 0);
    // The clamp is needed at the very top: the table ends at 128, so two full values add up to
    // 256.
    case kvlInterpolation: return std::min(T[s] + T[d], 255);
    case kvlStamp: return std::min(std::max(d + 2 * s - 256, 0), 255);
    // A negative value cannot be a channel, so an operation without a case here trips the range
    // assertion in the exhaustive test.
    default: return -1;
  }
}

TRGB Blend(TRGB s, TRGB d, TKVRenderOperation op) {
  KVBlend(s, d, op);
  return d;
}

// All three channels get the same pair, so reading red alone is enough for these operations.
uint8_t Gray(int s, int d, TKVRenderOperation op) { return Blend(TRGB{uint8_t(s), uint8_t(s), uint8_t(s)}, TRGB{uint8_t(d), uint8_t(d), uint8_t(d)}, op).r; }

// Counts through the operations by number, so kvlNormal to kvlStamp must stay contiguous and each
// needs a case in Oracle. Reporting for an operation stops soon after three mismatches, which
// keeps one broken formula from flooding the log.
TEST(Blend, EveryIntegerOperationMatchesTheTableOnAllPairs) {
  for (int op = kvlNormal; op <= kvlStamp; ++op) {
    const auto operation = static_cast<TKVRenderOperation>(op);
    int mismatches = 0;
    for (int s = 0; s < 256 && mismatches < 3; ++s)
      for (int d = 0; d < 256 && mismatches < 3; ++d) {
        // Each channel gets its own pair, so a channel mix-up shows.
        const TRGB source{uint8_t(s), uint8_t(255 - s), uint8_t(d)};
        const TRGB dest{uint8_t(d), uint8_t(s), uint8_t(255 - d)};
        const TRGB out = Blend(source, dest, operation);
        // The blue channel alone covers all 65536 pairs; green and red see other pairs in the same
        // call.
        const int want[3] = {Oracle(operation, s, d), Oracle(operation, 255 - s, s), Oracle(operation, d, 255 - d)};
        const int got[3] = {out.b, out.g, out.r};
        for (int c = 0; c < 3; ++c) {
          ASSERT_GE(want[c], 0) << "op " << op << " leaves 0..255 at " << s << "," << d;
          ASSERT_LE(want[c], 255) << "op " << op << " leaves 0..255 at " << s << "," << d;
          if (got[c] != want[c]) {
            ADD_FAILURE() << "op " << op << " channel " << c << " s=" << s << " d=" << d << ": " << got[c]
                          << " != " << want[c];
            ++mismatches;
          }
        }
      }
  }
}

TEST(Blend, ExactPairs) {
  EXPECT_EQ(Gray(200, 100, kvlAdd), 255);
  EXPECT_EQ(Gray(30, 100, kvlSub), 70);
  EXPECT_EQ(Gray(100, 30, kvlSub), 70);
  for (int d : {0, 1, 77, 255}) {
    EXPECT_EQ(Gray(0, d, kvlDiv), d);
    EXPECT_EQ(Gray(255, d, kvlScreen), 255);
    // Screening with black is not neutral, because of the shift by 8. For d = 100, 155 * 255 >> 8
    // is 154, which gives 101.
    EXPECT_EQ(Gray(0, d, kvlScreen), d < 255 ? d + 1 : 255);
    EXPECT_EQ(Gray(255, d, kvlColorEdge), 255);
    EXPECT_EQ(Gray(0, d, kvlColorBurn), 0);
  }
  EXPECT_EQ(Gray(0, 0, kvlInterpolation), 0);
  EXPECT_EQ(Gray(255, 255, kvlInterpolation), 255);
}

TEST(Blend, InterpolationTable) {
  const int32_t* t = KVInterpolationTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[128], 64);
  EXPECT_EQ(t[255], 128);
  EXPECT_TRUE(std::is_sorted(t, t + 256));
}

// A channel operation copies one component from the source and keeps the other two. Numbers
// outside the known operations must leave the destination as it was.
TEST(Blend, ChannelOperationsAndOutOfRange) {
  const TRGB s{10, 20, 30}, d{100, 110, 120};
  EXPECT_EQ(Blend(s, d, kvlRed), (TRGB{100, 110, 30}));
  EXPECT_EQ(Blend(s, d, kvlGreen), (TRGB{100, 20, 120}));
  EXPECT_EQ(Blend(s, d, kvlBlue), (TRGB{10, 110, 120}));
  for (int op : {38, 200, 255}) EXPECT_EQ(Blend(s, d, static_cast<TKVRenderOperation>(op)), d);
}

TEST(Blend, RgbaLeavesAlphaAlone) {
  const TRGBA s{10, 20, 30, 40};
  TRGBA d{100, 110, 120, 130};
  KVBlendRGBA(s, d, kvlAdd);
  // Alpha would be 170 if the addition reached it; it stays at the destination's 130.
  EXPECT_EQ(d, (TRGBA{110, 130, 150, 130}));
  d = TRGBA{100, 110, 120, 7};
  KVBlendRGBA(s, d, kvlNormal);
  EXPECT_EQ(d, (TRGBA{10, 20, 30, 7}));
  EXPECT_EQ(s.a, 40);
}

TEST(Blend, HslOperationsRecombineHueSaturationLightness) {
  // Distinct hues, saturations and lightnesses, so a swapped component shows.
  const TRGB s{40, 200, 90};   // green, light
  const TRGB d{160, 110, 130};  // greyish violet, lighter
  double sh, ss, sl, dh, ds, dl;
  RGB2HSL(s, sh, ss, sl);
  RGB2HSL(d, dh, ds, dl);
  // These guard the choice of colours: if two components were nearly equal, taking one from the
  // wrong pixel could go unnoticed.
  ASSERT_GT(std::abs(sh - dh), 0.1);
  ASSERT_GT(std::abs(ss - ds), 0.05);
  ASSERT_GT(std::abs(sl - dl), 0.05);
  struct {
    TKVRenderOperation op;
    double h, s, l;
  } cases[] = {{kvlHue, sh, ds, dl}, {kvlSaturation, dh, ss, dl}, {kvlColor, sh, ss, dl}, {kvlLuminosity, sh, ds, sl}};
  for (const auto& c : cases) {
    TRGB want{};
    HSL2RGB(want, c.h, c.s, c.l);
    EXPECT_EQ(Blend(s, d, c.op), want) << "op " << int(c.op);
  }
}

}  // namespace
