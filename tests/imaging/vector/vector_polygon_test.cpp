// Polygon tools: tracing a region, staircase removal, point reduction and bitmap objects cut
// from the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imaging/core/bitmap.h"
#include "imaging/processing/magic_wand.h"
#include "tests/imaging/vector/vector_test_support.h"

namespace {

// A vector view showing a w x h image at 100 %, its top-left pixel at client (0, 0); paint(x, y)
// gives each pixel's colour. Selections are given in bitmap pixels.
class TImageVect : public TKelvoraVect {
public:
  // The pixels are written straight into the view's image, so Update comes after them and after
  // the bounds and centring are set. Turning centring off keeps an image smaller than the 200 x
  // 200 bounds at the corner.
  template <typename F>
  TImageVect(int32_t w, int32_t h, F&& paint) {
    TKVBitmap* image = GetKVBitmap();
    image->Allocate(w, h, kv24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image->SetPixels_kv24RGB(x, y, paint(x, y));
    SetBounds(0, 0, 200, 200);
    SetCenter(false);
    Update();
    SelectionBase = kvsbBitmap;
  }
};

// The colours differ by at least 200 in each channel, so ink and paper meet at a hard edge when a
// region is traced.
const TRGB kInk{10, 20, 30}, kPaper{250, 240, 230};

std::vector<TPoint> Points(TKelvoraVect& view, int32_t h) {
  std::vector<TPoint> out;
  for (int32_t i = 0; i < view.GetObjPolylinePointsCount(h); ++i) out.push_back(view.GetObjPolylinePoints(h, i));
  return out;
}

int32_t AddPolyline(TKelvoraVect& view, const std::vector<TPoint>& points) {
  const int32_t h = view.AddNewObject();
  view.SetObjKind(h, kvkPOLYLINE);
  view.SetObjPolylinePoints(h, points);
  return h;
}

// Projects the point on the line and clamps u to 0..1, so a point beyond an end is measured to
// that end. For (5, 3) and the segment (0, 0)-(10, 0), u is 0.5 and the result 3. The ends must
// differ: the squared length is the divisor.
double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double u = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - u * dx, py - ay - u * dy);
}

}  // namespace

TEST(VectorPolygonSimplify, Cases) {
  struct Case {
    const char* name;
    std::vector<TPoint> points;
    int32_t limit;
    std::vector<TPoint> expected;
  };
  // The limit is a target, not a reason to skip work: five points under a limit of 10 still lose
  // the two that lie on straight runs. End points stay, so limits below 2 leave two points, or the
  // one there was.
  const Case cases[] = {
      {"collinear", {{0, 0}, {1, 0}, {2, 0}, {10, 0}}, 2, {{0, 0}, {10, 0}}},
      {"one pass at a high limit", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 11}}, 10, {{0, 0}, {10, 0}, {10, 11}}},
      // (10, 1) goes at t = 1.0, (20, 0), 3.29 from the chord, at t = 3.3.
      {"tolerance steps", {{0, 0}, {10, 1}, {20, 0}, {30, 5}, {40, 0}}, 3, {{0, 0}, {30, 5}, {40, 0}}},
      {"limit 1 stops at 2", {{0, 0}, {5, 3}, {10, 0}}, 1, {{0, 0}, {10, 0}}},
      {"limit -5 on one point", {{7, 8}}, -5, {{7, 8}}},
      // Far apart: the tolerance has to grow past 10^6 pixels.
      {"large coordinates", {{0, 0}, {1000000, 2000000}, {2000000, 0}}, 2, {{0, 0}, {2000000, 0}}},
  };
  for (const Case& c : cases) {
    TKelvoraVect view;
    const int32_t h = AddPolyline(view, c.points);
    view.SimplifyPolygon(h, c.limit);
    EXPECT_EQ(Points(view, h), c.expected) << c.name;
  }
}

TEST(VectorPolygonSimplify, OtherKindsAreLeft) {
  TCountingVect view;
  TKVVObject box;
  box.Kind = kvkBOX;
  const int32_t h = view.AddVObject(box);
  // Adding the box may count as well, so the counters restart here. The two calls below then
  // account for both expected updates, although neither changes the object.
  view.ResetCounts();
  view.SimplifyPolygon(h, 2);
  EXPECT_FALSE(view.RemovePolygonJaggedEdges(h));
  EXPECT_EQ(view.GetObjKind(h), kvkBOX);
  EXPECT_EQ(view.updates, 2);
}

TEST(VectorPolygonSimplify, RandomPolylinesNeverGainPoints) {
  // A fixed seed gives the same polylines on each run, so a failure can be repeated.
  std::mt19937 random(20261213);
  for (int i = 0; i < 1000; ++i) {
    TKelvoraVect view;
    std::vector<TPoint> points(1 + random() % 40);
    const int32_t spread = int32_t(1 + random() % 200);
    // Coordinates run from 0 to spread - 1. A spread of 1 puts all the points on (0, 0), which
    // brings in duplicates and chords of zero length.
    for (TPoint& p : points) p = TPoint{int32_t(random() % spread), int32_t(random() % spread)};
    const int32_t h = AddPolyline(view, points);
    const int32_t before = view.GetObjPolylinePointsCount(h);
    // Gives -2 to 9, so limits that are negative, zero or larger than the polyline are tried too.
    const int32_t limit = int32_t(random() % 12) - 2;
    view.SimplifyPolygon(h, limit);
    const int32_t after = view.GetObjPolylinePointsCount(h);
    EXPECT_LE(after, std::max({limit, 2, 1}));
    EXPECT_LE(after, before);
    EXPECT_EQ(Points(view, h).front(), points.front());
    // A second polyline from the same raw points keeps the staircase check independent of what
    // SimplifyPolygon left in the first.
    const int32_t h2 = AddPolyline(view, points);
    view.RemovePolygonJaggedEdges(h2);
    EXPECT_LE(view.GetObjPolylinePointsCount(h2), before);
  }
}

TEST(VectorPolygonEdge, TracedRegionIsClosedAndMeasuresLikeItsOutline) {
  // A ring-free blob: a disc of radius 9 at (20, 15) in a 40 x 30 image.
  TImageVect view(40, 30, [](int32_t x, int32_t y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15) <= 81 ? kInk : kPaper; });
  // The reference outline is traced with the same seed and settings as the object. It starts where
  // the polyline does, but the sums below must close it themselves.
  const std::vector<TPoint> outline = _MakeMagicWandPoints(view.GetKVBitmap(), 20, 15, false, 0);
  ASSERT_GT(outline.size(), 8u);
  const int32_t h = view.CreatePolygonFromEdge(20, 15, false, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(view.GetObjKind(h), kvkPOLYLINE);
  const std::vector<TPoint> points = Points(view, h);
  EXPECT_EQ(points.front(), points.back());
  EXPECT_EQ(points.front(), outline.front());

  // Shoelace sums: a becomes twice the signed area, so the centroid divides by 3a and the tracing
  // direction cancels out. For the square (0, 0), (2, 0), (2, 2), (0, 2), a is 8, the area 4, cx
  // 24 and the centre 24 / 24 = 1.
  double a = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    const TPoint u = outline[i], v = outline[(i + 1) % outline.size()];
    const double cross = double(u.x) * v.y - double(v.x) * u.y;
    a += cross;
    cx += (u.x + v.x) * cross;
    cy += (u.y + v.y) * cross;
  }
  EXPECT_DOUBLE_EQ(view.GetPolylineArea(h), std::abs(a) / 2);
  EXPECT_EQ(view.GetPolylineCentroid(h), (TPoint{int32_t(cx / (3 * a)), int32_t(cy / (3 * a))}));
}

TEST(VectorPolygonEdge, OutsideTheImageAddsNothing) {
  TImageVect view(40, 30, [](int32_t, int32_t) { return kInk; });
  // One column left of the image, one past its last column 39 and one past its last row 29.
  for (TPoint p : {TPoint{-1, 5}, TPoint{40, 5}, TPoint{5, 30}}) {
    EXPECT_EQ(view.CreatePolygonFromEdge(p.x, p.y, false, 0), -1);
    EXPECT_EQ(view.GetObjectsCount(), 0);
  }
}

TEST(VectorPolygonJagged, StaircaseBecomesItsLine) {
  // Below y = x / 3: pixel (x, y) is ink when x <= 3y; the right, bottom and left borders close it.
  constexpr int32_t W = 60, H = 40;
  TImageVect view(W, H, [](int32_t x, int32_t y) { return x <= 3 * y ? kInk : kPaper; });
  const int32_t h = view.CreatePolygonFromEdge(5, 30, false, 0);
  ASSERT_GE(h, 0);
  const int32_t before = view.GetObjPolylinePointsCount(h);
  // The outline needs enough steps for the quarter bound below to mean something.
  ASSERT_GT(before, 30);
  ASSERT_TRUE(view.RemovePolygonJaggedEdges(h));
  const std::vector<TPoint> after = Points(view, h);
  std::string listed;
  for (TPoint p : after) listed += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  EXPECT_LT(int32_t(after.size()), before / 4) << listed;
  EXPECT_GT(after.size(), 2u);
  // Each point left must lie within a pixel of the slope or of the right, bottom or left side. The
  // sides stand at W and H, the outer edges of the last pixels, not at W - 1 and H - 1.
  for (TPoint p : after) {
    const double d = std::min({DistanceToSegment(p.x, p.y, 0, 0, W, W / 3.0), DistanceToSegment(p.x, p.y, W, 20, W, H),
                               DistanceToSegment(p.x, p.y, W, H, 0, H), DistanceToSegment(p.x, p.y, 0, H, 0, 0)});
    EXPECT_LE(d, 1.0) << p.x << "," << p.y;
  }
}

TEST(VectorPolygonJagged, RectangleKeepsItsCorners) {
  TImageVect view(60, 60, [](int32_t x, int32_t y) { return x >= 10 && x < 30 && y >= 20 && y < 40 ? kInk : kPaper; });
  const int32_t h = view.CreatePolygonFromEdge(15, 25, false, 0);
  ASSERT_GE(h, 0);
  view.RemovePolygonJaggedEdges(h);
  const std::vector<TPoint> after = Points(view, h);
  // Four corners, with room for a fifth point that repeats the first to close the outline.
  EXPECT_LE(after.size(), 5u);
  EXPECT_GE(after.size(), 4u);
  for (TPoint p : after) {
    double nearest = 1e9;
    for (TPoint corner : {TPoint{10, 20}, TPoint{30, 20}, TPoint{30, 40}, TPoint{10, 40}})
      nearest = std::min(nearest, std::hypot(p.x - corner.x, p.y - corner.y));
    EXPECT_LE(nearest, 1.0) << p.x << "," << p.y;
  }
}

TEST(VectorPolygonImage, FeatherRampsFromTheBorder) {
  struct Case {
    int32_t width;
    std::vector<int32_t> row;  // alpha along the middle row from the left border
  };
  // Alpha climbs by a whole step a pixel from the border: 64 for width 4, where the fourth pixel's
  // 256 is capped at 255, and 2 for width 128. Widths of 255 and more still climb by 1, and width
  // 0 leaves the picture opaque.
  const Case cases[] = {
      {0, {255, 255, 255, 255, 255}},
      {4, {64, 128, 192, 255, 255}},
      {300, {1, 2, 3, 4, 5}},
      {256, {1, 2, 3, 4, 5}},
      {255, {1, 2, 3, 4, 5}},
      {128, {2, 4, 6, 8, 10}},
  };
  for (const Case& c : cases) {
    // Each pixel's colour holds its own position, so the picture's first pixel shows below where
    // the cut was taken from.
    TImageVect view(40, 30, [](int32_t x, int32_t y) { return TRGB{uint8_t(x), uint8_t(y), 0}; });
    view.Select(5, 5, 34, 24);
    const int32_t h = view.CreateImageFromSelectedArea(c.width, false);
    ASSERT_GE(h, 0);
    EXPECT_EQ(view.GetObjKind(h), kvkBITMAP);
    EXPECT_EQ(view.GetObjRect(h), (TRect{view.GetSelX1(), view.GetSelY1(), view.GetSelX2(), view.GetSelY2()}));
    TKVBitmap* picture = view.GetObjBitmap(h);
    // The middle row is far enough from the top and bottom for the side borders alone to set the
    // first and last five alphas.
    const int32_t mid = picture->GetHeight() / 2;
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(picture->GetAlpha(x, mid), c.row[size_t(x)]) << c.width << " at " << x;
      EXPECT_EQ(picture->GetAlpha(picture->GetWidth() - 1 - x, mid), c.row[size_t(x)]) << c.width << " at -" << x;
    }
    EXPECT_EQ(picture->GetAlpha(mid, 0), c.row[0]);
    EXPECT_EQ(picture->GetPixels_kv24RGB(0, 0), (TRGB{uint8_t(view.GetSelX1()), uint8_t(view.GetSelY1()), 0}));
  }
}

TEST(VectorPolygonImage, OutsideThePolygonIsTransparent) {
  TImageVect view(40, 30, [](int32_t, int32_t) { return kInk; });
  for (TPoint p : {TPoint{0, 0}, TPoint{20, 0}, TPoint{0, 20}}) view.AddSelPoint(p.x, p.y);
  view.EndSelect();
  const int32_t h = view.CreateImageFromSelectedArea(0, false);
  ASSERT_GE(h, 0);
  TKVBitmap* picture = view.GetObjBitmap(h);
  TKVMask& mask = *view.GetSelectionMask();
  int inside = 0, outside = 0;
  for (int32_t y = 0; y < picture->GetHeight(); ++y)
    for (int32_t x = 0; x < picture->GetWidth(); ++x) {
      // The mask is asked in image coordinates while the picture starts at the selection's corner,
      // hence the offset.
      const bool selected = mask.IsPointInside(x + view.GetSelX1(), y + view.GetSelY1());
      EXPECT_EQ(picture->GetAlpha(x, y), selected ? 255 : 0);
      ++(selected ? inside : outside);
    }
  // Both counts must be large, or the loop could pass without testing one of the two cases.
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 100);
}

TEST(VectorPolygonImage, SmoothingAveragesInPlace) {
  TImageVect view(10, 10, [](int32_t, int32_t) { return kInk; });
  view.Select(2, 2, 5, 5);
  const int32_t h = view.CreateImageFromSelectedArea(0, true);
  ASSERT_GE(h, 0);
  TKVBitmap* picture = view.GetObjBitmap(h);
  // The selection from 2 to 5 is three pixels wide: its right and bottom edges are exclusive.
  ASSERT_EQ(picture->GetWidth(), 3);
  ASSERT_EQ(picture->GetHeight(), 3);
  // Each alpha becomes the truncated quarter of its left, right, upper and lower neighbours, with
  // 0 beyond the picture. Going row by row in place, later pixels read values already smoothed:
  // (0, 0) is 510 / 4 = 127, (1, 0) is (127 + 255 + 255) / 4 = 159, and (2, 2) is (141 + 141) / 4
  // = 70. A separate source copy would change these numbers.
  const int expected[3][3] = {{127, 159, 103}, {159, 207, 141}, {103, 141, 70}};
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(picture->GetAlpha(x, y), expected[y][x]) << x << "," << y;
}

TEST(VectorPolygonImage, NoSelectionNoObject) {
  TImageVect view(10, 10, [](int32_t, int32_t) { return kInk; });
  // Feathering and smoothing are both asked for, yet without a selection the call returns -1 and
  // leaves no empty object behind.
  EXPECT_EQ(view.CreateImageFromSelectedArea(4, true), -1);
  EXPECT_EQ(view.GetObjectsCount(), 0);
}
