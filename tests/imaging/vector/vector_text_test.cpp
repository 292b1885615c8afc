// Text objects: straight and curved drawing, curve shapes and character placement.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/vector/vector_test_support.h"

namespace {
// The tests count every pixel that is not pure white as ink. The fill happens before the location
// changes, so the white content has to survive that change.
std::unique_ptr<TKVBitmap> WhiteBitmap(int32_t w, int32_t h) {
  auto b = std::make_unique<TKVBitmap>();
  b->Allocate(w, h, kv24RGB);
  b->Fill(0xFFFFFF);
  b->SetLocation(kvTBitmap);
  return b;
}

// Only the glyphs leave ink, since pen style and brush are clear. The weight, italics and turn
// from TestFont are reset so that each test sets its own escapement, in tenths of a degree.
TKVVObject TextRecord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t height, int32_t escapement) {
  TKVVObject o;
  o.Kind = kvkTEXT;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  o.Text = "Hig";
  o.PenColor = clBlack;
  o.PenStyle = psClear;
  o.BrushStyle = bsClear;
  o.LogFont = TestFont("Arial", height);
  o.LogFont->lfEscapement = escapement;
  o.LogFont->lfWeight = 400;
  o.LogFont->lfItalic = 0;
  return o;
}

// A TColor keeps red in its lowest byte, then green, then blue. The size is taken from a, so b
// must be at least as large.
bool SamePixels(TKVBitmap& a, TBitmap& b) {
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    for (int32_t x = 0; x < a.GetWidth(); ++x) {
      const TRGB p = a.GetPixels_kv24RGB(x, y);
      const TColor q = b.Canvas().GetPixel(x, y);
      if (p.r != (q & 255) || p.g != ((q >> 8) & 255) || p.b != ((q >> 16) & 255)) return false;
    }
  return true;
}
}  // namespace

// Draws the same record once through the view and once by hand on a canvas, then compares every
// pixel, level and turned by 90 degrees.
TEST(VectorText, StraightTextIsCanvasTextAtItsOffsetsClipped) {
  for (int32_t escapement : {0, 900}) {
    SCOPED_TRACE(escapement);
    TKelvoraVect view;
    const TKVVObject record = TextRecord(10, 8, 50, 40, -14, escapement);
    view.AddVObject(record);
    auto drawn = WhiteBitmap(64, 48);
    view.DrawObjectsToBitmap(drawn.get(), false);

    TBitmap expected;
    expected.SetPixelFormat(pf24bit);
    expected.SetSize(64, 48);
    TCanvas& c = expected.Canvas();
    c.Brush.Color = clWhite;
    c.FillRect(TRect{0, 0, 64, 48});
    KVFontFromLogFont(*record.LogFont, c.Font);
    // Quality and colour are set after the conversion, so nothing it does to the font can replace
    // them.
    c.Font.Quality = fqAntialiased;
    c.Font.Color = clBlack;
    c.Brush.Style = bsClear;
    const double q = escapement / 10.0 * M_PI / 180;
    const int32_t tw = c.TextWidth("Hig"), th = c.TextHeight("Hig");
    // Text turned upright extends to the left of its origin by its height, so it is moved right by
    // that much. Level text has a sine of 0 and does not move.
    const int32_t dx = std::abs(int32_t(std::sin(q) * th));
    // Centres the text in the box height of 32. Level text 16 high gives (32 - 16) / 2 = 8.
    // Upright text 20 wide gives (20 + 32) / 2 = 26, so it starts at y 34 and rises to 14, equally
    // far from 8 and 40. The floor matters for text taller than the box: -3 becomes -2, not -1.
    const int32_t dy = int32_t(std::floor(int32_t(std::sin(q) * tw + 32 - std::cos(q) * th) / 2.0));
    // The clip follows the white fill, which has to cover the whole bitmap.
    c.SetClipRect(TRect{10, 8, 50, 40});
    c.TextOut(10 + dx, 8 + dy, "Hig");
    EXPECT_TRUE(SamePixels(*drawn, expected));
    int32_t inked = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool white = drawn->GetPixels_kv24RGB(x, y) == TRGB{255, 255, 255};
        inked += !white;
        if (!white) {
          EXPECT_TRUE(x >= 10 && x < 50 && y >= 8 && y < 40) << x << "," << y;
        }
      }
    // Guards against two blank pictures comparing as equal.
    EXPECT_GT(inked, 20);
  }
}

TEST(VectorText, HeightZeroDrawsLikeTheBoxHeight) {
  TKelvoraVect zero, box;
  zero.AddVObject(TextRecord(2, 2, 60, 26, 0, 0));
  // The box runs from 2 to 26, so a font height of 0 has to act like +24. In a LOGFONT a positive
  // height is that of the whole character cell.
  box.AddVObject(TextRecord(2, 2, 60, 26, 24, 0));
  auto a = WhiteBitmap(64, 32), b = WhiteBitmap(64, 32);
  zero.DrawObjectsToBitmap(a.get(), false);
  box.DrawObjectsToBitmap(b.get(), false);
  int32_t inked = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(a->GetPixels_kv24RGB(x, y), b->GetPixels_kv24RGB(x, y)) << x << "," << y;
      inked += !(a->GetPixels_kv24RGB(x, y) == TRGB{255, 255, 255});
    }
  EXPECT_GT(inked, 40);
}

TEST(VectorText, CharactersStandAStepApartAlongTheCurve) {
  // 10 characters on 100 pixels: 10 apart, the first at the start, all upright.
  const auto placed = KVPlaceCurveChars({{0, 0.5}, {1, 0.5}}, 100, 40, 10);
  // The step is the curve's length divided by the number of characters, so the tenth stands at 90
  // and not at the end, 100.
  ASSERT_EQ(placed.size(), 10u);
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_NEAR(placed[i].at.x, 10.0 * i, 1e-9);
    // Curve points are fractions of the box: 0.5 of a height of 40 is 20.
    EXPECT_NEAR(placed[i].at.y, 20, 1e-9);
    EXPECT_EQ(placed[i].escapement, 0);
  }
  // Right to left: each character turned by 180 degrees; upwards 90, downwards 270.
  EXPECT_EQ(KVPlaceCurveChars({{1, 0.5}, {0, 0.5}}, 100, 40, 4)[1].escapement, 1800);
  // y grows downwards, so going from 1 to 0 is upwards and gives 900 tenths of a degree.
  EXPECT_EQ(KVPlaceCurveChars({{0.5, 1}, {0.5, 0}}, 100, 40, 4)[1].escapement, 900);
  EXPECT_EQ(KVPlaceCurveChars({{0.5, 0}, {0.5, 1}}, 100, 40, 4)[1].escapement, 2700);
  // Corners of the curve are followed: the step is measured along it.
  const auto corner = KVPlaceCurveChars({{0, 0}, {1, 0}, {1, 1}}, 50, 50, 10);
  ASSERT_EQ(corner.size(), 10u);
  // The path is 50 across and 50 down with a step of 10. The tenth character stands 90 along it:
  // 50 to the corner and 40 below.
  EXPECT_NEAR(corner[9].at.x, 50, 1e-9);
  EXPECT_NEAR(corner[9].at.y, 40, 1e-9);
  // A curve without length, or repeated points: every character at the start.
  for (const auto& curve : {std::vector<TKVDPoint>{{0.3, 0.3}, {0.3, 0.3}}, std::vector<TKVDPoint>{{0.3, 0.3}}}) {
    // With a length of 0 the step is 0 too, and a direction cannot be derived; the characters must
    // still get finite positions, 0.3 * 100 = 30.
    const auto still = KVPlaceCurveChars(curve, 100, 100, 5);
    ASSERT_EQ(still.size(), 5u);
    for (const auto& c : still) EXPECT_NEAR(c.at.x, 30, 1e-9);
  }
}

TEST(VectorText, CurveShapes) {
  TKelvoraVect view;
  const int32_t h = view.AddVObject(TextRecord(0, 0, 99, 99, -12, 0));
  // Returns a copy, so the points stay valid when the shape is set again.
  const auto curve = [&] { return view.GetObj(h)->CurvePoints; };
  const auto near = [](TKVDPoint p, double x, double y) { return std::abs(p.x - x) < 1e-6 && std::abs(p.y - y) < 1e-6; };
  const struct {
    TKVCurve shape;
    int32_t angle;
    bool direction;
    // A range, so that a shape may hold a point more or less, such as a repeated closing point.
    size_t minPoints, maxPoints;
    TKVDPoint first, last, quarter;  // quarter: the point a quarter of the way
  } cases[] = {
      {kvcEllipse, 0, false, 360, 362, {0.5, 1}, {0.5, 1}, {1, 0.5}},  // from the bottom, counter-clockwise
      {kvcEllipse, 0, true, 360, 362, {0.5, 1}, {0.5, 1}, {0, 0.5}},
      {kvcEllipse, 90, false, 360, 362, {1, 0.5}, {1, 0.5}, {0.5, 0}},
      {kvcArc, 0, false, 180, 182, {0, 0.5}, {1, 0.5}, {0.1464466, 0.8535534}},
      {kvcArc, 0, true, 180, 182, {1, 0.5}, {0, 0.5}, {0.8535534, 0.8535534}},
      {kvcHorizontal, 0, false, 2, 2, {1, 0.5}, {0, 0.5}, {1, 0.5}},
      {kvcHorizontal, 0, true, 2, 2, {0, 0.5}, {1, 0.5}, {0, 0.5}},
      {kvcVertical, 0, false, 2, 2, {0.5, 1}, {0.5, 0}, {0.5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.shape)) + " " + std::to_string(c.angle) + (c.direction ? " reversed" : ""));
    view.SetObjTextCurveShape(h, c.shape, c.angle, c.direction);
    const auto points = curve();
    ASSERT_GE(points.size(), c.minPoints);
    ASSERT_LE(points.size(), c.maxPoints);
    EXPECT_TRUE(near(points.front(), c.first.x, c.first.y)) << points.front().x << "," << points.front().y;
    EXPECT_NEAR(points.back().x, c.last.x, 1e-3);
    EXPECT_NEAR(points.back().y, c.last.y, 1e-3);
    // For 361 points this is index 90. A straight curve has two points and gives index 0, which is
    // why its quarter point in the table equals its first.
    const TKVDPoint q = points[(points.size() - 1) / 4];
    // One point of the ellipse is about 0.009 of the box away from the next, so the tolerance
    // allows for the varying point count.
    EXPECT_NEAR(q.x, c.quarter.x, 0.02) << q.y;
    EXPECT_NEAR(q.y, c.quarter.y, 0.02);
  }
  view.SetObjTextCurveShape(h, kvcCosine, 0, false);
  EXPECT_NEAR(curve().front().y, 1, 1e-9);
  // The first point lies one 360th of the width in from the left edge, not on it.
  EXPECT_NEAR(curve().front().x, 1.0 / 360, 1e-12);
  view.SetObjTextCurveShape(h, kvcNone, 0, false);
  EXPECT_TRUE(curve().empty());
}

TEST(VectorText, CurveFromPolylineRefusesABoxWithoutArea) {
  TKelvoraVect view;
  const int32_t text = view.AddVObject(TextRecord(0, 0, 99, 99, -12, 0));
  TKVVObject flat;
  flat.Kind = kvkPOLYLINE;
  flat.PolylinePoints = {{0, 5}, {10, 5}};
  // Top and bottom are both 5. Turning points into fractions of the box would divide by this
  // height of 0.
  flat.PolylineBox = TRect{0, 5, 10, 5};
  const int32_t line = view.AddVObject(flat);
  view.SetObjTextCurve(text, 0.25, 0.75);
  view.SetObjTextCurve(text, NAN, 0);
  view.SetObjTextCurveFromPolyline(text, line);
  // Neither the NaN point nor the flat polyline changed the curve; only the first valid point is
  // there.
  EXPECT_EQ(view.GetObj(text)->CurvePoints, (std::vector<TKVDPoint>{{0.25, 0.75}}));

  TKVVObject bent = flat;
  bent.PolylinePoints = {{2, 4}, {12, 8}, {7, 14}};
  bent.PolylineBox = TRect{2, 4, 12, 14};
  view.SetObjTextCurveFromPolyline(text, view.AddVObject(bent));
  // The box starts at 2, 4 and measures 10 x 10, so 12, 8 becomes 1, 0.4 and 7, 14 becomes 0.5, 1.
  // The earlier point is replaced, not kept in front.
  EXPECT_EQ(view.GetObj(text)->CurvePoints, (std::vector<TKVDPoint>{{0, 0}, {1, 0.4}, {0.5, 1}}));
}

TEST(VectorText, CurvedTextDrawsEachCharacterAlongTheCurve) {
  TKelvoraVect view;
  TKVVObject record = TextRecord(0, 0, 100, 40, -14, 0);
  record.Text = "IIIIIIIIII";
  record.CurvePoints = {{0, 0.75}, {1, 0.75}};
  const int32_t h = view.AddVObject(record);
  // Ten pixels wider than the object, so ink beyond its right edge would be seen.
  auto b = WhiteBitmap(110, 40);
  view.DrawObjectsToBitmap(b.get(), false);
  // Strokes of "I" centred on x = 0, 10, ... 90, standing on the baseline y = 30.
  std::vector<int32_t> columns;
  for (int32_t x = 0; x < 110; ++x)
    if (!(b->GetPixels_kv24RGB(x, 25) == TRGB{255, 255, 255})) columns.push_back(x);
  ASSERT_FALSE(columns.empty());
  // The expression is the signed distance to the nearest multiple of 10: x 12 gives 2 and x 9
  // gives -1.
  for (int32_t x : columns) EXPECT_LE(std::abs((x + 5) % 10 - 5), 2) << x;
  // The last stroke, centred on 90, has been drawn as well.
  EXPECT_GE(columns.back(), 88);
  for (int32_t x = 0; x < 110; ++x) EXPECT_TRUE(b->GetPixels_kv24RGB(x, 31) == (TRGB{255, 255, 255})) << x;
  const TRect e = view.GetObj(h)->DrawnExtent;
  // The first letter is centred on the box's left edge, so half of it lies outside. The extent has
  // to cover what was drawn, not just the box from 0 to 100.
  EXPECT_LE(e.Left, -1);
  EXPECT_GE(e.Right, 91);
}
