/*
 * Checks the free helpers for numbers, colours, geometry and text against fixed expected values.
 * Helpers that write through references or an output pointer are first wrapped into functions
 * returning a TPoint, so that their results fit a table of lambdas which one loop runs. The later
 * tests take one group of helpers at a time. The grey weights are global variables, so the test
 * that changes them ends by assigning 21, 71 and 8, the percentages that the grey results in the
 * table agree with.
 */
#include "imaging/core/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"

namespace {
TRect Ordered(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }

// The helper moves (x, y) in place relative to the anchor (x0, y0); as both are by-value
// parameters here, the moved copies are returned and the caller's numbers stay as they were.
TPoint Cast(int32_t x0, int32_t y0, int32_t x, int32_t y) {
  _CastPolySelCC(x0, y0, x, y);
  return TPoint{x, y};
}

// With a count of 1 the single point is taken at t = 1, which is the last control point. The start
// value of -1 makes an unwritten result visible.
TPoint BezierSingle(TPoint p0, TPoint p1, TPoint p2, TPoint p3) {
  TPoint out{-1, -1};
  KVBezier2D4Controls(p0, p1, p2, p3, &out, 1);
  return out;
}

// Width and height start at -1, so a call that declines to write its outputs can be told from one
// that writes a size.
TPoint Fit(int32_t sw, int32_t sh, int32_t bw, int32_t bh) {
  int32_t w = -1, h = -1;
  KVFitResample(sw, sh, bw, bh, w, h);
  return TPoint{w, h};
}
}  // namespace

TEST(NumericHelpers, EdgeCases) {
  constexpr double pi = std::numbers::pi;
  const TPoint onePoint[] = {{0, 0}};
  const TPoint hugeLine[] = {{1, 0}, {2, 0}};  // maps far past int32: both vertices held at INT32_MAX
  struct Case {
    const char* what;
    // Integers, bytes and long doubles all come back as double; an int32 fits in one exactly, so
    // the saturation rows lose nothing.
    std::function<double()> actual;
    double expected;
  };
  // With the limits reversed, the lower one is tested first: 5 is below 10 and gives 10, while 15
  // passes that test, exceeds 0 and gives 0. The distance 1000000 is the answer when there is no
  // segment to measure or a segment's end is too far off. For colour text, 300 keeps its low byte,
  // 300 - 256 = 44, and a missing third number counts as 0.
  const std::vector<Case> cases = {
      {"ilimit(5, 10, 0)", [] { return ilimit(5, 10, 0); }, 10},
      {"ilimit(15, 10, 0)", [] { return ilimit(15, 10, 0); }, 0},
      {"KVCeil(2.0)", [] { return KVCeil(2.0L); }, 2},
      {"KVCeil(2.1)", [] { return KVCeil(2.1L); }, 3},
      {"KVCeil(-2.1)", [] { return KVCeil(-2.1L); }, -2},
      {"KVFloor(-2.1)", [] { return KVFloor(-2.1L); }, -3},
      {"KVFloor(2.9)", [] { return KVFloor(2.9L); }, 2},
      {"KVCeil(1e20) held in int32", [] { return KVCeil(1e20L); }, INT32_MAX},
      {"KVFloor(-1e20) held in int32", [] { return KVFloor(-1e20L); }, INT32_MIN},
      {"KVCeil(NaN)", [] { return KVCeil(std::numeric_limits<long double>::quiet_NaN()); }, 0},
      {"polyline at a huge scale", [&] { return _DistPoint2Polyline(INT32_MAX, 0, hugeLine, 2, 0, 0, 0, 0, 1e12, 1); }, 0},
      {"grey of white", [] { return _RGBToGray(CreateRGB(255, 255, 255)); }, 255},
      {"grey of green", [] { return _RGBToGray(CreateRGB(0, 255, 0)); }, 181},
      {"system colour resolved", [] { return TRGB2TColor(TColor2TRGB(clBtnFace)); }, 0xF0F0F0},
      {"info background red", [] { return TColor2TRGB(clInfoBk).r; }, 0xFF},
      {"info background blue", [] { return TColor2TRGB(clInfoBk).b; }, 0xE1},
      {"KVPower(0, 0)", [] { return double(KVPower(0, 0)); }, 1},
      {"KVPower(0, 2)", [] { return double(KVPower(0, 2)); }, 0},
      {"KVPower(2, -2)", [] { return double(KVPower(2, -2)); }, 0.25},
      {"KVPower(4, 0.5)", [] { return double(KVPower(4, 0.5L)); }, 2},
      {"KVPower2(0, -3)", [] { return KVPower2(0, -3); }, 0},
      {"KVArcCos(-1)", [] { return double(KVArcCos(-1)); }, pi},
      {"KVArcCos(1)", [] { return double(KVArcCos(1)); }, 0},
      {"KVAngle straight on", [] { return KVAngle(0, 0, 10, 0, 20, 0); }, 0},
      {"KVAngle turning back", [] { return KVAngle(0, 0, 10, 0, 0, 0); }, pi},
      {"segment end 50000 away", [] { return _DistPoint2Seg(50010, 0, 0, 0, 10, 0); }, 1000000},
      {"polyline of one vertex", [&] { return _DistPoint2Polyline(5, 5, onePoint, 1, 0, 0, 0, 0, 1, 1); }, 1000000},
      {"Bezier count 1 x", [] { return BezierSingle({0, 0}, {10, 50}, {70, 90}, {100, 30}).x; }, 100},
      {"Bezier count 1 y", [] { return BezierSingle({0, 0}, {10, 50}, {70, 90}, {100, 30}).y; }, 30},
      {"fit 1000x10 width", [] { return Fit(1000, 10, 100, 100).x; }, 100},
      {"fit 1000x10 height", [] { return Fit(1000, 10, 100, 100).y; }, 1},
      {"\"1,5\" default 0", [] { return double(KVStrToFloatDef("1,5", 0)); }, 1.5},
      {"no number default 7", [] { return double(KVStrToFloatDef("x", 7)); }, 7},
      {"str2rgb 300,20 red", [] { return KVstr2rgb("300,20").r; }, 44},
      {"str2rgb 300,20 green", [] { return KVstr2rgb("300,20").g; }, 20},
      {"str2rgb 300,20 blue", [] { return KVstr2rgb("300,20").b; }, 0},
      {"cast (100, 40) y", [] { return Cast(0, 0, 100, 40).y; }, 0},
      {"cast (100, 40) x", [] { return Cast(0, 0, 100, 40).x; }, 100},
  };
  // The tolerance absorbs rounding in the angle rows; for whole-number results it amounts to
  // equality.
  for (const Case& c : cases) EXPECT_NEAR(c.actual(), c.expected, 1e-12) << c.what;
}

TEST(NumericHelpers, MinMaxAndLimits) {
  EXPECT_EQ(imin(3, 3), 3);
  EXPECT_EQ(imin(-4, 2), -4);
  EXPECT_EQ(imax(-4, 2), 2);
  EXPECT_EQ(ilimit(10, 10, 20), 10);
  EXPECT_EQ(ilimit(20, 10, 20), 20);
  EXPECT_EQ(ilimit(15, 10, 20), 15);
  EXPECT_EQ(blimit(-1), 0);
  EXPECT_EQ(blimit(256), 255);
  EXPECT_EQ(blimit(128), 128);
  EXPECT_EQ(dmin(1.5, -2), -2);
  EXPECT_EQ(dmax(1.5, -2), 1.5);
  EXPECT_EQ(KVIFI(true, 1, 2), 1);
  EXPECT_EQ(KVIFD(false, 1, 2), 2);
  int32_t a = 1, b = 2;
  iswap(a, b);
  // One number checks both variables: 21 needs a to be 2 and b to be 1.
  EXPECT_EQ(a * 10 + b, 21);
  double x = 1, y = 2;
  kvdswap(x, y);
  EXPECT_EQ(x, 2);
}

// The result is 2 to the power of the two arguments' product, kept modulo 2^32. 8 * 3 gives 2^24 =
// 16777216, whereas 8 * 4 and 16 * 2 both reach 2^32 and wrap to 0. Shifting a 32-bit value by 32
// is undefined in C++, so the zero cannot be left to a plain shift.
TEST(NumericHelpers, NumberOfColoursWrapsIn32Bits) {
  EXPECT_EQ(_GetNumCol(8, 4), 0);
  EXPECT_EQ(_GetNumCol(8, 3), 16777216);
  EXPECT_EQ(_GetNumCol(8, 0), 1);
  EXPECT_EQ(_GetNumCol(1, 1), 2);
  EXPECT_EQ(_GetNumCol(4, 1), 16);
  EXPECT_EQ(_GetNumCol(16, 2), 0);
  EXPECT_EQ(_GetNumCol(0, 5), 1);
}

TEST(NumericHelpers, Powers) {
  EXPECT_DOUBLE_EQ(double(KVPower(3, 5)), 243);
  EXPECT_DOUBLE_EQ(double(KVPower(-2, 3)), -8);
  EXPECT_DOUBLE_EQ(double(KVPower(2, -10)), 1.0 / 1024);
  EXPECT_NEAR(double(KVPower(8, 1.0L / 3)), 2, 1e-15);
  // Zero to a negative power is infinite here, but KVPower2 answers 0 for it, so the two functions
  // are not interchangeable.
  EXPECT_TRUE(std::isinf(double(KVPower(0, -2))));
  EXPECT_EQ(KVPower2(0, 0), 1);
  EXPECT_EQ(KVPower2(0, 5), 0);
  EXPECT_EQ(KVPower2(0, 0.5), 0);
  // 3e9 is a whole number above INT32_MAX, so it must not be narrowed to int32 on the way to an
  // integer-power path.
  EXPECT_EQ(KVPower2(0, 3e9), 0);
  EXPECT_EQ(KVPower2(2, 1), 2);
  EXPECT_EQ(KVPower2(3, 2), 9);
  EXPECT_EQ(KVPower2(2, 10), 1024);
  EXPECT_EQ(KVPower2(2, -1), 0.5);
  EXPECT_EQ(KVPower2(2, -2), 0.25);
  EXPECT_EQ(KVPower2(2, -3), 0.125);
  EXPECT_NEAR(KVPower2(9, 0.5), 3, 1e-15);
  EXPECT_NEAR(KVPower2(10, 2.5), std::pow(10.0, 2.5), 1e-10);
  // The result is near e^300, about 1e130, so the tolerance has to be relative to it.
  EXPECT_NEAR(KVPower2(1.0000001, 3e9), std::pow(1.0000001, 3e9), 1e-3 * std::pow(1.0000001, 3e9));
}

TEST(NumericHelpers, BitsAndBytes) {
  uint32_t v = 1;
  ReverseBits(v);
  EXPECT_EQ(v, 0x80000000u);
  v = 0x12345678;
  ReverseBits(v);
  // The whole word is mirrored, not each byte in place: the lowest byte 0x78 (01111000) becomes
  // the highest byte 0x1E (00011110).
  EXPECT_EQ(v, 0x1E6A2C48u);
  uint8_t b = 0x01;
  ReverseBitsB(b);
  EXPECT_EQ(b, 0x80);
  b = 0xC4;
  ReverseBitsB(b);
  EXPECT_EQ(b, 0x23);
  EXPECT_EQ(KVSwapWord(0x1234), 0x3412);
  EXPECT_EQ(KVSwapDWord(0x12345678u), 0x78563412u);
  // The flag decides whether the bytes are exchanged; false hands the value back unchanged.
  EXPECT_EQ(KVCSwapWord(0x1234, false), 0x1234);
  EXPECT_EQ(KVCSwapDWord(0x12345678u, true), 0x78563412u);
}

TEST(NumericHelpers, PixelsAndColours) {
  // Components are not cut to a byte: a red of 256 spills into the lowest bit of green, which
  // starts at bit 8.
  EXPECT_EQ(RGB2TColor(256, 0, 0), 256);
  EXPECT_EQ(RGB2TColor(1, 2, 3), 0x030201);
  const TRGB rgb = CreateRGB(1, 2, 3);
  EXPECT_EQ(rgb.r, 1);
  EXPECT_EQ(rgb.b, 3);
  EXPECT_EQ(TRGB2TColor(rgb), 0x030201);
  EXPECT_EQ(TColor2TRGB(0x030201), rgb);
  EXPECT_TRUE(EqualRGB(rgb, CreateRGB(1, 2, 3)));
  EXPECT_FALSE(EqualRGB(rgb, CreateRGB(1, 2, 4)));
  // The weights are read at every call.
  gRedToGrayCoef = 100;
  gGreenToGrayCoef = 0;
  gBlueToGrayCoef = 0;
  EXPECT_EQ(_RGBToGray(CreateRGB(200, 0, 0)), 200);
  // These globals outlive the test, and the table's grey of green, 255 * 71 / 100 = 181, depends
  // on them.
  gRedToGrayCoef = 21;
  gGreenToGrayCoef = 71;
  gBlueToGrayCoef = 8;
  EXPECT_EQ(_RGBToGray(CreateRGB(10, 20, 30)), (210 + 1420 + 240) / 100);
}

TEST(NumericHelpers, RectanglesAndPoints) {
  int32_t x1 = 10, y1 = 5, x2 = 0, y2 = 20;
  // Each axis is ordered by itself: the x pair is exchanged while the y pair, already ascending,
  // stays.
  OrdCor(x1, y1, x2, y2);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 10);
  EXPECT_EQ(y1, 5);
  EXPECT_EQ(y2, 20);
  EXPECT_TRUE(_InRect(10, 20, 0, 0, 10, 20));  // corners inclusive
  EXPECT_FALSE(_InRect(5, 5, 10, 10, 0, 0));   // unordered rectangle holds nothing
  EXPECT_TRUE(_InRectO(5, 5, 10, 10, 0, 0));
  EXPECT_TRUE(_RectXRect(10, 10, 0, 0, 10, 10, 20, 20));  // touching corners overlap
  EXPECT_FALSE(_RectXRect(0, 0, 9, 9, 10, 0, 20, 20));
  EXPECT_FALSE(_RectXRect(0, 21, 5, 30, 0, 0, 20, 20));
  // 2 means that the second rectangle lies inside the first, 1 that they overlap in part.
  EXPECT_EQ(_RectPRect(0, 0, 100, 100, 10, 10, 20, 20), 2);
  EXPECT_EQ(_RectPRect(0, 0, 100, 100, 90, 90, 120, 120), 1);
  EXPECT_EQ(_RectPRect(0, 0, 100, 100, -10, -10, 200, 200), 0);  // encloses a
  TRect r = Ordered(10, 10, 20, 20);
  // The rectangle grows just enough to take in the point: left goes from 10 to 5 and bottom from
  // 20 to 30. A point already inside changes nothing.
  KVSetplim(r, 5, 30);
  EXPECT_EQ(r, Ordered(5, 10, 20, 30));
  KVSetplim(r, 15, 15);
  EXPECT_EQ(r, Ordered(5, 10, 20, 30));
}

// A clearly longer side snaps to an axis, and sides of similar length snap to a diagonal. For
// sides 40 and 50 the diagonal takes 50 in three quadrants, but left-above takes 40: (60, 50) from
// (100, 100) becomes (60, 60). The last two rows have differences beyond int32, such as INT32_MAX
// + 10, so the arithmetic needs a wider type.
TEST(NumericHelpers, PolygonSnapOneCasePerRule) {
  struct Case {
    const char* rule;
    TPoint anchor, in, out;
  };
  const Case cases[] = {
      {"vertical", {0, 0}, {10, 100}, {0, 100}},
      {"horizontal", {0, 0}, {100, 40}, {100, 0}},
      {"right-below, dy > dx", {0, 0}, {40, 50}, {50, 50}},
      {"right-below, dy <= dx", {0, 0}, {50, 40}, {50, 50}},
      {"left-above, dy > dx", {100, 100}, {60, 50}, {60, 60}},
      {"left-above, dy <= dx", {100, 100}, {50, 60}, {60, 60}},
      {"left-below, dy > dx", {100, 100}, {60, 150}, {50, 150}},
      {"left-below, dy <= dx", {100, 100}, {50, 140}, {50, 150}},
      {"right-above, dy > dx", {100, 100}, {140, 50}, {150, 50}},
      {"right-above, dy <= dx", {100, 100}, {150, 60}, {150, 50}},
      {"on the anchor's row to the right", {100, 100}, {120, 100}, {120, 100}},
      {"on the anchor's column below", {100, 100}, {100, 120}, {100, 120}},
      {"horizontal across the whole int32 range", {-10, 0}, {INT32_MAX, 0}, {INT32_MAX, 0}},
      {"diagonal at the int32 edge", {INT32_MIN + 20, INT32_MIN + 20}, {INT32_MAX, INT32_MAX - 10}, {INT32_MAX, INT32_MAX}},
  };
  for (const Case& c : cases) EXPECT_EQ(Cast(c.anchor.x, c.anchor.y, c.in.x, c.in.y), c.out) << c.rule;
}

TEST(NumericHelpers, Distances) {
  EXPECT_DOUBLE_EQ(_DistPoint2Point(0, 0, 3, 4), 5);
  EXPECT_DOUBLE_EQ(_DistPoint2Line(5, 7, 0, 0, 10, 0), 7);
  EXPECT_DOUBLE_EQ(_DistPoint2Line(50, -3, 0, 0, 10, 0), 3);  // the infinite line
  // Two equal points define no line, and dividing by its zero length would give NaN or infinity;
  // the distance to the point itself, 5 for (3, 4), is expected.
  const double samePoints = _DistPoint2Line(3, 4, 0, 0, 0, 0);
  EXPECT_TRUE(std::isfinite(samePoints));
  EXPECT_DOUBLE_EQ(samePoints, 5);
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(5, 3, 0, 0, 10, 0), 3);
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(13, 4, 0, 0, 10, 0), 5);    // past the end
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(-3, -4, 0, 0, 10, 0), 5);   // before the start
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(3, 4, 0, 0, 0, 0), 5);
  // Measured to an end point, 50000 is replaced by 1000000, while the perpendicular distance of
  // 46000 below is returned as it is.
  EXPECT_EQ(_DistPoint2Seg(-50000, 0, 0, 0, 10, 0), 1000000);
  EXPECT_EQ(_DistPoint2Seg(5, 46000, 0, 0, 10, 0), 46000);    // within the segment's span
}

TEST(NumericHelpers, PolylineMapsVerticesAndStaysOpen) {
  // A closing edge would lie just 2 away from (-2, 5); the nearest point of the open line is a
  // corner, at hypot(2, 5).
  const TPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Open: no segment from (0, 10) back to (0, 0).
  EXPECT_DOUBLE_EQ(_DistPoint2Polyline(-2, 5, square, 4, 0, 0, 0, 0, 1, 1), std::hypot(2.0, 5.0));
  // Image (x, y) is mapped to (x - 10) * 2 + 100: vertex (10, 0) lands at (100, 100).
  const TPoint line[] = {{10, 0}, {20, 0}};
  EXPECT_DOUBLE_EQ(_DistPoint2Polyline(110, 103, line, 2, 10, 0, 100, 100, 2, 2), 3);
  // Rounding halves to even: 0.5 -> 0 and 1.5 -> 2.
  const TPoint halves[] = {{1, 0}, {1, 10}};
  // Rounding halves upwards would put the line at x = 1; with the 1.5 case below, truncation is
  // ruled out as well.
  EXPECT_DOUBLE_EQ(_DistPoint2Polyline(0, 5, halves, 2, 0, 0, 0, 0, 0.5, 1), 0);
  const TPoint threeHalves[] = {{3, 0}, {3, 10}};
  EXPECT_DOUBLE_EQ(_DistPoint2Polyline(2, 5, threeHalves, 2, 0, 0, 0, 0, 0.5, 1), 0);
  EXPECT_EQ(_DistPoint2Polyline(0, 0, square, 0, 0, 0, 0, 0, 1, 1), 1000000);
}

TEST(NumericHelpers, AnglesAndBezier) {
  // The angle is the change of direction at the middle point, so straight on is 0 and a
  // right-angled turn is pi / 2.
  EXPECT_NEAR(KVAngle(0, 0, 10, 0, 10, 10), std::numbers::pi / 2, 1e-12);
  EXPECT_EQ(KVAngle(0, 0, 0, 0, 10, 10), 0);  // zero-length vector
  EXPECT_NEAR(double(KVArcCos(0)), std::numbers::pi / 2, 1e-15);
  // Cosines carried just past +-1 by rounding give the end angles, not NaN.
  EXPECT_EQ(double(KVArcCos(-1.0000000000000002L)), std::numbers::pi);
  EXPECT_EQ(double(KVArcCos(1.0000000000000002L)), 0.0);
  TPoint points[4];
  // Point i is taken at t = (i + 1) / count, so the start point is not among the results and the
  // last one is the end point.
  KVBezier2D4Controls({0, 0}, {0, 0}, {40, 40}, {40, 40}, points, 4);
  // t = 0.25: weights of the last two controls 0.140625 + 0.015625 -> 6.25 -> 6 (ties to even not hit)
  EXPECT_EQ(points[0], (TPoint{6, 6}));
  EXPECT_EQ(points[1], (TPoint{20, 20}));
  EXPECT_EQ(points[3], (TPoint{40, 40}));
  // A half is rounded to even: t = 0.5 on a straight line from 0 to 5 gives 2.5 -> 2.
  KVBezier2D4Controls({0, 0}, {0, 0}, {5, 5}, {5, 5}, points, 2);
  EXPECT_EQ(points[0], (TPoint{2, 2}));
}

TEST(NumericHelpers, FitResample) {
  EXPECT_EQ(Fit(10, 1000, 100, 100), (TPoint{1, 100}));
  EXPECT_EQ(Fit(50, 25, 200, 200), (TPoint{200, 100}));  // enlarges
  EXPECT_EQ(Fit(0, 10, 100, 100), (TPoint{-1, -1}));     // untouched
  // 100 / 3 has no exact binary form, yet the fitted side must come out as 100 and not be cut to
  // 99.
  EXPECT_EQ(Fit(3, 3, 100, 100), (TPoint{100, 100}));
}

TEST(NumericHelpers, FloatTextUsesFullStop) {
  EXPECT_EQ(KVFloatToStr(612), "612");
  EXPECT_EQ(KVFloatToStr(1.0), "1");
  EXPECT_EQ(KVFloatToStr(0.1), "0.1");
  EXPECT_EQ(KVFloatToStr(-2.5), "-2.5");
  EXPECT_EQ(KVStrToFloatDef("1.5", 0), 1.5L);
  // Surrounding blanks are ignored and a comma works as the decimal sign, but a second comma makes
  // the whole text invalid and gives the default.
  EXPECT_EQ(KVStrToFloatDef(" -2,25 ", 0), -2.25L);
  EXPECT_EQ(KVStrToFloatDef("1,5,5", 9), 9);
  EXPECT_EQ(KVStrToFloatDef("", 3), 3);
}

TEST(NumericHelpers, FloatTextUnderCommaLocale) {
  ScopedCommaLocale comma;
  // Stops here on failure, because under a full-stop locale the checks below would pass without
  // testing anything.
  ASSERT_TRUE(comma.CLocaleIsComma()) << "no comma-decimal C locale could be made (is 'locales' installed?)";
  EXPECT_EQ(KVFloatToStr(612), "612");
  EXPECT_EQ(KVFloatToStr(1.0), "1");
  EXPECT_EQ(KVFloatToStr(0.1), "0.1");
  EXPECT_EQ(KVFloatToStr(-2.5), "-2.5");
  EXPECT_EQ(KVStrToFloatDef("1,5", 0), 1.5L);
  EXPECT_EQ(KVStrToFloatDef("1.5", 0), 1.5L);
  EXPECT_EQ(KVStrToFloatDef("x", 7), 7);
}

TEST(NumericHelpers, OtherTextForms) {
  // The literal is split because a hex escape takes in every hex digit after it, and c is one. The
  // explicit length covers all 8 bytes; the two bytes above 0x7F are a UTF-8 letter and must stay.
  EXPECT_EQ(KVRemoveCtrlChars(std::string("a\tb\x7F" "c\x01\xC3\xA9", 8)), "abc\xC3\xA9");
  EXPECT_EQ(KVrgb2str(CreateRGB(255, 0, 7)), "255,0,7");
  EXPECT_EQ(KVbool2str(true), "1");
  EXPECT_EQ(KVbool2str(false), "0");
  EXPECT_EQ(KVstr2rgb(" 1 , 2 ,3,99"), CreateRGB(1, 2, 3));
  // Text that is no number gives 0, -1 keeps its low byte 255, and a leading $ marks hexadecimal,
  // so $10 is 16.
  EXPECT_EQ(KVstr2rgb("a,-1,$10"), CreateRGB(0, 255, 16));
  EXPECT_EQ(KVstr2rgb(""), CreateRGB(0, 0, 0));
  EXPECT_EQ(KVstr2rgb(KVrgb2str(CreateRGB(9, 8, 7))), CreateRGB(9, 8, 7));
  for (const char* yes : {"1", "TRUE", "true", "T", "t"}) EXPECT_TRUE(KVstr2bool(yes)) << yes;
  // Blanks are not trimmed here, unlike in the colour and number parsers.
  for (const char* no : {"0", "", "yes", " 1", "TRUE "}) EXPECT_FALSE(KVstr2bool(no)) << no;
}
