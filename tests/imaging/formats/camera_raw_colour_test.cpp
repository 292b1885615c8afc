// Raw colour reconstruction on hand-built cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/formats/camera_raw_colour.h"
#include "imaging/formats/camera_raw_state.h"

using namespace kvraw;

namespace {

struct Cells {
  std::unique_ptr<TCameraRawState> s = std::make_unique<TCameraRawState>();
  Cells(int width, int height, uint32_t filters = 0x94949494) {
    s->width = width;
    s->height = height;
    s->filters = filters;
    s->colors = 3;
    for (float& m : s->pre_mul) m = 1;
    allocate_cells(*s);
  }
  uint16_t* at(int r, int c) { return s->image[r * s->width + c]; }
  void set(int r, int c, uint16_t a, uint16_t b, uint16_t d, uint16_t e = 0) {
    uint16_t* p = at(r, c);
    p[0] = a, p[1] = b, p[2] = d, p[3] = e;
  }
};

TEST(RawColour, BlackAndMultipliersLeaveZerosAndStopAtWhite) {
  Cells x(2, 1);
  x.s->black = 10;
  x.s->rgb_max = 1000;
  x.s->pre_mul[0] = 2, x.s->pre_mul[2] = 0.5f;
  x.set(0, 0, 0, 110, 210);
  x.set(0, 1, 600, 5, 12);
  scale_and_balance(*x.s);
  EXPECT_EQ(x.at(0, 0)[0], 0);  // never scaled
  EXPECT_EQ(x.at(0, 0)[1], 100);
  EXPECT_EQ(x.at(0, 0)[2], 100);
  EXPECT_EQ(x.at(0, 1)[0], 990);  // (600 - 10) x 2 stops at white - black
  EXPECT_EQ(x.at(0, 1)[1], 0);    // below black
  EXPECT_EQ(x.at(0, 1)[2], 1);
}

TEST(RawColour, MeasuredBalanceSkipsValuesNearWhiteAndKeepsDarkColours) {
  Cells x(2, 1);
  x.s->rgb_max = 1000;
  x.s->use_auto_wb = true;
  x.set(0, 0, 100, 200, 400);
  x.set(0, 1, 950, 200, 400);  // 950 is within 100 of white: not counted
  scale_and_balance(*x.s);
  EXPECT_FLOAT_EQ(x.s->pre_mul[0], 4);
  EXPECT_FLOAT_EQ(x.s->pre_mul[1], 2);
  EXPECT_FLOAT_EQ(x.s->pre_mul[2], 1);

  // A dark frame: every value at or below black, every mean 0, multipliers kept.
  Cells dark(2, 1);
  dark.s->black = 50;
  dark.s->rgb_max = 1000;
  dark.s->use_auto_wb = true;
  dark.set(0, 0, 20, 40, 50);
  dark.set(0, 1, 49, 1, 30);
  scale_and_balance(*dark.s);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(dark.s->pre_mul[c], 1) << c;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(dark.at(0, 0)[c], 0);
}

TEST(RawColour, CameraBalanceFallsBackToTheRatiosOnlyWhenBothAreSet) {
  for (const auto& [red, blue, expected0, expected2] :
       {std::tuple{2.0f, 3.0f, 2.0f, 3.0f}, std::tuple{0.0f, 3.0f, 1.0f, 1.0f}}) {
    Cells x(1, 1);
    x.s->rgb_max = 1000;
    x.s->use_camera_wb = true;
    x.s->camera_red = red;
    x.s->camera_blue = blue;
    scale_and_balance(*x.s);  // all white samples 0
    EXPECT_FLOAT_EQ(x.s->pre_mul[0], expected0);
    EXPECT_FLOAT_EQ(x.s->pre_mul[2], expected2);
  }
  // Samples of colours 0 and 1 only: colour 2 keeps its multiplier and stays out of the range.
  Cells y(1, 1, 0x44444444);  // colours 0, 1 only
  y.s->rgb_max = 1000;
  y.s->use_camera_wb = true;
  y.s->pre_mul[2] = 7;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) y.s->white[r][c] = uint16_t(filter_colour(*y.s, r, c) == 0 ? 100 : 300);
  scale_and_balance(*y.s);
  EXPECT_FLOAT_EQ(y.s->pre_mul[0], 3);
  EXPECT_FLOAT_EQ(y.s->pre_mul[1], 1);
  EXPECT_FLOAT_EQ(y.s->pre_mul[2], 7);
}

TEST(RawColour, BlackAtOrAboveWhiteGivesBlack) {
  Cells x(1, 1);
  x.s->black = 1000;
  x.s->rgb_max = 800;
  x.set(0, 0, 500, 1500, 65535);
  scale_and_balance(*x.s);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(x.at(0, 0)[c], 0);
}

TEST(RawColour, BilinearFillsTheMissingColoursFromTheNeighbours) {
  // Pattern 0x94949494: red at even row and column, blue at odd both, green elsewhere. The centre
  // (1, 1) is blue: red is the mean of the four corners, green of the four sides (weight 2 each).
  Cells x(3, 3);
  const uint16_t red[4] = {100, 200, 300, 500}, green[4] = {10, 20, 30, 45};
  x.at(0, 0)[0] = red[0], x.at(0, 2)[0] = red[1], x.at(2, 0)[0] = red[2], x.at(2, 2)[0] = red[3];
  x.at(0, 1)[1] = green[0], x.at(1, 0)[1] = green[1], x.at(1, 2)[1] = green[2], x.at(2, 1)[1] = green[3];
  x.at(1, 1)[2] = 77;
  bilinear_interpolate(*x.s);
  EXPECT_EQ(x.at(1, 1)[0], (100 + 200 + 300 + 500) / 4);
  EXPECT_EQ(x.at(1, 1)[1], (10 + 20 + 30 + 45) * 2 / 8);
  EXPECT_EQ(x.at(1, 1)[2], 77);
}

TEST(RawColour, RgbConversionAndBrightness) {
  Cells cmy(1, 1);
  cmy.s->is_cmy = true;
  cmy.s->rgb_max = 1000;
  cmy.set(0, 0, 100, 200, 50);
  make_rgb_and_histogram(*cmy.s);
  EXPECT_EQ(cmy.at(0, 0)[0], 250);
  EXPECT_EQ(cmy.at(0, 0)[1], 150);
  EXPECT_EQ(cmy.at(0, 0)[2], 0);

  Cells full(1, 1);
  full.s->rgb_max = 65535;
  full.set(0, 0, 65535, 65535, 65535);
  make_rgb_and_histogram(*full.s);
  // sqrt(3 x 65535^2) / 2 = 56754.97..., truncated
  EXPECT_EQ(full.at(0, 0)[3], 56754);
  EXPECT_EQ(full.s->histogram[56754 >> 3], 1);

  Cells four(1, 1);
  four.s->colors = 4;
  four.s->rgb_max = 65535;
  four.set(0, 0, 0, 100, 0, 300);  // greens averaged: 200, brightness 100
  make_rgb_and_histogram(*four.s);
  EXPECT_EQ(four.at(0, 0)[1], 200);
  EXPECT_EQ(four.at(0, 0)[3], 100);
}

TEST(RawColour, RoundingShiftAndCurveEnds) {
  EXPECT_EQ(RS(-5, 1), -2);
  EXPECT_EQ(RS(5, 1), 2);
  const int16_t curve[4] = {3, 5, 6, 7};
  EXPECT_EQ(curve_lookup(-3, curve), -8);
  EXPECT_EQ(curve_lookup(-1, curve), -6);
  EXPECT_EQ(curve_lookup(0, curve), 5);
  EXPECT_EQ(curve_lookup(2, curve), 7);
  EXPECT_EQ(curve_lookup(3, curve), 8);
}

TEST(RawColour, FoveonInterpolationPinnedAndCleanOnExtremes) {
  Cells x(8, 8, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) x.set(r, c, uint16_t(1000 + 300 * r + 50 * c), uint16_t(1500 + 17 * r * c), uint16_t(2500 + 90 * c));
  foveon_interpolate(*x.s);
  const int probes[][2] = {{0, 0}, {3, 4}, {7, 7}};
  std::string got;
  for (const auto& p : probes)
    for (int c = 0; c < 3; ++c) got += std::to_string(x.at(p[0], p[1])[c]) + " ";
  // Pinned from a run of this code; an evaluation of the formulas written apart from it agrees.
  EXPECT_EQ(got, "854 1 3826 1913 1 4767 2950 0 4758 ");
  for (int pattern = 0; pattern < 3; ++pattern) {
    Cells e(9, 9, 0);
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 9; ++c) {
        const uint16_t v = pattern == 0 ? 0 : pattern == 1 ? 65535 : uint16_t((r + c) % 2 ? 65535 : 0);
        e.set(r, c, v, v, v);
      }
    foveon_interpolate(*e.s);
  }
}

TEST(RawColour, FoveonInterpolationOfAUniformImageWorkedByHand) {
  // 4 x 4 cells of 2048 each: no row lies inside the sharpening of red or the hue smoothing.
  // Sharpen: d = 0, so ipix = 2048; work[0] = work[1] = 2048^2 >> 14 = 256, work[2] = 32.
  //   red:   s = 256 x (53132 - 55473) + 32 x 275 = -590496, RS 14 = -36, (2048 - 36) x 1.0321 -> 2076
  //   green: s = 256 x (3934 - 6924) + 32 x (-893) = -794016, RS 14 = -48, 2000
  //   blue:  s = 256 x (-40831 + 38221) + 32 x (-1834) = -726848, RS 14 = -44, 2004 x 1.1124 -> 2229
  // Transform: (12716763, 8130726, 16908884) >> 13 = (1552, 992, 2064); the one quarter cell holds it.
  // Chroma, row 0 (rows 1-3 keep its C): C from the two running passes, column 0 (154, 98, 205),
  // column 3 (294, 188, 393). Column 0: t = 517, s = 4668, j = (4668 << 16) div 517 = 591725;
  //   RS(C x j, 16) - value = (1390 - 1552, 884 - 992, 1850 - 2064) = (-162, -108, -214), all past
  //   their curves' ends: d = (-15, -13, -27), m = RS(-55, 3) = -6: (1543, 985, 2043).
  // Column 3: j = 327189; (1467 - 1552, 938 - 992, 1962 - 2064) = (-85, -54, -102): blue inside
  //   curve5 (-26), d = (-15, -13, -26), m = -6: (1543, 985, 2044).
  Cells x(4, 4, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) x.set(r, c, 2048, 2048, 2048);
  foveon_interpolate(*x.s);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(x.at(r, c)[0], 1543) << r << " " << c;
      EXPECT_EQ(x.at(r, c)[1], 985) << r << " " << c;
      EXPECT_EQ(x.at(r, c)[2], c < 2 ? 2043 : 2044) << r << " " << c;
    }
}

// ---- the single pass over the rows ----

struct RowCase {
  const char* name;
  uint32_t filters;
  int colours;
  bool coeff, cmy, autoWb;
};

// Random sensor values (a few zeros, some past white) on a grid big enough for the scaling table
// or small enough to go without it, the same for every call with the same seed.
std::unique_ptr<TCameraRawState> RandomGrid(const RowCase& c, int width, int height, uint32_t seed) {
  auto s = std::make_unique<TCameraRawState>();
  s->width = width, s->height = height, s->filters = c.filters, s->colors = c.colours;
  s->black = 40, s->rgb_max = 4000;
  const float mul[4] = {1.75f, 1.0f, 0.625f, 1.3f};
  std::copy(mul, mul + 4, s->pre_mul);
  s->red_scale = 1.1f, s->blue_scale = 0.9f;
  s->use_auto_wb = c.autoWb;
  s->is_cmy = c.cmy;
  if (c.coeff) cmyg_coeff(*s);
  allocate_cells(*s);
  uint32_t x = seed;
  for (int64_t i = 0; i < int64_t(width) * height; ++i)
    for (int ch = 0; ch < 4; ++ch) {
      x = x * 1664525u + 1013904223u;
      const uint32_t r = x >> 16;
      s->image[i][ch] = uint16_t(r % 17 == 0 ? 0 : r % 4200);
    }
  return s;
}

TEST(RawColourRows, OnePassGivesTheThreeStepsRunOneAfterTheOther) {
  const RowCase cases[] = {{"bayer", 0x94949494, 3, false, false, false}, {"bayer auto", 0x16161616, 3, false, false, true},
                           {"four colours", 0xe1e1e1e1, 4, false, false, false}, {"coefficients", 0xb4b4b4b4, 4, true, false, false},
                           {"cmy", 0x94949494, 3, false, true, false}, {"no pattern", 0, 3, false, false, false},
                           {"one colour", 0, 1, false, false, false}};
  for (const RowCase& c : cases)
    for (const auto& [width, height] : {std::pair{9, 7}, std::pair{2, 5}, std::pair{640, 420}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height));
      auto steps = RandomGrid(c, width, height, 99);
      auto pass = RandomGrid(c, width, height, 99);
      const bool interpolate = c.filters != 0;
      steps->trim = pass->trim = interpolate ? 1 : 0;
      scale_and_balance(*steps);
      bilinear_interpolate(*steps);
      make_rgb_and_histogram(*steps);
      balance_multipliers(*pass);
      colour_rows(*pass, interpolate);
      for (int c2 = 0; c2 < 4; ++c2) EXPECT_EQ(pass->pre_mul[c2], steps->pre_mul[c2]);
      const size_t bytes = size_t(width) * size_t(height) * 8;
      EXPECT_EQ(std::memcmp(pass->image.get(), steps->image.get(), bytes), 0);
      EXPECT_EQ(std::memcmp(pass->histogram, steps->histogram, sizeof steps->histogram), 0);
    }
}

TEST(RawColourRows, LargeGridsScaleAsTheFormulaGives) {
  // 640 x 420 cells take the table of every value; the values are worked out here.
  for (const int colours : {3, 4}) {
    const RowCase c{"", 0x94949494, colours, false, false, false};
    auto s = RandomGrid(c, 640, 420, 7);
    s->pre_mul[1] = -0.5f;  // negative products give 0
    auto before = RandomGrid(c, 640, 420, 7);
    scale_and_balance(*s);
    const float mul[4] = {1.75f * 1.1f, -0.5f, 0.625f * 0.9f, 1.3f};
    int mismatches = 0;
    for (int64_t i = 0; i < 640 * 420; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        const int v = before->image[i][ch];
        int expected = v;
        if (v != 0 && ch < colours) {
          const double scaled = double(float(v - 40) * mul[ch]);
          expected = int(std::clamp(std::trunc(scaled), 0.0, 3960.0));
        }
        mismatches += s->image[i][ch] != expected;
      }
    EXPECT_EQ(mismatches, 0) << colours;
  }
}

}  // namespace
