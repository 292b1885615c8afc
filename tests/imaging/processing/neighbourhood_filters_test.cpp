// The median filter and its modes, the Wallis filter and sharpening, against direct oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/color_conversion.h"
#include "imaging/processing/gaussian_blur.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks the median, Wallis and sharpening filters against slow oracles that sum pixel windows
// directly. An oracle reads the source and returns a new bitmap, while the filters overwrite the
// picture they are given, so the oracle has to run first. Random is repeatable: the same size,
// seed and level count bring back the untouched source when a test needs a second copy. The other
// tests cover the work limit, windows too small or too large, progress, alpha, extreme arguments
// and the undo entries of the component methods.
std::unique_ptr<TKVBitmap> Random(int32_t width, int32_t height, uint32_t seed, int levels = 256) {
  std::mt19937 random(seed);
  auto image = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  // With 256 levels the step is 1; with 4 it is 85, so channels are 0, 85, 170 or 255 and equal
  // colours turn up often enough to exercise the tie rules.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      Pixel(*image, x, y) = TRGB{uint8_t(random() % levels * (255 / (levels - 1))),
                                 uint8_t(random() % levels * (255 / (levels - 1))),
                                 uint8_t(random() % levels * (255 / (levels - 1)))};
  return image;
}

int32_t Lum(const TRGB& p) { return (54 * p.r + 182 * p.g + 20 * p.b) >> 8; }
// NaN is tested first because clamping leaves it as it is and its cast to a byte is undefined.
// Infinities end at 0 or 255, and fractions are cut: 164.9 becomes 164.
uint8_t Clamp(double v) { return uint8_t(std::isnan(v) ? 0 : std::clamp(std::trunc(v), 0.0, 255.0)); }

// The median filter straight from its description, one window at a time. A rank found where a
// row starts: the first bin whose cumulative count exceeds it (255 when none). After each move
// the position satisfies below < rank <= cumulative count, searched from the previous position
// and held in 0..255.
std::unique_ptr<TKVBitmap> MedianOracle(TKVBitmap& src, int32_t ww, int32_t wh, int32_t offset, int32_t edgeGain, int32_t sharpen,
                       int32_t threshold, TKVMedFilType mode) {
  const int32_t w = src.GetWidth(), h = src.GetHeight(), hw = ww / 2, hh = wh / 2;
  // n is the nominal area, while the loops below reach ww / 2 and wh / 2 to each side. Odd sizes
  // agree; a 4 x 4 window visits 25 pixels but has n = 16, so the sums of 24 neighbours are
  // divided by 15 and may need the clamp. n must be at least 2, since n - 1 is an integer divisor.
  const int64_t n = int64_t(ww) * wh, quarter = n / 4;
  int64_t ranks[3] = {quarter, n / 2, 3 * quarter};
  const double offsetValue = (offset - 50) * 5.1;
  const int64_t thresholdValue = int64_t(threshold * 2.56);
  double a = 0, b = 0;
  if (mode == mfMedianFilter) {
    const double f = (threshold - 50) * 0.02;
    // The upper rank is derived from the lower one already moved, so these lines can't be swapped.
    // For a 3 x 3 window quarter is 2: threshold 50 gives ranks 2 and 6, 100 gives 0 and 6, 150
    // gives -2 and 2. A negative rank settles in bin 0.
    ranks[0] = quarter - int64_t(f * double(quarter));
    ranks[2] = 3 * quarter + int64_t(f * double(ranks[0]));
  } else if (mode == mfSharpen) {
    const double k = 6.36 - (sharpen * 0.04 + 1);
    // a - n equals (k - 1)(n - 1), so b scales the weights a and -n to a sum of one and a flat
    // area keeps its value. With sharpen 20 and n = 9, k is 4.56, a is 37.48 and b is 1 / 28.48.
    a = k * double(n - 1) + 1;
    b = 1 / (a - double(n));
  } else {
    a = double(n);
    b = edgeGain * 0.5 / double(n - 1);
  }
  auto outOwned = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  TKVBitmap& out = *outOwned;
  const TRGB white{255, 255, 255};
  for (int32_t y = 0; y < h; ++y) {
    int32_t pos[3] = {};
    for (int32_t x = 0; x < w; ++x) {
      const TRGB p = Pixel(src, x, y);
      const bool border = y < hh || y >= h - hh || x < hw || x >= w - hw;
      if (border) {
        Pixel(out, x, y) = mode == mfEdgeExtract ? white : p;
        continue;
      }
      int64_t hist[256] = {};
      int64_t sums[3] = {};
      for (int32_t wy = y - hh; wy <= y + hh; ++wy)
        for (int32_t wx = x - hw; wx <= x + hw; ++wx) {
          const TRGB q = Pixel(src, wx, wy);
          ++hist[Lum(q)];
          if (wx != x || wy != y) sums[0] += q.b, sums[1] += q.g, sums[2] += q.r;
        }
      for (int r = 0; r < 3; ++r) {
        // The two searches differ by one place. With rank 4 of nine values, the row start takes
        // the bin where the count exceeds 4, the fifth smallest value; later pixels take the bin
        // where it reaches 4, the fourth smallest. One rule for both would disagree with the
        // filter.
        if (x == hw) {
          int64_t cum = 0;
          pos[r] = 255;
          for (int32_t bin = 0; bin < 256; ++bin) {
            cum += hist[bin];
            if (cum > ranks[r]) {
              pos[r] = bin;
              break;
            }
          }
        } else {
          auto below = [&](int32_t bin) {
            int64_t s = 0;
            for (int32_t i = 0; i < bin; ++i) s += hist[i];
            return s;
          };
          while (pos[r] < 255 && below(pos[r]) + hist[pos[r]] < ranks[r]) ++pos[r];
          while (pos[r] > 0 && below(pos[r]) >= ranks[r]) --pos[r];
        }
      }
      // Representative colour: nearest to the mean of the window without its centre.
      const int32_t mean[3] = {Clamp(double(sums[0] / (n - 1))), Clamp(double(sums[1] / (n - 1))),
                               Clamp(double(sums[2] / (n - 1)))};
      TRGB rep = white;
      int32_t best = INT32_MAX;
      for (int32_t wy = y - hh; wy <= y + hh; ++wy)
        for (int32_t wx = x - hw; wx <= x + hw; ++wx) {
          if (wx == x && wy == y) continue;
          const TRGB q = Pixel(src, wx, wy);
          const int32_t d = std::abs(q.b - mean[0]) + std::abs(q.g - mean[1]) + std::abs(q.r - mean[2]);
          // Strictly smaller keeps the first of several equally near colours, going through the
          // window row by row. With <= the last would win and pictures with few levels would
          // differ.
          if (d < best) best = d, rep = q;
        }
      TRGB& o = Pixel(out, x, y);
      if (mode == mfMedianFilter) {
        const int32_t band = pos[2] - pos[0], m = pos[1];
        // The pixel stays when its three channels lie closer to the median luminance than the
        // spread between the outer ranks. A scaled threshold of 0 turns this off, and if the outer
        // ranks cross, band is not positive and nothing is kept.
        const bool keep = thresholdValue != 0 && std::abs(p.r - m) < band && std::abs(p.g - m) < band &&
                          std::abs(p.b - m) < band;
        o = keep ? p : rep;
      } else if (mode == mfSharpen) {
        auto s = [&](uint8_t v, uint8_t c) { return Clamp((v * a - c * double(n)) * b + offsetValue); };
        o = TRGB{s(p.b, rep.b), s(p.g, rep.g), s(p.r, rep.r)};
      } else {
        // For a 3 x 3 window with gain 30, offset 60 and threshold 50, b is 1.875. Green 4 above
        // the median gives v = 118 and white; 5 above gives 135, and 255 - 135 falls short of 128,
        // so black.
        const int32_t v = Clamp((p.g * a - pos[1] * double(n)) * b + offsetValue);
        o = 255 - v >= thresholdValue ? white : TRGB{0, 0, 0};
      }
    }
  }
  return outOwned;
}

}  // namespace

TEST(MedianFilter, EqualsTheDirectOracleInEveryMode) {
  struct TWindow {
    int32_t w, h;
  };
  // Varies the seed and picks the picture kind, four levels on odd runs. Five thresholds per
  // window is an odd number, so the same threshold meets both kinds as the window changes; an even
  // number would prevent that.
  int checked = 0;
  for (TKVMedFilType mode : {mfMedianFilter, mfSharpen, mfEdgeExtract})
    for (TWindow win : {TWindow{3, 3}, TWindow{5, 3}, TWindow{4, 4}, TWindow{2, 1}})
      for (int32_t threshold : {-50, 0, 50, 100, 150}) {
        auto image = Random(40, 30, uint32_t(7 + checked), checked % 2 ? 4 : 256);
        auto expectedOwned = MedianOracle(*image, win.w, win.h, 60, 30, 20, threshold, mode);
        TKVBitmap& expected = *expectedOwned;
        _KVMedianFilter(image.get(), win.w, win.h, 60, 30, 20, threshold, mode, nullptr, nullptr);
        ASSERT_EQ(PixelsOf(*image), PixelsOf(expected))
            << "mode " << int(mode) << " window " << win.w << "x" << win.h << " threshold " << threshold;
        ++checked;
      }
}

// Representative colours are searched for 64, 8 or 1 pixels at a time, a row's last block
// overlapping the one before: inner widths around each block size equal the oracle.
TEST(MedianFilter, EveryInnerRowWidthEqualsTheOracle) {
  // A 3-wide window leaves a border column on each side, so the inner widths are 7, 8, 15, 19, 63,
  // 64, 65 and 138; the last needs more than two blocks of 64.
  for (int32_t width : {9, 10, 17, 21, 65, 66, 67, 140})
    for (TKVMedFilType mode : {mfMedianFilter, mfSharpen})
      for (int32_t threshold : {0, 50}) {
        auto image = Random(width, 6, uint32_t(width + threshold), width % 2 ? 4 : 256);  // 4 levels: ties
        auto expected = MedianOracle(*image, 3, 3, 60, 30, 20, threshold, mode);
        _KVMedianFilter(image.get(), 3, 3, 60, 30, 20, threshold, mode, nullptr, nullptr);
        ASSERT_EQ(PixelsOf(*image), PixelsOf(*expected))
            << "width " << width << " mode " << int(mode) << " threshold " << threshold;
      }
}

TEST(MedianFilter, ExtremeArgumentsStayDefined) {
  // Sharpen amount 109 makes B = 1 / 0: the oracle takes the same infinities, clamped.
  auto image = Random(12, 9, 21);
  auto expected = MedianOracle(*image, 3, 3, 50, 0, 109, 0, mfSharpen);
  _KVMedianFilter(image.get(), 3, 3, 50, 0, 109, 0, mfSharpen, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*image), PixelsOf(*expected));
  // From here no result is compared: the calls pass by returning, each working on what the
  // previous one left.
  for (TKVMedFilType mode : {mfMedianFilter, mfSharpen, mfEdgeExtract})
    for (int32_t v : {INT32_MIN, INT32_MAX})
      _KVMedianFilter(image.get(), 3, 5, v, v, v, v, mode, nullptr, nullptr);
  for (int32_t v : {INT32_MIN, INT32_MAX, 1000000000})
    for (bool bw : {false, true}) _KVWallisFilter(image.get(), v, 50, v, v, v, v, v, bw, nullptr, nullptr);
  _KVWallisFilter(image.get(), 50, 50, 50, 0, 0, 50, 0, false, nullptr, nullptr);  // 0 / 0.00001
}

TEST(MedianFilter, TheWindowLooksAreBoundedAndARefusalChangesNothing) {
  // 2^32 looks: a 69-square window on 1000 x 1000 fits, 71 and 101 not; 17 x 17 on 24 megapixels
  // fits, 19 x 19 not; edge extraction looks at no colours.
  EXPECT_TRUE(KVMedianFilterWithinBudget(1000, 1000, 69, 69, mfMedianFilter));
  // Only inner pixels count: a 71-square window leaves 930 x 930 centres with 5041 looks each,
  // about 4.36 billion, above 2^32 or 4.29 billion. For 69 it is 932 x 932 x 4761, about 4.14
  // billion.
  EXPECT_FALSE(KVMedianFilterWithinBudget(1000, 1000, 71, 71, mfMedianFilter));
  EXPECT_FALSE(KVMedianFilterWithinBudget(1000, 1000, 101, 101, mfMedianFilter));
  EXPECT_FALSE(KVMedianFilterWithinBudget(1000, 1000, 121, 121, mfSharpen));
  // Here the allowance by picture size is the larger one: 24 million pixels x 289, about 6.94
  // billion looks. A 17-square window needs 5984 x 3984 x 289, about 6.89 billion; 19 needs about
  // 8.60 billion.
  EXPECT_TRUE(KVMedianFilterWithinBudget(6000, 4000, 17, 17, mfMedianFilter));
  EXPECT_FALSE(KVMedianFilterWithinBudget(6000, 4000, 19, 19, mfMedianFilter));
  EXPECT_TRUE(KVMedianFilterWithinBudget(6000, 4000, INT32_MAX, 3, mfMedianFilter));  // no inner pixel
  EXPECT_TRUE(KVMedianFilterWithinBudget(1000, 1000, 501, 501, mfEdgeExtract));
  // A larger picture has the looks of a 17 x 17 window for every pixel: a 45-megapixel photo too.
  EXPECT_TRUE(KVMedianFilterWithinBudget(8256, 5504, 15, 15, mfMedianFilter));
  EXPECT_TRUE(KVMedianFilterWithinBudget(8256, 5504, 17, 17, mfSharpen));
  EXPECT_FALSE(KVMedianFilterWithinBudget(8256, 5504, 19, 19, mfMedianFilter));
  // Edge extraction's ranks move two window columns a pixel: bounded as well.
  EXPECT_TRUE(KVMedianFilterWithinBudget(6000, 4000, 99, 99, mfEdgeExtract));
  EXPECT_FALSE(KVMedianFilterWithinBudget(6000, 4000, 2001, 2001, mfEdgeExtract));
  EXPECT_FALSE(KVMedianFilterWithinBudget(4000, 4000, 1, 3001, mfEdgeExtract));
  // Refused before the undo entry; a selection's box counts instead of the picture.
  TKelvoraView view;
  ShowIn(view, *Gradient(1000, 1000));
  TKelvoraProc& proc = *view.GetKelvoraProc();
  const auto pixels = PixelsOf(*view.GetKVBitmap());
  proc.MedianFilter(501, 501, 50, 50, 50, 50, mfMedianFilter);
  EXPECT_EQ(PixelsOf(*view.GetKVBitmap()), pixels);
  EXPECT_EQ(proc.UndoCount(), 0);
  // On the whole picture this takes 870 x 870 x 17161 looks, about 13 billion, and is refused. The
  // box selected below has at most 200 x 150 centres, about 0.5 billion looks. Threshold 0 turns
  // the keep rule off, so inner pixels take new colours.
  proc.MedianFilter(131, 131, 50, 50, 50, 0, mfMedianFilter);
  EXPECT_EQ(proc.UndoCount(), 0);
  view.Select(100, 100, 299, 249, kvspReplace);
  proc.MedianFilter(131, 131, 50, 50, 50, 0, mfMedianFilter);  // within the box's budget only
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_NE(PixelsOf(*view.GetKVBitmap()), pixels);
}

TEST(MedianFilter, UniformEdgeExtractionAndDegenerateWindows) {
  // Luminance equals green on grey: v = 0, white up to threshold 99, black at 100; borders white.
  for (int32_t threshold : {99, 100}) {
    auto grey = Uniform(9, 7, Grey(77));
    _KVMedianFilter(grey.get(), 3, 3, 50, 40, 0, threshold, mfEdgeExtract, nullptr, nullptr);
    // The distance 255 - v is 255 here. Threshold 99 scales to 253, which it reaches; 100 scales
    // to 256, which it can't.
    EXPECT_EQ(Pixel(*grey, 4, 3), threshold == 99 ? Grey(255) : Grey(0));
    EXPECT_EQ(Pixel(*grey, 0, 3), Grey(255));
    EXPECT_EQ(Pixel(*grey, 4, 6), Grey(255));
  }
  auto noise = Random(6, 5, 3);
  const std::vector<uint8_t> before = PixelsOf(*noise);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{0, 5}, std::pair{3, -1}}) {
    _KVMedianFilter(noise.get(), w, h, 50, 0, 0, 0, mfMedianFilter, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*noise), before) << w << "x" << h;
  }
  // Windows larger than the image: every pixel is a border pixel.
  for (auto [w, h] : {std::pair{15, 3}, std::pair{3, 11}, std::pair{101, 101}}) {
    _KVMedianFilter(noise.get(), w, h, 50, 0, 0, 0, mfMedianFilter, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*noise), before) << w << "x" << h;
    _KVMedianFilter(noise.get(), w, h, 50, 0, 0, 0, mfEdgeExtract, nullptr, nullptr);
    EXPECT_TRUE(SameImage(*noise, *Uniform(6, 5, Grey(255))));
    // Edge extraction has just painted the picture white; the same size and seed restore the bytes
    // held in before.
    noise = Random(6, 5, 3);
  }
}

TEST(MedianFilter, AlphaStaysAndProgressCountsBordersAndTenthRows) {
  auto image = Random(5, 12, 9);
  image->GetAlphaChannel()->Fill(77);
  std::vector<int32_t> seen;
  _KVMedianFilter(image.get(), 3, 3, 50, 0, 0, 0, mfMedianFilter, [&](void*, int32_t p) { seen.push_back(p); }, nullptr);
  EXPECT_EQ(image->GetAlpha(2, 2), 77);
  // Rows 0 and 11 are borders; of rows 1..10 only 10 reports: trunc(y / 12 x 100) + 1.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 84, 92}));
}

namespace {

// The Wallis value of position (c, r) of the bordered image, from direct sums.
std::unique_ptr<TKVBitmap> WallisOracle(TKVBitmap& src, int32_t wp, int32_t hp, int32_t mean, int32_t contrast, int32_t gain,
                       int32_t forcing, int32_t limit, bool bw) {
  const int32_t w = src.GetWidth(), h = src.GetHeight(), bwid = w + 30, bhei = h + 30;
  // Window sizes are percentages of the shorter bordered side less one. For 34 x 27 that is 56: 50
  // percent gives 28, while 5 percent (2.8) is raised to 21. At 1000000000 percent no position can
  // hold the window, so nothing is filtered.
  const double side = std::min(w, h) + 29;
  const int32_t winW = std::max(21, int32_t(wp / 100.0 * side)), winH = std::max(21, int32_t(hp / 100.0 * side));
  const int32_t hW = (winW + 1) / 2, hH = (winH + 1) / 2;
  auto at = [&](int32_t c, int32_t r) { return Pixel(src, std::clamp(c - 15, 0, w - 1), std::clamp(r - 15, 0, h - 1)); };
  auto light = [](const TRGB& p) {
    double hue, s, l;
    RGB2HSL(p, hue, s, l);
    return l;
  };
  auto outOwned = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  TKVBitmap& out = *outOwned;
  for (int32_t r = 0; r < bhei; ++r)
    for (int32_t c = 0; c < bwid; ++c) {
      const TRGB p = at(c, r);
      TRGB result = bw ? TRGB{255, 255, 255} : p;
      if (r - hH >= 0 && r + hH <= bhei - 1 && c >= hW && c <= bwid - 1 - hW) {
        double s1 = 0, s2 = 0;
        for (int32_t y = r - hH; y < r - hH + winH; ++y)
          for (int32_t x = c - hW; x < c - hW + winW; ++x) {
            const double l = light(at(x, y));
            s1 += l, s2 += l * l;
          }
        const double n = double(winW) * winH, m = s1 / n, v = s2 / n - m * m;
        // Limit 80 caps the spread at 4.8, and contrast 60 gives sd = 1.8. With gain 2 and s = 1
        // the deviation from m is multiplied by 3.6 / 3.80001, about 0.947; forcing 40 with mean
        // 50 then adds 0.6 m + 0.2.
        const double sd = contrast * 3 / 100.0, s = std::min(std::sqrt(v + 1), limit * 6 / 100.0);
        double l2 = (light(p) - m) * (gain * sd) / (0.00001 + gain * s + sd) + (1 - forcing / 100.0) * m +
                    forcing / 100.0 * mean / 100.0;
        l2 = std::clamp(l2, 0.0, 1.0);
        double hue, sat, l;
        RGB2HSL(p, hue, sat, l);
        if (bw)
          result = l2 > 0.5 ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
        else
          HSL2RGB(result, hue, sat, l2);
      }
      // Border positions fold back onto edge pixels, which are therefore written several times,
      // and the last write stays. Along the left and top that is the pixel's true position; along
      // the right and bottom it is the outermost border position, too close to the rim to be
      // filtered. The loop order decides the result.
      Pixel(out, std::clamp(c - 15, 0, w - 1), std::clamp(r - 15, 0, h - 1)) = result;
    }
  return outOwned;
}

}  // namespace

TEST(WallisFilter, WithinOneLevelOfDirectSumsAndItsWriteOrder) {
  for (bool bw : {false, true})
    for (auto [wp, hp] : {std::pair{5, 5}, std::pair{50, 30}, std::pair{1000000000, 5}}) {
      auto image = Random(34, 27, uint32_t(wp + bw));
      auto expectedOwned = WallisOracle(*image, wp, hp, 50, 60, 2, 40, 80, bw);
      TKVBitmap& expected = *expectedOwned;
      // Read before the filter runs: the last column and row end with an unfiltered border write,
      // which is the source colour or, in black and white, white.
      const TRGB lastColumn = Pixel(*image, 33, 5), lastRow = Pixel(*image, 6, 26);
      _KVWallisFilter(image.get(), wp, hp, 50, 60, 2, 40, 80, bw, nullptr, nullptr);
      EXPECT_LE(MaxChannelDifference(*image, expected), bw ? 0 : 1) << wp << "," << hp << " bw " << bw;
      const TRGB white{255, 255, 255};
      EXPECT_EQ(Pixel(*image, 33, 5), bw ? white : lastColumn);
      EXPECT_EQ(Pixel(*image, 6, 26), bw ? white : lastRow);
    }
  // Smaller than the window: every pixel is still filled from the clamped border.
  auto tiny = Random(3, 2, 5);
  auto expectedOwned = WallisOracle(*tiny, 5, 5, 80, 90, 3, 70, 50, false);
  TKVBitmap& expected = *expectedOwned;
  _KVWallisFilter(tiny.get(), 5, 5, 80, 90, 3, 70, 50, false, nullptr, nullptr);
  EXPECT_LE(MaxChannelDifference(*tiny, expected), 1);
  EXPECT_NE(Pixel(*tiny, 0, 0), Pixel(*Random(3, 2, 5), 0, 0));
}

namespace {

// Sharpening from direct sums over the clipped neighbourhood without its own row and column.
std::unique_ptr<TKVBitmap> SharpenOracle(TKVBitmap& src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t amount, int32_t size) {
  const int32_t w = src.GetWidth(), h = src.GetHeight(), half = size / 2;
  auto outOwned = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  TKVBitmap& out = *outOwned;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TRGB p = Pixel(src, x, y);
      if (x < x1 || x >= x2 || y < y1 || y >= y2) {
        Pixel(out, x, y) = p;
        continue;
      }
      int64_t sums[3] = {}, count = 0;
      for (int32_t ny = std::max(0, y - half); ny <= std::min(h - 1, y + half); ++ny)
        for (int32_t nx = std::max(0, x - half); nx <= std::min(w - 1, x + half); ++nx) {
          // Size 3 thus leaves the four diagonal neighbours, fewer at a border, and size 1 leaves
          // none. Sizes 2 and 3 share half = 1 and give the same picture.
          if (nx == x || ny == y) continue;
          const TRGB q = Pixel(src, nx, ny);
          sums[0] += q.b, sums[1] += q.g, sums[2] += q.r, ++count;
        }
      const uint8_t v[3] = {p.b, p.g, p.r};
      uint8_t o[3];
      for (int c = 0; c < 3; ++c) {
        // The mean is cut to a whole number and is 0 without neighbours. For v = 100 and mean 90,
        // amount 10 gives 110 and amount -7 gives 93.
        const int64_t mean = count ? sums[c] / count : 0;
        o[c] = Clamp((v[c] - mean) * (amount / 10.0) + v[c]);
      }
      Pixel(out, x, y) = TRGB{o[0], o[1], o[2]};
    }
  return outOwned;
}

}  // namespace

TEST(Sharpen, BoxSumsEqualDirectSumsAtEveryBorder) {
  for (int32_t size : {1, 2, 3, 4, 5, 6, 7, 8, 9, 64})
    for (int32_t amount : {10, -7}) {
      auto image = Random(23, 17, uint32_t(size * 3 + amount));
      auto wholeOwned = SharpenOracle(*image, 0, 0, 23, 17, amount, size);
      TKVBitmap& whole = *wholeOwned;
      // Both oracles read image before the first _Sharpen call changes it; copy is rebuilt from
      // the same seed for the part rectangle.
      auto partOwned = SharpenOracle(*image, 3, 2, 20, 9, amount, size);
      TKVBitmap& part = *partOwned;
      auto copy = Random(23, 17, uint32_t(size * 3 + amount));
      _Sharpen(image.get(), 0, 0, 23, 17, amount, size, nullptr, nullptr);
      _Sharpen(copy.get(), 3, 2, 20, 9, amount, size, nullptr, nullptr);
      ASSERT_EQ(PixelsOf(*image), PixelsOf(whole)) << size << " " << amount;
      ASSERT_EQ(PixelsOf(*copy), PixelsOf(part)) << size << " " << amount;
    }
  // Size 1: every byte times 1 + amount / 10.
  auto grey = Uniform(4, 3, TRGB{10, 100, 200});
  _Sharpen(grey.get(), 0, 0, 4, 3, 5, 1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*grey, 1, 1), (TRGB{15, 150, 255}));
}

TEST(NeighbourhoodFilters, ComponentMethodsRunInTheFrame) {
  TLoggedProc logged;
  logged.proc.SetUndoLimit(5);
  auto image = Random(12, 10, 4);
  auto expected = Random(12, 10, 4);
  logged.proc.SetAttachedKVBitmap(image.get());
  logged.proc.Sharpen(10, 3);
  _Sharpen(expected.get(), 0, 0, 12, 10, 10, 3, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*image, *expected));
  logged.proc.MedianFilter(3, 3, 50, 0, 0, 0, mfMedianFilter);
  logged.proc.WallisFilter(5, 5, 50, 50, 1, 50, 50, true);
  EXPECT_EQ(logged.Finishes(), 3);
  // Index 0 is the newest entry, so the captions come back in reverse call order.
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "WallisFilter");
  EXPECT_EQ(logged.proc.GetUndoCaptions(1), "MedianFilter");
  EXPECT_EQ(logged.proc.GetUndoCaptions(2), "Sharpen");
}
