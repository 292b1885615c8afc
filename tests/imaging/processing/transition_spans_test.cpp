// Shapes built as bands of spans against the regions they stand in for, on random parameters, and
// the frames the engine makes from them against frames drawn on the canvas.
#include <random>
#include <vector>

#include "imaging/processing/extra_transitions.h"
#include "imaging/processing/span_rows.h"
#include "platform/random.h"
#include "transition_fixture.h"

namespace {
// Bands below one another, spans inside the frame, sorted and apart: what QRegion::setRects needs.
::testing::AssertionResult WellFormed(const TSpanRows& s) {
  int32_t y = INT32_MIN;
  for (const TSpanRows::TBand& band : s.bands) {
    if (band.top < std::max(y, 0) || band.bottom <= band.top || band.bottom > s.height || band.count == 0 ||
        band.first + band.count > s.spans.size())
      return ::testing::AssertionFailure() << "band " << band.top << ".." << band.bottom;
    int32_t x = -1;
    for (uint32_t i = band.first; i < band.first + band.count; ++i) {
      const auto [x1, x2] = s.spans[i];
      if (x1 <= x || x2 <= x1 || x1 < 0 || x2 > s.width)
        return ::testing::AssertionFailure() << "span " << x1 << ".." << x2 << " on rows " << band.top;
      x = x2;
    }
    y = band.bottom;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePixels(const TSpanRows& s, const QRegion& region) {
  const QRegion expected = region.intersected(QRect(0, 0, s.width, s.height));
  const QRegion odd = s.ToRegion().xored(expected);
  if (odd.isEmpty()) return ::testing::AssertionSuccess();
  const QRect r = odd.boundingRect();
  return ::testing::AssertionFailure() << odd.rectCount() << " rectangles differ, first at " << r.x() << ","
                                       << r.y() << " " << r.width() << " x " << r.height();
}
}  // namespace

TEST(TransitionSpans, BarsCoverTheRegionsPixelsOnRandomParameters) {
  std::mt19937 gen(11);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int i = 0; i < 3000; ++i) {
    const int w = in(1, 120), h = in(1, 120);
    const int a = in(0, 2 * w + 12), b = in(0, 2 * h + 12), hKind = in(0, 6), vKind = in(0, 6), slack = in(0, 6);
    const TSpanRows s = BarsSpans(a, b, hKind, vKind, slack, w, h);
    ASSERT_TRUE(WellFormed(s));
    ASSERT_TRUE(SamePixels(s, BarsRegion(a, b, hKind, vKind, slack, w, h).Pixels))
        << w << " x " << h << " a " << a << " b " << b << " kinds " << hKind << "," << vKind << " slack " << slack;
  }
}

TEST(TransitionSpans, HorizontalShredsCoverTheRegionsPixelsWithTheSameDraws) {
  std::mt19937 gen(12);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int i = 0; i < 2000; ++i) {
    const int w = in(1, 150), h = in(1, 60), a = in(0, w + 8), kind = in(1, 5);
    SetRandSeed(uint32_t(i));
    const TSpanRows s = ShredSpans(a, kind, w, h);
    SetRandSeed(uint32_t(i));
    const TRegion r = ShredRegion(a, 0, kind, 0, w, h);
    ASSERT_TRUE(WellFormed(s));
    ASSERT_TRUE(SamePixels(s, r.Pixels)) << w << " x " << h << " a " << a << " kind " << kind;
  }
}

TEST(TransitionSpans, PolygonsCoverTheRegionsPixels) {
  std::mt19937 gen(13);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int i = 0; i < 2000; ++i) {
    const int w = in(1, 90), h = in(1, 90), mode = in(0, 1) ? WINDING : ALTERNATE;
    std::vector<TPoint> points(size_t(in(0, 12)));
    for (TPoint& p : points) p = {in(-30, w + 30), in(-30, h + 30)};
    const TSpanRows s = PolygonSpans(points, mode, w, h);
    ASSERT_TRUE(WellFormed(s));
    ASSERT_TRUE(SamePixels(s, CreatePolygonRgn(points, mode).Pixels)) << "polygon " << i << " in " << w << " x " << h;
  }
  for (const auto& [w, h] : {std::pair{1920, 1080}, {37, 23}, {30, 44}, {45, 10}})
    for (int percent = 1; percent <= 100; ++percent)
      for (bool clockwise : {true, false})
        ASSERT_TRUE(SamePixels(PieSpans(w, h, percent, clockwise), PieRegion(w, h, percent, clockwise).Pixels))
            << w << " x " << h << " at " << percent;
}

TEST(TransitionSpans, DifferenceAndUnionOfTwoSetsMatchTheRegions) {
  std::mt19937 gen(14);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  // Sets of a few shapes: bars share their lists over many bands, polygons have a list a row.
  auto shape = [&](int w, int h) {
    if (in(0, 1)) return BarsSpans(in(0, 2 * w), in(0, 2 * h), in(0, 5), in(0, 5), in(0, 3), w, h);
    std::vector<TPoint> points(size_t(in(3, 8)));
    for (TPoint& p : points) p = {in(-10, w + 10), in(-10, h + 10)};
    return PolygonSpans(points, WINDING, w, h);
  };
  for (int i = 0; i < 2000; ++i) {
    const int w = in(1, 80), h = in(1, 80);
    const TSpanRows old = shape(w, h), now = shape(w, h);
    const TSpanRows gone = SpanDifference(old, now), all = SpanUnion(old, now);
    ASSERT_TRUE(WellFormed(gone));
    ASSERT_TRUE(SamePixels(gone, old.ToRegion().subtracted(now.ToRegion()))) << "case " << i;
    ASSERT_TRUE(WellFormed(all));
    ASSERT_TRUE(SamePixels(all, old.ToRegion().united(now.ToRegion()))) << "case " << i;
  }
}

using TransitionSpansEngine = TransitionFixture;

TEST_F(TransitionSpansEngine, FramesOfSpanShapesInATargetMatchFramesDrawnOnTheCanvas) {
  // The bars, shreds and sweep held as spans, growing, shrinking and random (held together with
  // the shape before, or too ragged for that), between types held as regions, types that draw on
  // the canvas and a redrawing type; against the same frames drawn onto the engine's own frame
  // picture. 200 x 120 gives the bars more than a dozen spans a row.
  const std::vector<TSeededStep> steps = {
      {117, 0},   {117, 150}, {117, 400}, {117, 300}, {117, 700}, {91, 200},  {91, 230},
      {91, 100},  {91, 600},  {137, 100}, {137, 600}, {137, 300}, {81, 500},  {117, 550},
      {137, 700}, {29, 300},  {91, 500},  {117, 650}, {5, 400},   {137, 0},   {137, 450},
      {91, 900},  {1, 500},   {137, 800}, {117, 300}, {91, 400},  {117, 250}, {137, 150},
      {117, 800}, {117, 1000}, {91, 1000}, {137, 1000}};
  ExpectTargetFramesMatchTheCanvas(steps, 200, 120);
}
