// The HALFTONE resampler, and 24-bit copies drawn without a painter: the painter path onto a
// 32-bit picture is their reference.
#include "platform/smooth_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
TBitmap Picture(TPixelFormat format, int w, int h, int seed) {
  TBitmap b;
  b.SetPixelFormat(format);
  b.SetSize(w, h);
  TCanvas& c = b.Canvas();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c.SetPixel(x, y, TColor((x * 7 + seed) & 0xFF | ((y * 11) & 0xFF) << 8 | seed << 16));
  return b;
}

// Stretches a w x h source picture filled by fill onto `to` of a dw x dh picture (zeros), writing `visible`.
std::vector<uint8_t> Stretch(int w, int h, const std::function<uint8_t(int x, int y, int c)>& fill, QRect from,
                             int dw, int dh, QRect to, bool mx, bool my, QRect visible) {
  std::vector<uint8_t> src(size_t(3 * w * h)), dst(size_t(3 * dw * dh), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) src[size_t(3 * (y * w + x) + c)] = fill(x, y, c);
  SmoothStretch24(TRows24{src.data(), 3 * w}, from, dst.data(), 3 * dw, to, mx, my, visible);
  return dst;
}
}  // namespace

TEST(SmoothStretch, AUniformSourceGivesExactlyItsColourOnTheVisiblePartOnly) {
  struct {
    int sw, sh, dw, dh;
  } sizes[] = {{7, 5, 3, 2}, {7, 5, 20, 13}, {7, 5, 7, 13}, {7, 5, 3, 5}, {13, 9, 9, 9}, {1, 1, 5, 4}, {9, 2, 1, 1}};
  const uint8_t colour[3] = {17, 200, 93};
  for (auto s : sizes)
    for (bool mx : {false, true})
      for (bool my : {false, true}) {
        // The source rectangle sits inside a picture whose other pixels are 0.
        auto fill = [&](int x, int y, int c) -> uint8_t {
          return x >= 2 && x < 2 + s.sw && y >= 1 && y < 1 + s.sh ? colour[c] : 0;
        };
        const QRect to(-1, 1, s.dw, s.dh), visible = to & QRect(0, 2, 30, 30);
        const std::vector<uint8_t> out =
            Stretch(s.sw + 4, s.sh + 2, fill, QRect(2, 1, s.sw, s.sh), 30, 30, to, mx, my, visible);
        for (int y = 0; y < 30; ++y)
          for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 3; ++c)
              ASSERT_EQ(out[size_t(3 * (y * 30 + x) + c)], visible.contains(x, y) ? colour[c] : 0)
                  << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " mirror " << mx << my << " at " << x
                  << "," << y;
      }
}

TEST(SmoothStretch, ShrinkingAveragesAreasAndEnlargingIsBilinearAboutPixelCentres) {
  struct {
    std::vector<uint8_t> row;
    int dw;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{0, 200}, 4, {0, 50, 150, 200}},           // centres at -0.25, 0.25, 0.75, 1.25: the edges held
      {{0, 100, 200, 250}, 1, {138}},             // 137.5 rounded
      {{0, 90, 180}, 2, {30, 150}},               // two thirds and one third of a pixel each
      {{0, 90, 180}, 3, {0, 90, 180}},            // unscaled
      {{40, 80, 120, 160, 200, 240}, 2, {80, 200}},
  };
  for (const auto& t : cases) {
    const int w = int(t.row.size());
    for (bool mirror : {false, true}) {
      const std::vector<uint8_t> out = Stretch(
          w, 1, [&](int x, int, int) { return t.row[size_t(x)]; }, QRect(0, 0, w, 1), t.dw, 1, QRect(0, 0, t.dw, 1),
          mirror, false, QRect(0, 0, t.dw, 1));
      for (int x = 0; x < t.dw; ++x)
        EXPECT_EQ(out[size_t(3 * x)], t.expected[size_t(mirror ? t.dw - 1 - x : x)]) << w << " -> " << t.dw << " at " << x;
    }
  }
  // Both axes: 2 x 2 onto 1 x 1 averages the four; down a column, 2 onto 4 is bilinear too.
  const std::vector<uint8_t> quad = Stretch(
      2, 2, [](int x, int y, int) { return uint8_t(10 + 10 * x + 20 * y); }, QRect(0, 0, 2, 2), 1, 1, QRect(0, 0, 1, 1),
      false, false, QRect(0, 0, 1, 1));
  EXPECT_EQ(quad[0], 25);
  const std::vector<uint8_t> column = Stretch(
      1, 2, [](int, int y, int) { return uint8_t(200 * y); }, QRect(0, 0, 1, 2), 1, 4, QRect(0, 0, 1, 4), false, true,
      QRect(0, 0, 1, 4));
  EXPECT_EQ((std::vector<uint8_t>{column[0], column[3], column[6], column[9]}), (std::vector<uint8_t>{200, 150, 50, 0}));
}

TEST(SmoothStretch, RowsDrawnInBandsEachComeFromTheirOwnSourceRow) {
  // Large enough for several bands; every source row is uniform with its own value.
  const int w = 2000, h = 700;
  const std::vector<uint8_t> out = Stretch(
      w, h, [](int, int y, int c) { return uint8_t(y * 3 + c); }, QRect(0, 0, w, h), 1000, h, QRect(0, 0, 1000, h),
      false, false, QRect(0, 0, 1000, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 1000; x += 111) ASSERT_EQ(out[size_t(3 * (y * 1000 + x) + 1)], uint8_t(y * 3 + 1)) << y;
}

namespace {
// The weights of one axis from their definition: destination pixel j of d covers [j s, (j + 1) s)
// in units of 1 / d source pixel when shrinking; when enlarging it is bilinear about its centre.
std::vector<double> AxisWeights(int s, int d, int j) {
  std::vector<double> w(size_t(s), 0.0);
  if (d <= s) {
    for (int i = 0; i < s; ++i)
      w[size_t(i)] = std::max(0.0, double(std::min((j + 1) * s, (i + 1) * d) - std::max(j * s, i * d))) / s;
    return w;
  }
  const double at = ((2.0 * j + 1) * s - d) / (2.0 * d);
  const int i0 = int(std::floor(at));
  if (at <= 0 || i0 >= s - 1) {
    w[size_t(at <= 0 ? 0 : s - 1)] = 1;
  } else {
    w[size_t(i0)] = 1 - (at - i0);
    w[size_t(i0 + 1)] = at - i0;
  }
  return w;
}
}  // namespace

TEST(SmoothStretchRandom, EveryVisiblePixelIsTheWeightedSumOfItsSourcePixels) {
  // Random pictures, ratios, mirrors and visible parts, against sums in floating point: each pixel
  // within 1 of them. A tap read from the wrong column or a weight lost is far off on noise.
  uint32_t seed = 12345;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  for (int round = 0; round < 400; ++round) {
    const int sw = 1 + next(40), sh = 1 + next(12), dw = 1 + next(50), dh = 1 + next(16);
    const int pw = sw + 5, ph = sh + 3, ow = 60, oh = 24;
    std::vector<uint8_t> bytes(size_t(3 * pw * ph));
    for (uint8_t& b : bytes) b = uint8_t(next(256));
    // The source rectangle may touch the picture's right and bottom edges.
    const QRect from(next(6), next(4), sw, sh), to(next(12) - 4, next(8) - 3, dw, dh);
    const QRect visible = to & QRect(next(6), next(4), ow, oh) & QRect(0, 0, ow, oh);
    const bool mx = next(2), my = next(2);
    const std::vector<uint8_t> out = Stretch(
        pw, ph, [&](int x, int y, int c) { return bytes[size_t(3 * (y * pw + x) + c)]; }, from, ow, oh, to, mx, my,
        visible);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const uint8_t* px = &out[size_t(3 * (y * ow + x))];
        if (!visible.contains(x, y)) {
          ASSERT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0) << "outside the visible part at " << x << "," << y;
          continue;
        }
        const std::vector<double> across = AxisWeights(sw, dw, mx ? to.right() - x : x - to.left());
        const std::vector<double> down = AxisWeights(sh, dh, my ? to.bottom() - y : y - to.top());
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int i = 0; i < sh; ++i)
            for (int k = 0; down[size_t(i)] > 0 && k < sw; ++k)
              sum += down[size_t(i)] * across[size_t(k)] * bytes[size_t(3 * ((from.top() + i) * pw + from.left() + k) + c)];
          ASSERT_NEAR(px[c], sum, 1.0)
              << sw << "x" << sh << " -> " << dw << "x" << dh << " mirror " << mx << my << " at " << x << "," << y;
        }
      }
  }
}

TEST(CanvasDirect24, UnscaledCopiesEqualThePainterPath) {
  struct {
    TRect dest, source;
    bool clip;
  } cases[] = {
      {{-2, 3, 6, 8}, {0, 0, 8, 5}, false},    // partly outside on the left
      {{10, 9, 18, 14}, {1, 1, 9, 6}, false},  // partly outside on the right and bottom
      {{9, 1, 1, 6}, {0, 0, 8, 5}, false},     // mirrored left to right
      {{2, 6, 10, 1}, {2, 0, 10, 5}, true},    // mirrored top to bottom, clipped
      {{3, 2, 11, 7}, {9, 5, 1, 0}, false},    // a mirrored source rectangle: both ways
      {{1, 1, 9, 6}, {6, 0, 14, 5}, false},    // the source rectangle leaves the source
  };
  const TBitmap source = Picture(pf24bit, 12, 7, 40);
  for (auto& t : cases) {
    TBitmap direct = Picture(pf24bit, 16, 12, 3), painted = Picture(pf32bit, 16, 12, 3);
    for (TBitmap* b : {&direct, &painted}) {
      TCanvas& c = b->Canvas();
      if (t.clip) c.SetClipRect(TRect{0, 0, 9, 4});
      c.CopyRect(t.dest, const_cast<TBitmap&>(source).Canvas(), t.source);
      c.Draw(-3, 8, source);
    }
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(direct.Canvas().GetPixel(x, y), painted.Canvas().GetPixel(x, y))
            << t.dest.Left << "," << t.dest.Top << " at " << x << "," << y;
  }
}

TEST(CanvasDirect24, AStretchOntoItsOwnPictureEqualsOneFromACopy) {
  // Stretched across onto the same rows, the picture is read row by row in place; other shapes of
  // copy take a snapshot first. Either way the result is that of a copy of the picture.
  struct {
    int w, h;
    TRect dest, source;
    bool clip;
  } cases[] = {
      {24, 9, {0, 0, 17, 9}, {0, 0, 24, 9}, false},          // squeezed to the left
      {24, 9, {7, 0, 24, 9}, {0, 0, 24, 9}, false},          // squeezed to the right
      {24, 9, {0, 2, 24, 7}, {3, 2, 10, 7}, false},          // enlarged across
      {24, 9, {20, 1, 4, 8}, {0, 1, 24, 8}, false},          // mirrored left to right
      {24, 9, {2, 0, 20, 9}, {0, 0, 24, 9}, true},           // clipped
      {24, 9, {0, 0, 10, 5}, {0, 2, 24, 7}, false},          // other rows: from a snapshot
      {24, 9, {0, 0, 24, 9}, {0, 0, 24, 9}, false},          // unscaled
      {1900, 400, {0, 0, 1700, 400}, {0, 0, 1900, 400}, false},  // several row bands
  };
  for (auto& t : cases) {
    TBitmap self = Picture(pf24bit, t.w, t.h, 9), copied = Picture(pf24bit, t.w, t.h, 9);
    const TBitmap snapshot = Picture(pf24bit, t.w, t.h, 9);
    for (TBitmap* b : {&self, &copied}) {
      TCanvas& c = b->Canvas();
      c.SetStretchBltMode(HALFTONE);
      if (t.clip) c.SetClipRect(TRect{0, 0, 15, 6});
      c.CopyRect(t.dest, b == &self ? c : const_cast<TBitmap&>(snapshot).Canvas(), t.source);
    }
    for (int y = 0; y < t.h; ++y)
      ASSERT_EQ(std::memcmp(self.ScanLine(y), copied.ScanLine(y), size_t(3 * t.w)), 0)
          << t.dest.Left << "," << t.dest.Top << " row " << y;
  }
}
