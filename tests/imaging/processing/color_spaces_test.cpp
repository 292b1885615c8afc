/*
 * Exercises colour conversions between RGB and three hue-based models, plus a change of the luma
 * weights behind YCbCr pixels. The scales differ by model: HSL works in doubles from 0 to 1, HSV
 * in degrees with 0..99 for the other two values, and HSB in degrees with 0..255. Known colours
 * pin down single values, while round trips and hues shifted by full turns check the two
 * directions against each other. The luma tests change a small bitmap in place and compare its
 * pixels with worked results or with a snapshot taken beforehand.
 */
#include "imaging/processing/color_spaces.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/core/bitmap.h"

namespace {
// TRGB stores blue first, so the helper swaps its arguments and lets the tests write colours in
// red, green, blue order.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }
}  // namespace

TEST(ColorSpacesHSL, KnownColours) {
  double h, s, l;
  RGB2HSL(Rgb(255, 0, 0), h, s, l);
  EXPECT_DOUBLE_EQ(h, 0);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
  RGB2HSL(Rgb(0, 0, 255), h, s, l);
  EXPECT_DOUBLE_EQ(h, 2.0 / 3);
  RGB2HSL(Rgb(0, 255, 0), h, s, l);
  EXPECT_DOUBLE_EQ(h, 1.0 / 3);
  // Red and blue tie for the maximum here. The red branch gives (0 - 1) / 6, and adding a full
  // turn makes it 5/6.
  RGB2HSL(Rgb(255, 0, 255), h, s, l);  // magenta: the red branch gives a negative hue
  EXPECT_DOUBLE_EQ(h, 5.0 / 6);
  RGB2HSL(Rgb(77, 77, 77), h, s, l);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_DOUBLE_EQ(l, 77 / 255.0);
  RGB2HSL(Rgb(255, 128, 128), h, s, l);  // light colour: the saturation uses 2 - max - min
  EXPECT_NEAR(s, 1.0, 1e-12);
}

TEST(ColorSpacesHSL, HueWrapsOnceAndSaturationLightnessClamp) {
  TRGB c;
  // 1.25 and -0.75 both wrap to 0.25, a quarter turn. Red is then halfway down its ramp: 127.5,
  // which rounds to 128.
  HSL2RGB(c, 1.25, 1, 0.5);
  EXPECT_EQ(c, Rgb(128, 255, 0));
  HSL2RGB(c, -0.75, 1, 0.5);
  EXPECT_EQ(c, Rgb(128, 255, 0));
  HSL2RGB(c, 0, 5, 0.5);  // saturation clamped to 1
  EXPECT_EQ(c, Rgb(255, 0, 0));
  HSL2RGB(c, 0.3, 0, 2);  // grey; lightness clamped to 1
  EXPECT_EQ(c, Rgb(255, 255, 255));
  HSL2RGB(c, 0.3, 0, 0.5);  // 127.5 rounds to the even 128
  EXPECT_EQ(c, Rgb(128, 128, 128));
  HSL2RGB(c, 0, 1, 0.75);  // the light branch of m2
  EXPECT_EQ(c, Rgb(255, 128, 128));
}

TEST(ColorSpacesHSL, RoundTripIsExactOnA64LevelGrid) {
  int failures = 0;
  for (int r = 0; r < 64; ++r)
    for (int g = 0; g < 64; ++g)
      for (int b = 0; b < 64; ++b) {
        // Integer division spreads 64 levels over the byte range, with 0 giving 0 and 63 giving
        // exactly 255, so both ends are covered.
        const TRGB in = Rgb(r * 255 / 63, g * 255 / 63, b * 255 / 63);
        double h, s, l;
        RGB2HSL(in, h, s, l);
        TRGB out;
        HSL2RGB(out, h, s, l);
        // The counter moves only on a mismatch, because && stops early on a match. The first four
        // mismatches are printed and the rest are just counted.
        if (!(out == in) && ++failures < 5)
          ADD_FAILURE() << int(in.r) << "," << int(in.g) << "," << int(in.b) << " -> " << int(out.r)
                        << "," << int(out.g) << "," << int(out.b);
      }
  EXPECT_EQ(failures, 0);
}

TEST(ColorSpacesHSV, KnownColours) {
  struct Case {
    TRGB rgb;
    int32_t h, s, v;
  } cases[] = {
      {Rgb(255, 255, 255), 0, 0, 99}, {Rgb(255, 128, 0), 30, 99, 99}, {Rgb(0, 0, 0), 0, 0, 0},
      {Rgb(0, 255, 0), 120, 99, 99},  {Rgb(0, 0, 255), 240, 99, 99},  {Rgb(255, 0, 128), 330, 99, 99},
  };
  // Full value is 99, not 100 or 255, so white is expected as 0, 0, 99.
  for (const auto& c : cases) {
    int32_t h, s, v;
    RGB2HSV(c.rgb, h, s, v);
    EXPECT_EQ(h, c.h) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
  }
}

TEST(ColorSpacesHSV, SectorsClampsAndHueModulo) {
  TRGB c;
  HSV2RGB(c, 0, 99, 99);
  EXPECT_EQ(c, Rgb(255, 0, 0));
  HSV2RGB(c, 120, 99, 99);
  EXPECT_EQ(c, Rgb(0, 255, 0));
  HSV2RGB(c, 240, 150, 400);  // saturation and value clamped to 99
  EXPECT_EQ(c, Rgb(0, 0, 255));
  HSV2RGB(c, 30, 99, 99);  // q ramp of sector 0: t = 99 - 99*99*30/5940 = 50
  EXPECT_EQ(c, Rgb(255, 129, 0));
  // With no saturation the value alone sets all channels: 50 x 255 / 99 = 128.8, stored as 129.
  HSV2RGB(c, 0, 0, 50);  // grey
  EXPECT_EQ(c, Rgb(129, 129, 129));
  TRGB a, b;
  HSV2RGB(a, -30, 80, 70);
  HSV2RGB(b, 330, 80, 70);
  EXPECT_EQ(a, b);
  // Steps of 7 degrees visit all six sectors. Two full turns either way show that the hue is
  // reduced by a true modulo, since adding or subtracting 360 once would not be enough.
  for (int h = 0; h < 360; h += 7) {
    HSV2RGB(a, h, 80, 90);
    HSV2RGB(b, 720 + h, 80, 90);
    EXPECT_EQ(a, b) << h;
    HSV2RGB(b, h - 720, 80, 90);
    EXPECT_EQ(a, b) << h;
  }
}

TEST(ColorSpacesHSB, KnownColoursAndRoundTrip) {
  uint16_t h, s, br;
  KVRGBtoHSB(0, 0, 0, h, s, br);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(br, 0);
  KVRGBtoHSB(0, 0, 255, h, s, br);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(s, 255);
  EXPECT_EQ(br, 255);
  // Red is the maximum, so the hue is 60 x (0 - 128) / 255, about -30, and a full turn brings it
  // to 330.
  KVRGBtoHSB(255, 0, 128, h, s, br);
  EXPECT_EQ(h, 330);
  uint8_t r, g, b;
  KVHSBtoRGB(0, 255, 255, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  // Zero saturation makes the hue irrelevant, and the brightness is copied to the three channels.
  KVHSBtoRGB(200, 0, 77, r, g, b);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(g, 77);
  EXPECT_EQ(b, 77);
  KVHSBtoRGB(120, 255, 200, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 200);
  EXPECT_EQ(b, 0);
  uint8_t r2, g2, b2;
  KVHSBtoRGB(60 + 720, 128, 200, r2, g2, b2);  // hue taken modulo 360
  KVHSBtoRGB(60, 128, 200, r, g, b);
  EXPECT_EQ(r, r2);
  EXPECT_EQ(g, g2);
  EXPECT_EQ(b, b2);
  // Primary and secondary colours survive the round trip.
  const uint8_t pure[][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255}, {0, 0, 255}, {255, 0, 255}};
  // These six colours sit on the sector boundaries at multiples of 60 degrees, where no ramp is
  // part way and the whole-degree hue loses nothing.
  for (const auto& p : pure) {
    KVRGBtoHSB(p[0], p[1], p[2], h, s, br);
    KVHSBtoRGB(h, s, br, r, g, b);
    EXPECT_EQ(r, p[0]);
    EXPECT_EQ(g, p[1]);
    EXPECT_EQ(b, p[2]);
  }
}

namespace {

struct RGBImage : TKVBitmap {
  explicit RGBImage(int32_t w, int32_t h = 1) {
    // The shift needs a 64-bit operand because 1 << 40 does not fit an int. The limit is set
    // before Allocate so that it is in place when the storage is made.
    MinFileSize = int64_t(1) << 40;
    Allocate(w, h, kv24RGB);
  }
  // Returns a row-by-row copy, so a snapshot stays unchanged when the bitmap is edited later.
  std::vector<TRGB> Pixels() {
    std::vector<TRGB> out;
    for (int y = 0; y < GetHeight(); ++y)
      for (int x = 0; x < GetWidth(); ++x) out.push_back(GetPixels_kv24RGB(x, y));
    return out;
  }
};

constexpr double k601[] = {0.299, 0.587, 0.114}, k709[] = {0.2126, 0.7152, 0.0722};

}  // namespace

TEST(ChangeYCbCrCoefficients, ReencodesTheLumaWeights) {
  RGBImage image(3);
  image.SetPixels_kv24RGB(0, 0, Rgb(255, 0, 0));
  image.SetPixels_kv24RGB(1, 0, Rgb(90, 90, 90));
  image.SetPixels_kv24RGB(2, 0, Rgb(0, 0, 0));
  KVChangeYCbCrCoefficients(&image, k601[0], k601[1], k601[2], k709[0], k709[1], k709[2]);
  // The results are fractions of 255. 1.0864 is above the range and is held at 255, -0.0141 is
  // held at 0, and 0.0965 x 255 = 24.6 rounds to 25.
  EXPECT_EQ(image.GetPixels_kv24RGB(0, 0), Rgb(255, 25, 0));  // red 1.0864, green 0.0965, blue -0.0141
  EXPECT_EQ(image.GetPixels_kv24RGB(1, 0), Rgb(90, 90, 90));  // greys keep their level
  EXPECT_EQ(image.GetPixels_kv24RGB(2, 0), Rgb(0, 0, 0));
}

TEST(ChangeYCbCrCoefficients, EqualWeightsAndForbiddenWeightsChangeNothing) {
  RGBImage image(64, 4);
  std::mt19937 rng(3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; ++x) image.SetPixels_kv24RGB(x, y, Rgb(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
  const auto before = image.Pixels();
  KVChangeYCbCrCoefficients(&image, k709[0], k709[1], k709[2], k709[0], k709[1], k709[2]);
  EXPECT_EQ(image.Pixels(), before);
  // A red or blue weight of 1 makes the chroma divisor, 1 minus that weight, zero. A green weight
  // of 0 is just as unusable, because recovering green divides by it. The three calls cover these
  // cases in turn, and the pixels must not move.
  KVChangeYCbCrCoefficients(&image, 1, 0, 0, k709[0], k709[1], k709[2]);
  KVChangeYCbCrCoefficients(&image, 0.3, 0.2, 1, k709[0], k709[1], k709[2]);
  KVChangeYCbCrCoefficients(&image, k601[0], k601[1], k601[2], 0.5, 0, 0.5);
  EXPECT_EQ(image.Pixels(), before);

  // An 8-bit bitmap has no colour channels to re-encode, so its bytes must stay as filled.
  TKVBitmap grey(2, 1, kv8g);
  grey.Fill(7);
  KVChangeYCbCrCoefficients(&grey, k601[0], k601[1], k601[2], k709[0], k709[1], k709[2]);
  EXPECT_EQ(grey.GetPixels_kv8(1, 0), 7);
}

TEST(ColorSpacesHSB, SaturationAndBrightnessAbove255CountAs255) {
  struct Case {
    uint16_t s, br;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {255, 255, 255, 128, 0}, {256, 256, 255, 128, 0}, {65535, 65535, 255, 128, 0},
      {256, 100, 100, 50, 0},  {0, 300, 255, 255, 255}, {0, 65535, 255, 255, 255},
  };
  for (const Case& c : cases) {
    uint8_t r, g, b;
    // Hue 30 puts green halfway up its ramp, so full brightness gives 128 and brightness 100 gives
    // 50. Inputs such as 256 and 300 would become 0 and 44 if cut to a byte, which is why they
    // must be limited first.
    KVHSBtoRGB(30, c.s, c.br, r, g, b);
    EXPECT_EQ(r, c.r) << c.s << " " << c.br;
    EXPECT_EQ(g, c.g) << c.s << " " << c.br;
    EXPECT_EQ(b, c.b) << c.s << " " << c.br;
  }
}
