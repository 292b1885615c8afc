/*
 * Pins KVRGB2CMYK and KVRGB2CIELAB to fixed values. Ink bytes are complements, so 255 means no
 * ink, and k is the largest colour sample, with 1 for black. For red 100 and green 50, m is 50 *
 * 255 / 100 = 127, the fraction dropped.
 */
#include "imaging/core/color_conversion.h"

#include <gtest/gtest.h>

TEST(ColorConversion, RgbToCmykKeepsInksComplemented) {
  EXPECT_EQ(KVRGB2CMYK(TRGB{0, 0, 0}), (TCMYK{0, 0, 0, 1}));
  EXPECT_EQ(KVRGB2CMYK(TRGB{255, 255, 255}), (TCMYK{255, 255, 255, 255}));
  // TRGB is blue, green, red; TCMYK c follows red.
  EXPECT_EQ(KVRGB2CMYK(TRGB{0, 50, 100}), (TCMYK{255, 127, 0, 100}));
}

TEST(ColorConversion, RgbToCieLab) {
  struct Case {
    TRGB rgb;
    TCIELab lab;
  } cases[] = {
      {{255, 255, 255}, {250, 0, 0}},  {{0, 0, 0}, {0, 0, 0}},       {{0, 0, 255}, {133, 80, 67}},
      {{0, 255, 0}, {219, -86, 83}},   {{255, 0, 0}, {80, 79, -107}}, {{32, 64, 128}, {86, 24, 31}},
      {{1, 1, 1}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b));
    const TCIELab lab = KVRGB2CIELAB(c.rgb);
    EXPECT_EQ(lab.l, c.lab.l);
    EXPECT_EQ(lab.a, c.lab.a);
    EXPECT_EQ(lab.b, c.lab.b);
  }
}
