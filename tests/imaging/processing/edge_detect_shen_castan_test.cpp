// Shen-Castan edge detection of whole images.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "imaging/processing/edge_detect_shen_castan.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Runs the edge detector over whole bitmaps and checks its 1-bit result, where a set bit is white
// and a clear bit is an edge pixel. Edges supplies a fresh destination and default settings, so a
// test spells out just the arguments it varies, and the counting helpers turn the result into
// numbers to compare. Drawn images pin where edges lie, a noise image ranks settings against one
// another, and the final test goes through the component for its progress events and undo.
std::unique_ptr<TKVBitmap> Edges(TKVBitmap& source, double ratio = 0.9, double smoothing = 0.9, int32_t window = 7,
                                 int32_t thinning = 0, bool hysteresis = true) {
  auto dest = std::make_unique<TKVBitmap>();
  TProgressRec progress;
  _KVEdgeDetect_ShenCastan(&source, dest.get(), ratio, smoothing, window, thinning, hysteresis, progress);
  return dest;
}

int64_t BlackCount(TKVBitmap& bw) {
  int64_t n = 0;
  for (int32_t y = 0; y < bw.GetHeight(); ++y)
    for (int32_t x = 0; x < bw.GetWidth(); ++x) n += !BitAt(bw, x, y);
  return n;
}

// Integer division sets the bounds: 48 x 40 puts the light block on columns 12 to 35 and rows 10
// to 29, so 24 x 20 pixels. At 1 x 1 both bounds are 0 and the image stays uniform.
std::unique_ptr<TKVBitmap> Rectangle(int32_t w, int32_t h) {
  auto image = Uniform(w, h, Grey(30));
  for (int32_t y = h / 4; y < 3 * h / 4; ++y)
    for (int32_t x = w / 4; x < 3 * w / 4; ++x) Pixel(*image, x, y) = Grey(220);
  return image;
}

// The black pixels' 8-connected components.
int32_t Components(TKVBitmap& bw) {
  const int32_t w = bw.GetWidth(), h = bw.GetHeight();
  // 0 means not yet visited, which is why count is raised before the first label is written.
  std::vector<int32_t> label(size_t(w) * size_t(h), 0);
  int32_t count = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (BitAt(bw, x, y) || label[size_t(y * w + x)]) continue;
      ++count;
      std::vector<std::pair<int32_t, int32_t>> todo{{x, y}};
      // Labelling when a pixel is pushed, not when it is popped, keeps it from entering the list
      // twice through different neighbours.
      label[size_t(y * w + x)] = count;
      while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = cx + dx, ny = cy + dy;
            // The range tests must come first, as they guard both the bitmap read and the label
            // index. The centre pixel needs no test of its own because it already carries a label.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || BitAt(bw, nx, ny) || label[size_t(ny * w + nx)]) continue;
            label[size_t(ny * w + nx)] = count;
            todo.push_back({nx, ny});
          }
      }
    }
  return count;
}

}  // namespace

TEST(ShenCastan, UniformImagesAreWhiteAndAStepGivesOneLine) {
  auto uniform = Uniform(23, 17, Grey(120));
  auto whiteOwned = Edges(*uniform);
  TKVBitmap& white = *whiteOwned;
  ASSERT_EQ(white.GetPixelFormat(), kv1g);
  EXPECT_EQ(white.GetWidth(), 23);
  EXPECT_EQ(white.GetHeight(), 17);
  EXPECT_EQ(BlackCount(white), 0);

  auto step = Uniform(40, 30, Grey(20));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 20; x < 40; ++x) Pixel(*step, x, y) = Grey(230);
  auto edgesOwned = Edges(*step);
  TKVBitmap& edges = *edgesOwned;
  std::set<int32_t> columns;
  for (int32_t y = 0; y < 30; ++y) {
    EXPECT_TRUE(BitAt(edges, 0, y));
    int32_t black = 0;
    for (int32_t x = 0; x < 40; ++x)
      if (!BitAt(edges, x, y)) ++black, columns.insert(x);
    // Even with the step crossing the full height, the bottom row is expected to stay white, so
    // row 29 counts 0.
    EXPECT_EQ(black, y == 29 ? 0 : 1) << "row " << y;
  }
  for (int32_t x = 0; x < 40; ++x) EXPECT_TRUE(BitAt(edges, x, 29));
  // Stops the test here on an empty set, since dereferencing begin or rbegin below would then be
  // undefined.
  ASSERT_FALSE(columns.empty());
  EXPECT_GE(*columns.begin(), 19);
  EXPECT_LE(*columns.rbegin(), 21);
}

TEST(ShenCastan, ARectangleGivesOneClosedOutline) {
  auto image = Rectangle(48, 40);
  auto edgesOwned = Edges(*image);
  TKVBitmap& edges = *edgesOwned;
  // One component rules out gaps that split the outline, but an open line would pass too; the
  // neighbour count below catches loose ends.
  EXPECT_EQ(Components(edges), 1);
  // Closed: every black pixel has at least two black 8-neighbours.
  for (int32_t y = 1; y < 39; ++y)
    for (int32_t x = 1; x < 47; ++x) {
      if (BitAt(edges, x, y)) continue;
      int32_t n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) n += (dx || dy) && !BitAt(edges, x + dx, y + dy);
      ASSERT_GE(n, 2) << x << "," << y;
    }
  // The outline surrounds the rectangle: black on its rows and columns near the sides.
  EXPECT_GE(BlackCount(edges), 2 * (24 + 20));
}

TEST(ShenCastan, ThinningAndHysteresis) {
  auto noisy = LoadPnm("filters/rand64.ppm");
  auto plainOwned = Edges(*noisy, 0.9, 0.9, 7, 0, true);
  TKVBitmap& plain = *plainOwned;
  auto thinnedOwned = Edges(*noisy, 0.9, 0.9, 7, 2, true);
  TKVBitmap& thinned = *thinnedOwned;
  // A ratio that leaves a real threshold: hysteresis then keeps more.
  auto weakOwned = Edges(*noisy, 0.02, 0.9, 7, 0, true);
  TKVBitmap& weak = *weakOwned;
  auto strictOwned = Edges(*noisy, 0.02, 0.9, 7, 0, false);
  TKVBitmap& strict = *strictOwned;
  EXPECT_LT(BlackCount(thinned), BlackCount(plain));
  EXPECT_GT(BlackCount(thinned), 0);
  // These two runs differ in the hysteresis flag alone, so the extra pixels in weak come from it.
  EXPECT_LT(BlackCount(strict), BlackCount(weak));
  EXPECT_LT(BlackCount(weak), BlackCount(plain));
  EXPECT_GT(BlackCount(strict), 0);
}

TEST(ShenCastan, DegenerateSizesAndArgumentsStayInBounds) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{2, 9}}) {
    auto image = Rectangle(w, h);
    auto edgesOwned = Edges(*image);
    TKVBitmap& edges = *edgesOwned;
    EXPECT_EQ(edges.GetWidth(), w);
    for (int32_t y = 0; y < h; ++y) EXPECT_TRUE(BitAt(edges, 0, y));
    for (int32_t x = 0; x < w; ++x) EXPECT_TRUE(BitAt(edges, x, h - 1));
  }
  auto small = Rectangle(8, 8);
  // The results are dropped: these calls pass by returning, whatever the image looks like.
  Edges(*small, 0.99);
  Edges(*small, 1e9);
  Edges(*small, std::numeric_limits<double>::quiet_NaN());
  auto wide = Rectangle(30, 20);
  // The window of 101 is larger than both sides of the 30 x 20 image.
  Edges(*wide, 0.9, 0.9, 101);
  // Smoothing outside (-1, 1) leaves the destination as it was.
  for (double b : {-1.0, 1.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    // Format and size both differ from what a successful run would produce (kv1g, 30 x 20), so a
    // destination that was touched shows up.
    TKVBitmap dest(5, 4, kv8g);
    dest.Fill(3);
    TProgressRec progress;
    _KVEdgeDetect_ShenCastan(wide.get(), &dest, 0.9, b, 7, 0, true, progress);
    EXPECT_EQ(dest.GetPixelFormat(), kv8g) << b;
    EXPECT_EQ(dest.GetWidth(), 5) << b;
  }
}

TEST(ShenCastan, ALongSpiralTracesWithoutTheCallStack) {
  // A square spiral of a dark line on white, about 10^6 positions of one edge.
  const int32_t size = 3000;
  TKVBitmap image(size, size, kv24RGB);
  image.Fill(255);
  int32_t x1 = 4, y1 = 4, x2 = size - 5, y2 = size - 5;
  auto dark = [&](int32_t x, int32_t y) { Pixel(image, x, y) = Grey(0); };
  while (x1 < x2 && y1 < y2) {
    for (int32_t x = x1; x <= x2; ++x) dark(x, y1);
    for (int32_t y = y1; y <= y2; ++y) dark(x2, y);
    for (int32_t x = x1; x <= x2; ++x) dark(x, y2);
    // Starting 6 rows down leaves the ring open at its top left corner. The side begins on the row
    // where the connector drawn after the shrink leaves for the next ring, so the rings form one
    // line.
    for (int32_t y = y1 + 6; y <= y2; ++y) dark(x1, y);
    x1 += 6, y1 += 6, x2 -= 6, y2 -= 6;
    for (int32_t x = x1 - 6; x <= x1; ++x) dark(x, y1);
  }
  auto edgesOwned = Edges(image);
  TKVBitmap& edges = *edgesOwned;
  // The loop draws 250 rings with sides from 2991 down to 3 pixels, roughly 1.5 million dark
  // pixels, so a million edge pixels is a cautious floor.
  EXPECT_GT(BlackCount(edges), 1000000);
}

TEST(ShenCastan, ComponentRecordsFirstAndReportsSixStages) {
  auto image = Rectangle(20, 16);
  TKVBitmap wide(20, 16, kv48RGB);
  for (int32_t y = 0; y < 16; ++y) {
    auto* row = reinterpret_cast<TRGB48*>(wide.GetScanLine(y));
    // The largest values, 19 x 3001 + 7 = 57026 and 15 x 4099 + 1 = 61486, still fit 16 bits, so
    // nothing is narrowed.
    for (int32_t x = 0; x < 20; ++x) row[x] = TRGB48{uint16_t(x * 3001 + 7), uint16_t(y * 4099 + 1), uint16_t(x * y + 5)};
  }
  const std::vector<uint8_t> original = PixelsOf(wide);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(&wide);
  logged.proc.EdgeDetect_ShenCastan(0.9, 0.9, 7, 0, true);
  EXPECT_EQ(wide.GetPixelFormat(), kv1g);
  // Stage k of six reports 100k / 6 cut to a whole number, such as 16 for the first; a further 100
  // precedes finish.
  EXPECT_EQ(logged.events, (std::vector<std::string>{"progress 16", "progress 33", "progress 50", "progress 66",
                                                     "progress 83", "progress 100", "progress 100", "finish"}));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "EdgeDetect");
  logged.proc.Undo();
  // Undo has to bring back the pixel format as well as the pixels, because detection replaced the
  // 48-bit image with a 1-bit one.
  EXPECT_EQ(wide.GetPixelFormat(), kv48RGB);
  EXPECT_EQ(PixelsOf(wide), original);
}
