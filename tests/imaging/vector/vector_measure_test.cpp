// Selection and polyline measures, diagonal lengths and rotation of objects.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/processing/image_compare.h"
#include "imaging/processing/kelvora_proc.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// A vector view over a w x h image whose selection points are bitmap pixels; the mouse handlers
// are reachable for drawing a polygon.
class TMeasureVect : public TKelvoraVect {
public:
  // The image sits uncentred in the top left corner, so mouse coordinates in the 200 x 200 view
  // equal bitmap pixels.
  explicit TMeasureVect(int32_t w = 100, int32_t h = 100) {
    GetKVBitmap()->Allocate(w, h, kv24RGB);
    SetBounds(0, 0, 200, 200);
    SetCenter(false);
    Update();
    SelectionBase = kvsbBitmap;
  }
  using TKelvoraVect::MouseDown;
  using TKelvoraVect::MouseMove;
  using TKelvoraVect::MouseUp;
  // Appends to the current selection without clearing it or starting a new polygon. Call
  // AddSelBreak between two calls to keep their points apart.
  void Polygon(std::initializer_list<TPoint> points) {
    for (TPoint p : points) AddSelPoint(p.x, p.y);
  }
};

// Setting the points also sets the object's rectangle to their box, which the stretching and
// rotation tests start from.
int32_t AddPolyline(TKelvoraVect& view, const std::vector<TPoint>& points) {
  const int32_t h = view.AddNewObject();
  view.SetObjKind(h, kvkPOLYLINE);
  view.SetObjPolylinePoints(h, points);
  return h;
}

// The corners are written straight into the object, so a line may run from right to left or
// upwards. Returns the handle of the added object.
int32_t AddKind(TKelvoraVect& view, TKVVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TKVVObject o;
  o.Kind = kind;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  return view.AddVObject(o);
}

}  // namespace

TEST(VectorMeasureSelection, PolygonLengthAndArea) {
  struct Case {
    const char* name;
    std::vector<TPoint> points;  // x = kvPolygonSeparator starts the next polygon
    double length, area;
  };
  const TPoint sep{kvPolygonSeparator, kvPolygonSeparator};
  // The triangle winds the same way as the square, so the totals are 40 + 12 and 100 + 6. Two
  // points give 5 and not 10, as there is no closing edge back to the first.
  const Case cases[] = {
      {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 40, 100},
      // A square and a 3-4-5 triangle: perimeters and signed areas add.
      {"two polygons", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, sep, {20, 20}, {23, 20}, {23, 24}}, 52, 106},
      {"two points", {{0, 0}, {3, 4}}, 5, 0},
  };
  for (const Case& c : cases) {
    TMeasureVect view;
    for (TPoint p : c.points)
      if (p.x == kvPolygonSeparator)
        view.AddSelBreak();
      else
        view.AddSelPoint(p.x, p.y);
    EXPECT_DOUBLE_EQ(view.GetSelectionLen(), c.length) << c.name;
    // The case with two points checks its length alone.
    if (c.points.size() > 2) {
      EXPECT_DOUBLE_EQ(view.GetSelectionArea(), c.area) << c.name;
    }
  }
}

TEST(VectorMeasureSelection, WhileDrawnTheMouseReplacesTheClosingEdge) {
  TMeasureVect view;
  const auto form = ShowWithClient(view, 200, 200, clGray);
  // Set again after the view is placed in the form, so that the clicks below still land on the
  // bitmap pixels of the same numbers.
  view.SetCenter(false);
  view.Update();
  TKVMouseInteract polygon;
  polygon.Include(miSelectPolygon);
  view.SetMouseInteract(polygon);
  for (TPoint p : {TPoint{0, 0}, TPoint{10, 0}, TPoint{10, 10}, TPoint{0, 10}}) {
    // Pressing and releasing on the same spot adds one corner, and the polygon stays open for the
    // next.
    view.MouseDown(mbLeft, {}, p.x, p.y);
    view.MouseUp(mbLeft, {}, p.x, p.y);
  }
  // The rule tested here holds while the polygon is still being drawn, so the rest makes no sense
  // if it was already closed.
  ASSERT_TRUE(view.GetDrawingPolygon());
  ASSERT_EQ(view.GetPolySelCount(), 4);
  EXPECT_EQ(view.GetPolySel(2), (TPoint{10, 10}));
  view.MouseMove({}, 0, 0);
  EXPECT_EQ(view.GetMouseCurrent(), (TPoint{0, 0}));
  // Three drawn edges give 30, and the edge from (0, 10) to the mouse at (0, 0) adds 10. A closed
  // square would also give 40, so this position alone proves little.
  EXPECT_DOUBLE_EQ(view.GetSelectionLen(), 40);
  view.MouseMove({}, 0, 40);
  // The last edge now runs from (0, 10) to (0, 40), giving 30 + 30. The way from the mouse back to
  // the first corner is not counted.
  EXPECT_DOUBLE_EQ(view.GetSelectionLen(), 60);
}

TEST(VectorMeasureSelection, UnitsScaleLengthsAndAreas) {
  TMeasureVect view;
  // 254 dots per inch are 100 pixels per centimetre. The perimeter of 40 pixels becomes 0.4, and
  // the area of 100 square pixels is divided by 100 twice to give 0.01.
  view.SetDPIX(254);
  view.SetDPIY(254);
  view.SetMUnit(kvuCENTIMETERS);
  view.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_NEAR(view.GetSelectionLen(), 0.4, 1e-12);
  EXPECT_NEAR(view.GetSelectionArea(), 0.01, 1e-14);
  const int32_t box = AddKind(view, kvkBOX, 0, 0, 2, 3);
  // The box covers 3 x 4 pixels, so its diagonal is 5 pixels or 0.05 cm.
  EXPECT_NEAR(view.GetObjDiagLen(box), 0.05, 1e-12);
}

TEST(VectorMeasureSelection, MaskAreaAndCentroidCountEveryNonZeroPixel) {
  for (int32_t depth : {1, 8}) {
    TMeasureVect view;
    view.SetMUnit(kvuCENTIMETERS);  // the centroid is in pixels whatever the unit
    view.SetObjRulerUnit(-1, kvuMILLIMETERS);
    TKVMask& mask = *view.GetSelectionMask();
    mask.AllocateBits(100, 100, depth);
    // In the mask of depth 8 the pixel gets the lowest non-zero value, which must count as fully
    // as 255.
    mask.SetPixel(4, 7, depth == 8 ? 1 : 255);
    // The centroid is the mean position plus 1, so the single pixel (4, 7) gives (5, 8).
    EXPECT_EQ(view.GetSelectionCentroid(), (TPoint{5, 8})) << depth;
    // Measuring must leave both the template's ruler unit and the view's unit as they were set.
    EXPECT_EQ(view.GetObjRulerUnit(-1), kvuMILLIMETERS);
    EXPECT_EQ(view.GetMUnit(), kvuCENTIMETERS);
    // Area does follow the unit, so pixels are needed for the plain count of 12 below.
    view.SetMUnit(kvuPIXELS);
    // Twelve pixels of a 4 x 3 block at (20, 30) with values 1 .. 255.
    mask.AllocateBits(100, 100, depth);
    // Fills columns 20 to 23 of rows 30 to 32 with rising values. A centroid weighted by value
    // would be drawn towards the last pixels.
    for (int32_t i = 0; i < 12; ++i) mask.SetPixel(20 + i % 4, 30 + i / 4, 1 + i * 23);
    EXPECT_DOUBLE_EQ(view.GetSelectionArea(), 12) << depth;
    // Mean (21.5, 31) plus 1, halves to even.
    EXPECT_EQ(view.GetSelectionCentroid(), (TPoint{22, 32})) << depth;
  }
}

// With no points there is neither a perimeter nor an area to average over; the results are zero
// and not an error.
TEST(VectorMeasureSelection, NothingSelectedMeasuresZero) {
  TMeasureVect view;
  EXPECT_EQ(view.GetSelectionLen(), 0);
  EXPECT_EQ(view.GetSelectionArea(), 0);
  EXPECT_EQ(view.GetSelectionCentroid(), (TPoint{0, 0}));
}

TEST(VectorMeasureSelection, CentroidOfTheFirstPolygonOnly) {
  TMeasureVect view;
  view.Polygon({{0, 0}, {10, 0}, {10, 10}});
  view.AddSelBreak();
  view.Polygon({{50, 50}, {90, 50}, {90, 90}});
  // The corner means are 20/3 and 10/3, truncated to (6, 3). The second polygon would pull the
  // result far to the right and down if it took part.
  EXPECT_EQ(view.GetSelectionCentroid(), (TPoint{6, 3}));
}

TEST(VectorMeasurePolyline, LengthAreaCentroidOverTheRectangle) {
  struct Case {
    TRect rect;
    double length, area;
    TPoint centroid;
  };
  // The polyline is open for its length, 10 + 10 without the diagonal back, but closed for its
  // area of 50. Stretched, the corners are (100, 0), (120, 0) and (120, 10), and the mean x of
  // 113.3 truncates to 113. Mirroring reverses the winding, yet the area stays positive.
  const Case cases[] = {
      {{0, 0, 10, 10}, 20, 50, {6, 3}},
      // Stretched twice wider and moved: the mapped points count, unrounded.
      {{100, 0, 120, 10}, 30, 100, {113, 3}},
      // Mirrored by its rectangle: (10, 0), (0, 0), (0, 10).
      {{10, 0, 0, 10}, 20, 50, {3, 3}},
  };
  for (const Case& c : cases) {
    TKelvoraVect view;
    const int32_t h = AddPolyline(view, {{0, 0}, {10, 0}, {10, 10}});
    // Changes the rectangle and leaves the stored points alone; the measures map the points from
    // their box into this rectangle.
    view.SetObjRect(h, c.rect);
    EXPECT_DOUBLE_EQ(view.GetPolylineLen(h), c.length);
    EXPECT_DOUBLE_EQ(view.GetPolylineArea(h), c.area);
    EXPECT_EQ(view.GetPolylineCentroid(h), c.centroid);
  }
}

TEST(VectorMeasurePolyline, OtherKindsMeasureZero) {
  TKelvoraVect view;
  // The box has a size of its own, so a zero shows that the kind decides and not the rectangle.
  const int32_t box = AddKind(view, kvkBOX, 0, 0, 10, 10);
  EXPECT_EQ(view.GetPolylineLen(box), 0);
  EXPECT_EQ(view.GetPolylineArea(box), 0);
  EXPECT_EQ(view.GetPolylineCentroid(box), (TPoint{0, 0}));
}

TEST(VectorMeasurePolyline, DiagonalCountsBothEndPixelsInEitherDirection) {
  TKelvoraVect view;
  // Corners 0,0 and 2,3 span 3 x 4 pixels, hence 5.
  EXPECT_DOUBLE_EQ(view.GetObjDiagLen(AddKind(view, kvkBOX, 0, 0, 2, 3)), 5);
  const double right = view.GetObjDiagLen(AddKind(view, kvkLINE, 0, 0, 10, 0));
  EXPECT_DOUBLE_EQ(right, std::hypot(11, 1));
  // The distance has to be made positive before the 1 is added: -10 + 1 would give a side of 9
  // instead of 11.
  EXPECT_DOUBLE_EQ(view.GetObjDiagLen(AddKind(view, kvkLINE, 10, 0, 0, 0)), right);
  EXPECT_DOUBLE_EQ(view.GetObjDiagLen(AddKind(view, kvkLINE, 0, 10, 0, 0)), right);
}

TEST(VectorMeasurePolyline, RecalcPolylineBoxFollowsTheMappedPoints) {
  TKelvoraVect view;
  const int32_t h = AddPolyline(view, {{0, 0}, {10, 0}, {10, 10}});
  TKVVObject& o = *view.GetObj(h);
  // The points' box is 10 wide and the rectangle now 20, so a stored x maps to 100 + 2 * x.
  o.x1 = 100, o.x2 = 120;
  o.PolylinePoints[0] = TPoint{2, 4};  // the box no longer holds the points
  view.RecalcPolylineBox(o);
  // The new rectangle comes from mapping through the old box: the smallest stored x of 2 gives 100
  // + 2 * 2 = 104. Replacing the box first would lose that scale.
  EXPECT_EQ((TRect{o.x1, o.y1, o.x2, o.y2}), (TRect{104, 0, 120, 10}));
  EXPECT_EQ(o.PolylineBox, (TRect{2, 0, 10, 10}));
  // The untouched point (10, 0) must show at the same place as before, so box and rectangle have
  // to change together.
  EXPECT_EQ(view.GetObjPolylinePoints(h, 1), (TPoint{120, 0}));
}

// ---- rotation ----

TEST(VectorRotate, GeometryOfEachKind) {
  TMeasureVect view(100, 50);
  const int32_t box = AddKind(view, kvkBOX, 0, 0, 10, 20);
  view.RotateObject(box, 90, kvrObject);
  // The box turns about its centre (5, 10): its half sizes 5 and 10 change places, and the corners
  // come out sorted.
  EXPECT_EQ(view.GetObjRect(box), (TRect{-5, 5, 15, 15}));

  // A line is not normalised: its ends map as they are.
  const int32_t line = AddKind(view, kvkLINE, 10, 10, 20, 30);
  view.RotateObject(line, 180, kvrImage);
  // Half a turn about the image centre (50, 25) takes (x, y) to (100 - x, 50 - y).
  EXPECT_EQ(view.GetObjRect(line), (TRect{90, 40, 80, 20}));

  const int32_t angle = AddKind(view, kvkANGLE, 0, 0, 100, 100);
  // The three points are stored apart from the rectangle and must turn with it. A quarter turn
  // about (50, 50) takes (x, y) to (y, 100 - x).
  view.GetObj(angle)->AnglePoints[0] = {0, 100};
  view.GetObj(angle)->AnglePoints[1] = {0, 0};
  view.GetObj(angle)->AnglePoints[2] = {100, 0};
  view.RotateObject(angle, 90, kvrObject);  // about (50, 50)
  const TPoint* p = view.GetObj(angle)->AnglePoints;
  EXPECT_EQ(p[0], (TPoint{100, 100}));
  EXPECT_EQ(p[1], (TPoint{0, 100}));
  EXPECT_EQ(p[2], (TPoint{0, 0}));
  // Turning the points must not change the angle between them.
  EXPECT_DOUBLE_EQ(view.GetAngleValue(angle), 90);

  const int32_t poly = AddPolyline(view, {{0, 0}, {10, 0}, {10, 20}});
  view.RotateObject(poly, 90, kvrObject);  // about (5, 10)
  const TKVVObject& o = *view.GetObj(poly);
  // About (5, 10), (x, y) goes to (y - 5, 15 - x), so (10, 20) becomes (15, 5).
  EXPECT_EQ(o.PolylinePoints, (std::vector<TPoint>{{-5, 15}, {-5, 5}, {15, 5}}));
  // The box holds the turned corners unsorted, with top 15 below bottom 5. The rectangle must have
  // the same direction, or the mapped points would come out mirrored.
  EXPECT_EQ(o.PolylineBox, (TRect{-5, 15, 15, 5}));
  EXPECT_EQ(view.GetObjPolylinePoints(poly, 2), (TPoint{15, 5}));
}

TEST(VectorRotate, ImageCentreTakesOnlyQuarterTurns) {
  // Each call builds a new 100 x 50 view, so the turns do not add up.
  auto turned = [](double angle) {
    TMeasureVect view(100, 50);
    const int32_t line = AddKind(view, kvkLINE, 10, 10, 30, 20);
    view.RotateAllObjects(angle, kvrImage);
    return view.GetObjRect(line);
  };
  // The pivot depends on the direction, so that objects land inside the turned 50 x 100 image.
  // About (50, 50), (x, y) goes to (y, 100 - x); for 270 degrees about (25, 25) it goes to (50 -
  // y, x).
  EXPECT_EQ(turned(90), (TRect{10, 90, 20, 70}));  // about (50, 50)
  EXPECT_EQ(turned(270), (TRect{40, 10, 30, 30}));  // about (25, 25)
  EXPECT_EQ(turned(-90), turned(270));
  // Whole turns are removed and the fraction is cut off: 630.7 - 360 = 270.7 counts as 270.
  EXPECT_EQ(turned(630.7), turned(270));
  // Other angles leave the objects where they were. 89.9 is not rounded up to 90, and 360 amounts
  // to no turn.
  for (double a : {0.0, 45.0, 89.9, 360.0})
    EXPECT_EQ(turned(a), (TRect{10, 10, 30, 20})) << a;
}

TEST(VectorRotate, TextEscapementGainsTruncatedTenths) {
  TKelvoraVect view;
  const int32_t text = view.AddNewObject();
  view.SetObjKind(text, kvkTEXT);
  // Only differences from this value are checked, so the test does not depend on the template's
  // font.
  const int32_t before = view.GetObj(text)->LogFont->lfEscapement;
  view.RotateObject(text, 30, kvrObject);
  EXPECT_EQ(view.GetObj(text)->LogFont->lfEscapement, before + 300);
  view.RotateObject(text, 0.05, kvrObject);
  // 0.05 degrees is half a tenth, which truncates to nothing.
  EXPECT_EQ(view.GetObj(text)->LogFont->lfEscapement, before + 300);
  view.RotateObject(text, -12.34, kvrObject);
  // -123.4 tenths are cut towards zero to -123; rounding down would give -124.
  EXPECT_EQ(view.GetObj(text)->LogFont->lfEscapement, before + 300 - 123);
}

TEST(VectorRotate, SharedPictureTurnsOnceForAllAndApartForOne) {
  TKVBitmap picture;
  FillPicture(picture, 3, 2, 4, true);
  // A copy turned by the image processor serves as the expected picture, while the original stays
  // for the check after turning back.
  TKVBitmap once;
  once.Assign(static_cast<TKVBaseBitmap*>(&picture));
  TKelvoraProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedKVBitmap(&once);
  proc.Rotate(90, true, kvrFast, -1);
  ASSERT_EQ(once.GetWidth(), 2);

  TKelvoraVect view;
  const int32_t a = AddKind(view, kvkBITMAP, 0, 0, 2, 1);
  const int32_t b = AddKind(view, kvkBITMAP, 10, 0, 12, 1);
  view.SetObjBitmap(a, &picture);
  view.SetObjBitmap(b, &picture);
  // Storing the same picture twice must give one shared entry, or the test would not reach the
  // sharing rules.
  ASSERT_EQ(view.GetObj(a)->BitmapIdx, view.GetObj(b)->BitmapIdx);
  view.RotateAllObjects(90, kvrObject);
  ASSERT_EQ(view.GetObj(a)->BitmapIdx, view.GetObj(b)->BitmapIdx);
  EXPECT_EQ(view.GetBitmapRefCount(view.GetObj(a)->BitmapIdx), 2);
  // Turning the shared picture once per object would leave it turned by 180 degrees; it must match
  // a single quarter turn.
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(a), &once));

  // Only a turns here, so it needs a picture of its own first. The turn back restores the original
  // for a, while b keeps the turned one, and each entry ends with one user.
  view.RotateObject(a, -90, kvrObject);
  EXPECT_NE(view.GetObj(a)->BitmapIdx, view.GetObj(b)->BitmapIdx);
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(a), &picture));
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(b), &once));
  EXPECT_EQ(view.GetBitmapRefCount(view.GetObj(a)->BitmapIdx), 1);
  EXPECT_EQ(view.GetBitmapRefCount(view.GetObj(b)->BitmapIdx), 1);
}

TEST(VectorRotate, ThePictureSharedWithTheTemplateStaysForNewObjects) {
  TKelvoraVect view;
  TKVBitmap hand;
  // A copy taken before the rotation, so the template's picture is not later compared with itself.
  hand.Assign(static_cast<TKVBaseBitmap*>(view.GetObjBitmap(-1)));
  const int32_t h = view.AddNewObject();
  view.SetObjKind(h, kvkBITMAP);
  // Makes the object share the template's entry by index, without storing another picture.
  view.SetObjBitmapIdxNU(h, view.GetObj(-1)->BitmapIdx);
  view.RotateAllObjects(90, kvrObject);
  // RotateAllObjects leaves out the template. The object must therefore move to a turned picture
  // of its own, or objects added later would start with a turned one.
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(-1), &hand));
  EXPECT_FALSE(_BitmapCompareXEx(view.GetObjBitmap(h), &hand));
}
