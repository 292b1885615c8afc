// Objects over the image in a shown view: zoom, grips, polyline points, the paint lock and
// burning into the view's image.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
class VectorPaint : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TKelvoraVect>();
    form = ShowWithClient(*view, 200, 150, clGray);
    TKVBitmap& image = *view->GetKVBitmap();
    image.Allocate(40, 30, kv24RGB);
    image.Fill(0xFFFFFF);
    view->Update();
  }
  void TearDown() override {
    view.reset();
    form.reset();
  }
  TBitmap Frame() {
    TBitmap frame = Bitmap24(200, 150, clGray);
    view->PaintToEx(&frame, nullptr, nullptr);
    return frame;
  }
  TKVVObject Box(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TKVVObject o;
    o.Kind = kvkBOX;
    o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
    o.PenColor = clBlack;
    o.BrushStyle = bsClear;
    return o;
  }
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TKelvoraVect> view;
};
}  // namespace

TEST_F(VectorPaint, ZoomMapsCornersAndPenWidth) {
  view->SetZoom(200);
  const int32_t h = view->AddVObject(Box(2, 3, 10, 8));
  for (bool zoomWidth : {true, false}) {
    SCOPED_TRACE(zoomWidth);
    view->SetZoomObjectsWidth(zoomWidth);
    TBitmap frame = Frame();
    const int32_t X1 = view->XBmp2Scr(2), Y1 = view->YBmp2Scr(3), X2 = view->XBmp2Scr(10), Y2 = view->YBmp2Scr(8);
    EXPECT_EQ(X2 - X1, 16);
    TCanvas& c = frame.Canvas();
    EXPECT_EQ(c.GetPixel(X1, Y1), clBlack);
    EXPECT_EQ(c.GetPixel(X2, Y2), clBlack);
    int32_t inked = 0;  // across the left side, halfway down
    for (int32_t x = X1 - 2; x <= X1 + 2; ++x) inked += c.GetPixel(x, Y1 + 5) == clBlack;
    EXPECT_EQ(inked, zoomWidth ? 2 : 1);
    EXPECT_EQ(view->GetObj(h)->DrawnPenWidth, zoomWidth ? 2 : 1);
    EXPECT_EQ(view->GetObj(h)->DrawnExtent, (TRect{X1, Y1, X2, Y2}));
  }

  // A bitmap covers whole zoomed pixels: its right and bottom edges reach the next pixel's start.
  TKVBitmap picture;
  picture.Allocate(2, 2, kv24RGB);
  picture.Fill(0);
  view->RemoveAllObjects();
  const int32_t b = view->AddVObject(Box(4, 4, 5, 5));
  view->SetObjKind(b, kvkBITMAP);
  view->SetObjBitmap(b, &picture);
  TBitmap frame = Frame();
  const int32_t X = view->XBmp2Scr(4), Y = view->YBmp2Scr(4);
  EXPECT_EQ(frame.Canvas().GetPixel(X + 3, Y + 3), clBlack);
  EXPECT_EQ(frame.Canvas().GetPixel(X + 4, Y + 3), clWhite);
  EXPECT_EQ(view->GetObj(b)->DrawnExtent, (TRect{X, Y, X + 3, Y + 3}));
}

TEST_F(VectorPaint, GripsAndPolylinePoints) {
  const int32_t box = view->AddVObject(Box(5, 5, 35, 25));
  TKVVObject line = Box(2, 28, 30, 28);
  line.Kind = kvkLINE;
  const int32_t l = view->AddVObject(line);
  view->AddSelObject(box);
  view->AddSelObject(l);
  TBitmap frame = Frame();
  TCanvas& c = frame.Canvas();
  const auto X = [&](int32_t x) { return view->XBmp2Scr(x); };
  const auto Y = [&](int32_t y) { return view->YBmp2Scr(y); };
  // Eight 8 x 8 squares for the box, two for the line.
  for (const TPoint& p : {TPoint{X(5), Y(5)}, TPoint{X(35), Y(25)}, TPoint{X(35), Y(5)}, TPoint{X(5), Y(25)},
                          TPoint{X(5), Y(15)}, TPoint{X(35), Y(15)}, TPoint{X(20), Y(5)}, TPoint{X(20), Y(25)},
                          TPoint{X(2), Y(28)}, TPoint{X(30), Y(28)}}) {
    EXPECT_EQ(c.GetPixel(p.x - 4, p.y - 4), clBlack) << p.x << "," << p.y;
    EXPECT_EQ(c.GetPixel(p.x + 3, p.y + 3), clBlack) << p.x << "," << p.y;
    EXPECT_NE(c.GetPixel(p.x + 4, p.y + 4), clBlack) << p.x << "," << p.y;
  }
  EXPECT_EQ(c.GetPixel(X(12), Y(28) - 4), clWhite);  // no grip at the line's middle

  // The diamond grip.
  TBitmap d = Bitmap24(20, 20, clWhite);
  view->DrawGrip(d.Canvas(), 10, 10, 1);
  EXPECT_EQ(d.Canvas().GetPixel(10, 6), clBlack);
  EXPECT_EQ(d.Canvas().GetPixel(14, 10), clBlack);
  EXPECT_EQ(d.Canvas().GetPixel(6, 6), clWhite);

  // One selected polyline while editing: a red disc at each drawn point.
  view->RemoveAllObjects();
  TKVVObject poly = Box(5, 5, 25, 20);
  poly.Kind = kvkPOLYLINE;
  poly.PolylinePoints = {{0, 0}, {10, 10}, {20, 0}};
  poly.PolylineBox = TRect{0, 0, 20, 10};
  const int32_t p = view->AddVObject(poly);
  view->AddSelObject(p);
  view->SetMouseInteractVt(TKVMouseInteractVt{miEditPolyline});
  TBitmap edited = Frame();
  ASSERT_EQ(view->GetObj(p)->ScreenPoints.size(), 3u);
  for (const TPoint& s : view->GetObj(p)->ScreenPoints) EXPECT_EQ(edited.Canvas().GetPixel(s.x, s.y + 1), clRed);
}

// Point markers revisiting a few overlapping places are drawn once a place, in the order of their
// last visits: the same pixels as drawing every marker.
TEST_F(VectorPaint, PolylineMarkersDrawEachPlaceOnceAsEveryMarkerDoes) {
  TKVVObject poly = Box(0, 0, 39, 29);
  poly.Kind = kvkPOLYLINE;
  poly.PolylineBox = TRect{0, 0, 39, 29};
  const TPoint places[] = {{10, 10}, {12, 11}, {14, 10}, {11, 13}, {300, 300}};
  uint32_t seed = 5;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245 + 12345;
    poly.PolylinePoints.push_back(places[(seed >> 16) % 5]);
  }
  poly.PolylinePoints.push_back(places[0]);
  poly.PolylinePoints.push_back(places[2]);
  view->AddSelObject(view->AddVObject(poly));
  for (const int32_t zoom : {100, 300}) {
    view->SetZoom(zoom);
    TBitmap markers = Bitmap24(200, 150, clWhite);
    view->DrawPolylinePoints(markers.Canvas());
    TBitmap every = Bitmap24(200, 150, clWhite);
    TCanvas& c = every.Canvas();
    c.Brush.Color = 0x0000FF;
    c.Brush.Style = bsSolid;
    c.Pen.Color = clBlack;
    c.Pen.Width = 1;
    const TKVVObject& o = *view->GetObj(0);
    for (size_t i = 0; i < o.PolylinePoints.size(); ++i) {
      const TPoint p = view->PolylineClientPoint(o, i);
      c.Ellipse(TRect{p.x - 3, p.y - 3, p.x + 3, p.y + 3});
    }
    int32_t differing = 0, red = 0;
    for (int32_t y = 0; y < 150; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        differing += markers.Canvas().GetPixel(x, y) != c.GetPixel(x, y);
        red += c.GetPixel(x, y) == clRed;
      }
    EXPECT_EQ(differing, 0) << zoom;
    EXPECT_GT(red, 20) << zoom;
  }
}

// Labels, grips and point markers at the int32 limits: labelled lines whose label box passes the
// limits draw on both paths without overflow; grips and markers there are left out rather than
// wrapped into a band across the picture; lines from the limits still cross the picture.
TEST_F(VectorPaint, LabelsGripsAndPointsAtTheInt32Limits) {
  struct {
    int32_t x1, x2;
    TKVLabelPos pos;
  } labels[] = {{INT32_MIN, INT32_MIN + 5, kvlBegin}, {INT32_MIN + 5, INT32_MIN, kvlEnd},
                {INT32_MAX, INT32_MAX - 5, kvlBegin}, {INT32_MAX - 5, INT32_MAX, kvlEnd},
                {INT32_MIN, INT32_MAX, kvlBegin},     {INT32_MAX, INT32_MIN, kvlEnd}};
  for (const auto& c : labels) {
    SCOPED_TRACE(c.x1);
    view->RemoveAllObjects();
    TKVVObject label = Box(c.x1, 5, c.x2, 5);
    label.Kind = kvkLINELABEL;
    label.LabelPos = c.pos;
    label.Text = "A";
    label.LogFont = TestFont("Arial", -12);
    view->AddSelObject(view->AddVObject(label));
    for (const bool graphic : {false, true}) {
      view->SetObjGraphicRender(graphic);
      TKVBitmap picture;
      picture.Allocate(64, 64, kv24RGB);
      picture.Fill(0xFFFFFF);
      picture.SetLocation(kvTBitmap);
      view->DrawObjectsToBitmap(&picture, graphic);
      const bool crosses = int64_t(c.x2) - c.x1 > 5 || int64_t(c.x1) - c.x2 > 5;
      // dark where the line crosses (smoothed on the graphic path), white elsewhere
      const TRGB crossed = picture.GetPixels_kv24RGB(40, 5);
      EXPECT_EQ(crossed.r < 128 && crossed.g < 128 && crossed.b < 128, crosses) << graphic;
      EXPECT_EQ(picture.GetPixels_kv24RGB(40, 9), (TRGB{255, 255, 255})) << graphic;
    }
    view->SetObjGraphicRender(false);
  }
  const auto blackInRow = [](TBitmap& frame, int32_t y) {
    int32_t black = 0;
    for (int32_t x = 0; x < frame.GetWidth(); ++x) black += frame.Canvas().GetPixel(x, y) == clBlack;
    return black;
  };
  TBitmap grips = Bitmap24(200, 150, clWhite);
  for (const int32_t x : {INT32_MIN, INT32_MIN + 3, INT32_MAX, INT32_MAX - 3, 20})
    for (const int32_t kind : {0, 1}) view->DrawGrip(grips.Canvas(), x, 50, kind);
  EXPECT_EQ(blackInRow(grips, 46), 8);  // the top edge of the one grip at x = 20
  // The points of a selected polyline, one far to the left, as markers in the view at two zooms.
  view->RemoveAllObjects();
  TKVVObject poly = Box(INT32_MIN, 5, 20, 20);
  poly.Kind = kvkPOLYLINE;
  poly.PolylinePoints = {{INT32_MIN, 5}, {10, 20}, {20, 5}};
  poly.PolylineBox = TRect{INT32_MIN, 5, 20, 20};
  view->AddSelObject(view->AddVObject(poly));
  for (const int32_t zoom : {100, 200}) {
    view->SetZoom(zoom);
    TBitmap frame = Bitmap24(200, 150, clWhite);
    view->DrawPolylinePoints(frame.Canvas());
    EXPECT_EQ(frame.Canvas().GetPixel(view->XBmp2Scr(20), view->YBmp2Scr(5) + 1), clRed) << zoom;
    EXPECT_EQ(frame.Canvas().GetPixel(view->XBmp2Scr(10), view->YBmp2Scr(20) + 1), clRed) << zoom;
    EXPECT_LE(blackInRow(frame, view->YBmp2Scr(5) - 3), 6) << zoom;
    // The long segment reaches the picture on row 20.
    TBitmap shown = Frame();
    EXPECT_EQ(shown.Canvas().GetPixel(view->XBmp2Scr(2), view->YBmp2Scr(20)), clBlack) << zoom;
  }
}

// A text object reaching the int32 limits is painted in the view where its box meets the frame,
// right-aligned against its right side, selected or not, at two zooms.
TEST_F(VectorPaint, TextAtTheInt32LimitsPaintsWhereItsBoxMeetsThePicture) {
  for (const int32_t right : {0, 30}) {
    view->RemoveAllObjects();
    TKVVObject text = Box(INT32_MIN, 5, right, 20);
    text.Kind = kvkTEXT;
    text.PenStyle = psClear;
    text.TextAlign = kvjRight;
    text.Text = "A";
    text.LogFont = TestFont("Arial", -12);
    const int32_t h = view->AddVObject(text);
    for (const bool selected : {false, true}) {
      selected ? view->AddSelObject(h) : view->UnSelAllObjects();
      for (const int32_t zoom : {100, 200}) {
        SCOPED_TRACE(std::to_string(right) + " " + std::to_string(selected) + " " + std::to_string(zoom));
        view->SetZoom(zoom);
        TBitmap frame = Frame();
        const TRect box{0, view->YBmp2Scr(5), view->XBmp2Scr(right), view->YBmp2Scr(20)};
        int32_t inside = 0, outside = 0;
        for (int32_t y = 0; y < frame.GetHeight(); ++y) {
          for (int32_t x = 0; x < frame.GetWidth(); ++x) {
            if ((ColorToRGB(frame.Canvas().GetPixel(x, y)) & 0xFF) >= 128) continue;
            const bool inBox = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
            // the grips sit on the box's corners and sides
            const bool nearGrip = selected && std::abs(x - box.Right) <= 4;
            inBox ? ++inside : outside += !nearGrip;
          }
        }
        EXPECT_EQ(outside, 0);
        // the "A" stands against the right side
        int32_t nearRight = 0;
        for (int32_t y = box.Top; y < box.Bottom; ++y)
          for (int32_t x = box.Right - 12 * zoom / 100; x < box.Right; ++x)
            nearRight += (ColorToRGB(frame.Canvas().GetPixel(x, y)) & 0xFF) < 128;
        EXPECT_GT(nearRight, 8 * zoom / 100);
        EXPECT_GE(inside, nearRight);
      }
    }
  }
}

TEST_F(VectorPaint, OffViewObjectsAndThePaintLock) {
  const int32_t far = view->AddVObject(Box(100, 100, 110, 110));
  const int32_t near = view->AddVObject(Box(2, 2, 8, 8));
  Frame();
  EXPECT_EQ(view->GetObj(far)->DrawnExtent.Left, 2000000000);
  EXPECT_EQ(view->GetObj(near)->DrawnExtent.Right, view->XBmp2Scr(8));
  auto large = std::make_unique<TKVBitmap>();
  large->Allocate(120, 120, kv24RGB);
  large->Fill(0xFFFFFF);
  large->SetLocation(kvTBitmap);
  view->DrawObjectsToBitmap(large.get(), false);
  EXPECT_EQ(large->GetPixels_kv24RGB(100, 100), (TRGB{0, 0, 0}));

  view->ObjLockPaint();
  TBitmap locked = Frame();
  EXPECT_EQ(locked.Canvas().GetPixel(view->XBmp2Scr(2), view->YBmp2Scr(2)), clWhite);
  view->ObjUnLockPaint();
  TBitmap shown = Frame();
  EXPECT_EQ(shown.Canvas().GetPixel(view->XBmp2Scr(2), view->YBmp2Scr(2)), clBlack);
}

TEST_F(VectorPaint, CopyObjectsToBackBurnsAndKeepsTheObjects) {
  view->AddVObject(Box(2, 2, 8, 8));
  int changes = 0;
  view->OnImageChange = [&](void*) { ++changes; };
  view->CopyObjectsToBack(false);
  EXPECT_EQ(view->GetKVBitmap()->GetPixels_kv24RGB(2, 2), (TRGB{0, 0, 0}));
  EXPECT_EQ(view->GetKVBitmap()->GetPixels_kv24RGB(5, 5), (TRGB{255, 255, 255}));
  EXPECT_EQ(view->GetObjectsCount(), 1);
  EXPECT_EQ(changes, 1);
}

// A bitmap's border paints the pixels less than the pen's width inside its box, and hands back
// the box shrunk by the passes made; boxes and widths up to the int32 limits paint only the
// picture's pixels.
TEST(VectorBitmapBorder, PaintsThePenWidthInsideTheBoxAndShrinksIt) {
  struct TCase {
    int32_t x1, y1, x2, y2, penWidth;
  };
  const TCase cases[] = {{2, 3, 12, 9, 2},   {-5, -5, 10, 10, 3},  {4, 4, 7, 20, 9},   {3, 3, 3, 3, 1},
                         {2, 2, 13, 13, 0}, {5, 5, 2, 2, 4},      {-20, 6, 30, 8, 50},
                         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
                         {INT32_MIN, 4, INT32_MAX, 11, INT32_MAX}, {-2000000000, -3, 2000000000, 18, 2000000005}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2 << " w " << c.penWidth);
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(16, 16);
    picture.Canvas().Brush.Color = clWhite;
    picture.Canvas().FillRect(TRect{0, 0, 16, 16});
    int32_t x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    KVPaintBitmapBorder(&picture, nullptr, clRed, x1, y1, x2, y2, c.penWidth);
    const int64_t l = c.x1, t = c.y1, r = c.x2, b = c.y2;
    const int64_t passes = l <= r && t <= b ? std::clamp<int64_t>(c.penWidth, 0, std::min(r - l, b - t) / 2 + 1) : 0;
    EXPECT_EQ(x1, KVSaturate32(l + passes));
    EXPECT_EQ(y1, KVSaturate32(t + passes));
    EXPECT_EQ(x2, KVSaturate32(r - passes));
    EXPECT_EQ(y2, KVSaturate32(b - passes));
    for (int64_t y = 0; y < 16; ++y)
      for (int64_t x = 0; x < 16; ++x) {
        const bool inside = x >= l && x <= r && y >= t && y <= b;
        const bool border = inside && std::min({x - l, r - x, y - t, b - y}) < passes;
        EXPECT_EQ(picture.Canvas().GetPixel(int32_t(x), int32_t(y)), border ? clRed : clWhite) << x << "," << y;
      }
  }
}
