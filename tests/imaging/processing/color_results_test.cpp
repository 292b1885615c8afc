// Exact results of the colour routines, against values worked out here from their formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/color_adjustments.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// In the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int32_t Nearest(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
// The limit is applied before narrowing, since a plain cast would turn 256 into 0.
uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Hue runs from 0 to 359; saturation and value run from 0 to 99.
struct THsv {
  int32_t h, s, v;
};

// Channels are first scaled to 0..99, and all later steps are integer divisions that truncate. Red
// 200, green 100, blue 0 become 78, 39 and 0, which gives value 78, saturation 99 and hue 39 * 60
// / 78 = 30.
THsv RefRgbToHsv(TRGB c) {
  const int32_t r = Nearest(c.r / 255.0 * 99), g = Nearest(c.g / 255.0 * 99), b = Nearest(c.b / 255.0 * 99);
  const int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
  THsv out{0, hi == 0 ? 0 : (hi - lo) * 99 / hi, hi};
  // Saturation is 0 exactly when the three scaled channels are equal. Returning here keeps hue at
  // 0 and avoids dividing by a zero difference below.
  if (out.s == 0) return out;
  const int32_t d = hi - lo;
  if (hi == r)
    out.h = (g - b) * 60 / d;
  else if (hi == g)
    out.h = (b - r) * 60 / d + 120;
  else
    out.h = (r - g) * 60 / d + 240;
  // Only the red branch can go negative, when blue exceeds green.
  if (out.h < 0) out.h += 360;
  return out;
}

TRGB RefHsvToRgb(int32_t h, int32_t s, int32_t v) {
  // Hue is wrapped by one turn at most, so the input has to lie between -360 and 720. The extra
  // test for 360 serves an input of exactly 720. Anything outside would index past the six
  // sectors.
  if (h < 0) h += 360;
  else if (h > 359) h -= 360;
  if (h == 360) h = 0;
  s = std::clamp(s, 0, 99);
  v = std::clamp(v, 0, 99);
  auto byte = [](int32_t x) { return static_cast<uint8_t>(Nearest(x / 99.0 * 255)); };
  if (s == 0) return TRGB{byte(v), byte(v), byte(v)};
  const int32_t f = h % 60, sector = h / 60;
  // The divisor 5940 is 99 * 60, the full saturation times the width of a sector. Hue 30,
  // saturation 99, value 78 give p = 0 and t = 78 - 39 = 39.
  const int32_t p = v - s * v / 99, q = v - s * v * f / 5940, t = v - s * v * (60 - f) / 5940;
  const int32_t rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  const int32_t* c = rgb[sector];
  // The table rows are in red, green, blue order, while TRGB takes blue first.
  return TRGB{byte(c[2]), byte(c[1]), byte(c[0])};
}

// A fixture of saturated, pale, dark and grey colours.
std::unique_ptr<TKVBitmap> Palette() {
  const TRGB colours[] = {{0, 0, 255},    {0, 255, 0},    {255, 0, 0},   {255, 255, 255}, {0, 0, 0},
                          {0, 128, 255},  {200, 30, 90},  {12, 40, 33},  {128, 128, 128}, {240, 250, 250},
                          {90, 180, 45},  {255, 0, 255},  {33, 66, 99},  {1, 2, 3},       {250, 250, 240},
                          {17, 200, 150}, {100, 100, 30}, {60, 10, 210}, {230, 240, 240}, {20, 30, 10}};
  auto bitmap = std::make_unique<TKVBitmap>(5, 4, kv24RGB);
  for (int32_t i = 0; i < 20; ++i) Pixel(*bitmap, i % 5, i / 5) = colours[i];
  return bitmap;
}

// Calls expected with the pixel of the unprocessed image and compares the answer with the result
// at the same place, so the caller must process a copy and keep the original. Mismatches do not
// stop the loop, so one run lists them all.
template <typename Fn>
void ExpectEveryPixel(TKVBitmap& original, TKVBitmap& result, Fn expected, const char* what) {
  for (int32_t y = 0; y < original.GetHeight(); ++y)
    for (int32_t x = 0; x < original.GetWidth(); ++x)
      EXPECT_EQ(Str(Pixel(result, x, y)), Str(expected(Pixel(original, x, y)))) << what << " at " << x << "," << y;
}

// The grey weights are globals shared by the whole program. This guard sets them for one scope and
// puts the earlier values back on leaving it, so no other test sees the change.
class TGreyWeights {
public:
  TGreyWeights(int32_t r, int32_t g, int32_t b)
      : saved_{gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef} {
    gRedToGrayCoef = r;
    gGreenToGrayCoef = g;
    gBlueToGrayCoef = b;
  }
  ~TGreyWeights() {
    gRedToGrayCoef = saved_[0];
    gGreenToGrayCoef = saved_[1];
    gBlueToGrayCoef = saved_[2];
  }

private:
  int32_t saved_[3];
};

}  // namespace

TEST(ColorResults, HsvOffsetsFollowTheIntegerConversions) {
  struct TCase {
    int32_t dh, ds, dv;
  };
  // The offsets drive hue past both ends of its circle, and saturation and value past their
  // limits. Even zero offsets are not an identity, because the 0..99 scale loses levels: 200
  // becomes 78 and returns as 201.
  for (const TCase c : {TCase{120, 0, 0}, TCase{-30, 10, -20}, TCase{200, -50, 5}, TCase{0, 0, 0}}) {
    auto original = Palette();
    TKVBitmap image;
    image.Assign(original.get());
    _HSVvar(&image, c.dh, c.ds, c.dv, 0, 0, 5, 4, nullptr, nullptr);
    ExpectEveryPixel(*original, image, [&](TRGB p) {
      const THsv hsv = RefRgbToHsv(p);
      return RefHsvToRgb(hsv.h + c.dh, hsv.s + c.ds, hsv.v + c.dv);
    }, "HSVvar");
  }
}

TEST(ColorResults, HsvChannelsAreScaledComponents) {
  auto original = Palette();
  TKVBitmap hue, saturation, value;
  _GetHSVChannelAll(original.get(), &hue, &saturation, &value, nullptr, nullptr);
  ASSERT_EQ(hue.GetWidth(), 5);
  auto grey = [](int32_t component, double scale) {
    // The fraction is cut, not rounded: hue 120 gives 120 / 359 * 255 = 85.2, stored as 85.
    const auto v = static_cast<uint8_t>(std::trunc(component / scale * 255));
    return TRGB{v, v, v};
  };
  ExpectEveryPixel(*original, hue, [&](TRGB p) { return grey(RefRgbToHsv(p).h, 359); }, "hue");
  ExpectEveryPixel(*original, saturation, [&](TRGB p) { return grey(RefRgbToHsv(p).s, 99); }, "saturation");
  ExpectEveryPixel(*original, value, [&](TRGB p) { return grey(RefRgbToHsv(p).v, 99); }, "value");
}

TEST(ColorResults, GreyUsesTheWeightsAndClamps) {
  struct TCase {
    int32_t r, g, b;
  };
  // The second set sums to 150 and can exceed 255. The third has a negative red weight, so pure
  // red gives -127 and must be clamped to 0.
  for (const TCase w : {TCase{21, 71, 8}, TCase{50, 50, 50}, TCase{-50, 100, 50}, TCase{30, 59, 11}}) {
    TGreyWeights weights(w.r, w.g, w.b);
    auto original = Palette();
    TKVBitmap image;
    image.Assign(original.get());
    _ConvertToGray(&image, 0, 0, 5, 4, nullptr, nullptr);
    ExpectEveryPixel(*original, image, [&](TRGB p) {
      const uint8_t v = Clamp((p.r * w.r + p.g * w.g + p.b * w.b) / 100);
      return TRGB{v, v, v};
    }, "grey");
  }
  // White gives 255 * 150 / 100 = 382, which has to be clamped and not wrapped.
  TGreyWeights heavy(50, 50, 50);  // weights summing to 150: white stays white
  auto white = Uniform(2, 2, Grey(255));
  _ConvertToGray(white.get(), 0, 0, 2, 2, nullptr, nullptr);
  EXPECT_EQ(Str(Pixel(*white, 1, 1)), Str(Grey(255)));
}

TEST(ColorResults, ColourRangeBoundsAreInclusive) {
  const TRGB low{30, 20, 10}, high{60, 50, 40}, fresh{1, 2, 3};
  // Each pair holds a pixel and its expected result. The first three lie on the lower bound, on
  // the upper bound and between them. The last three have a single channel out of range by one,
  // which must be enough to keep the pixel.
  const TRGB cases[][2] = {{{30, 20, 10}, fresh},   {{60, 50, 40}, fresh},   {{45, 35, 25}, fresh},
                           {{30, 20, 9}, {30, 20, 9}}, {{61, 50, 40}, {61, 50, 40}}, {{45, 51, 25}, {45, 51, 25}}};
  TKVBitmap image(6, 1, kv24RGB);
  for (int32_t i = 0; i < 6; ++i) Pixel(image, i, 0) = cases[i][0];
  _CastColorRange(&image, low, high, fresh, 0, 0, 6, 1, nullptr, nullptr);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(Str(Pixel(image, i, 0)), Str(cases[i][1])) << i;
}

TEST(ColorResults, TintRotatesTheChromaPlane) {
  for (int32_t angle : {0, 90, 180, -90}) {
    auto original = Palette();
    TKVBitmap image;
    image.Assign(original.get());
    KVAdjustTint(&image, angle, nullptr, nullptr);
    // At quarter turns sin and cos are 0 or +-1 within far less than half a level.
    const int32_t sn = Nearest(std::sin(angle * 3.14159 / 180)), cs = Nearest(std::cos(angle * 3.14159 / 180));
    ExpectEveryPixel(*original, image, [&](TRGB p) {
      const int32_t y = Nearest((59 * p.g + 30 * p.r + 11 * p.b) / 100.0);
      // This is blue minus brightness, and the next line is red minus brightness: 89 is 100 - 11,
      // and 70 is 100 - 30.
      const int32_t u = Nearest((89 * p.b - 30 * p.r - 59 * p.g) / 100.0);
      const int32_t v = Nearest((70 * p.r - 59 * p.g - 11 * p.b) / 100.0);
      // The two differences are rotated as a pair. At 180 degrees both change sign; at 90 degrees
      // red takes the old blue difference and blue the negated red one. Green is then rebuilt from
      // the rotated pair, and brightness is added back to all three.
      const int32_t v2 = u * sn + cs * v, u2 = u * cs - sn * v;
      return TRGB{Clamp(y + u2), Clamp(y + Nearest((-51 * v2 - 19 * u2) / 100.0)), Clamp(y + v2)};
    }, "tint");
  }
}

TEST(ColorResults, AutoWhiteScalesByTheMeanOfTheWhitePixels) {
  // Two white pixels (pale, low saturation) among colours; their means are 245, 245 and 240.
  TKVBitmap image(4, 2, kv24RGB);  // two equal rows: an image under 2 x 2 records no entry
  const TRGB pixels[] = {{230, 240, 240}, {250, 250, 250}, {50, 50, 200}, {30, 20, 10}};
  for (int32_t i = 0; i < 8; ++i) Pixel(image, i % 4, i / 4) = pixels[i % 4];
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&image);
  proc.WhiteBalance_AutoWhite();
  EXPECT_EQ(proc.GetUndoCaptions(0), "WhiteBalance_AutoWhite");
  // The factor 255 / mean lifts the average white to full scale, and the product is truncated.
  // Blue 230 with mean 240 gives 244.4, stored as 244; red 250 with mean 245 gives 260.2 and is
  // clamped to 255.
  auto scaled = [](uint8_t c, double mean) { return Clamp(static_cast<int64_t>(std::trunc(c * (255 / mean)))); };
  for (int32_t i = 0; i < 4; ++i) {
    const TRGB want{scaled(pixels[i].b, 240), scaled(pixels[i].g, 245), scaled(pixels[i].r, 245)};
    EXPECT_EQ(Str(Pixel(image, i, 0)), Str(want)) << i;
    EXPECT_EQ(Str(Pixel(image, i, 1)), Str(want)) << i;
  }
}
