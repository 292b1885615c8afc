// Object drawing: reference renders on both paths, bitmaps, events, burning and extents.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_draw_internal.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/core/engines/engine_fixtures.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/child_cost.h"
#include "imaging/vector/vector_codec.h"

namespace {
constexpr int32_t kW = 40, kH = 30;
const TRGB kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{0, 0, 255};

// A white kW x kH kv24RGB bitmap in kvTBitmap: objects draw straight into it.
std::unique_ptr<TKVBitmap> WhiteBitmap(int32_t w = kW, int32_t h = kH) {
  auto b = std::make_unique<TKVBitmap>();
  b->Allocate(w, h, kv24RGB);
  b->Fill(0xFFFFFF);
  b->SetLocation(kvTBitmap);
  return b;
}

using Points = std::set<std::pair<int32_t, int32_t>>;

Points Painted(TKVBitmap& b, TRGB background = kWhite) {
  Points out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      if (!(b.GetPixels_kv24RGB(x, y) == background)) out.insert({x, y});
  return out;
}

Points Segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Points out;
  const int32_t n = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
  for (int32_t i = 0; i <= n; ++i) out.insert({x1 + (x2 - x1) * i / std::max(n, 1), y1 + (y2 - y1) * i / std::max(n, 1)});
  return out;
}

Points Outline(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Points out;
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x)
      if (x == x1 || x == x2 || y == y1 || y == y2) out.insert({x, y});
  return out;
}

// Pixel centres within 1.5 of a width-3 segment along a row: its ends round off the corners beyond.
Points Band(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Points out;
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) out.insert({x, y});
  return out;
}

TKVVObject Record(TKVVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TKVVObject o;
  o.Kind = kind;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  o.PenColor = clBlack;
  o.BrushStyle = bsClear;
  o.LogFont.reset();
  return o;
}

// Distance of a pixel centre from the ellipse inscribed in the box of pixel centres x1..x2, y1..y2.
double EllipseDistance(int32_t x, int32_t y, double x1, double y1, double x2, double y2) {
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  const double a = std::atan2((y - cy) / ry, (x - cx) / rx);
  double best = 1e9;
  for (int i = -50; i <= 50; ++i) {
    const double t = a + i * 0.002;
    best = std::min(best, std::hypot(x - (cx + rx * std::cos(t)), y - (cy + ry * std::sin(t))));
  }
  return best;
}

class VectorDraw : public ::testing::Test {
protected:
  int32_t Add(const TKVVObject& o) { return view.AddVObject(o); }
  Points Draw(bool graphic = false) {
    view.SetObjGraphicRender(graphic);
    auto b = WhiteBitmap();
    view.DrawObjectsToBitmap(b.get(), false);
    return Painted(*b);
  }
  TKelvoraVect view;
};
}  // namespace

TEST_F(VectorDraw, ReferenceRendersOfLinesAndBoxes) {
  const struct {
    const char* name;
    std::function<void(TKVVObject&)> set;
    TKVVObjectKind kind;
    TRect corners;
    Points expected;
  } cases[] = {
      {"box outline", nullptr, kvkBOX, {2, 3, 10, 8}, Outline(2, 3, 10, 8)},
      {"horizontal line", nullptr, kvkLINE, {2, 5, 20, 5}, Segment(2, 5, 20, 5)},
      {"vertical line", nullptr, kvkLINE, {7, 25, 7, 2}, Segment(7, 2, 7, 25)},
      {"45 degree line", nullptr, kvkLINE, {1, 1, 10, 10}, Segment(1, 1, 10, 10)},
      {"width 3, round ends", [](TKVVObject& o) { o.PenWidth = 3; }, kvkLINE, {5, 10, 25, 10},
       Band(4, 9, 26, 11)},
      {"width 3 dashed stays solid", [](TKVVObject& o) { o.PenWidth = 3, o.PenStyle = psDash; }, kvkLINE,
       {5, 10, 25, 10},
       Band(4, 9, 26, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.RemoveAllObjects();
    TKVVObject o = Record(c.kind, c.corners.Left, c.corners.Top, c.corners.Right, c.corners.Bottom);
    if (c.set) c.set(o);
    Add(o);
    EXPECT_EQ(Draw(), c.expected);
  }

  // A filled box: pen on the outline, brush inside.
  view.RemoveAllObjects();
  TKVVObject filled = Record(kvkBOX, 2, 3, 10, 8);
  filled.BrushStyle = bsSolid;
  filled.BrushColor = clRed;
  Add(filled);
  view.SetObjGraphicRender(false);
  auto b = WhiteBitmap();
  view.DrawObjectsToBitmap(b.get(), false);
  EXPECT_EQ(b->GetPixels_kv24RGB(2, 3), kBlack);
  EXPECT_EQ(b->GetPixels_kv24RGB(10, 8), kBlack);
  EXPECT_EQ(b->GetPixels_kv24RGB(6, 5), (TRGB{0, 0, 255}));
  EXPECT_EQ(Painted(*b).size(), 9u * 6u);
}

TEST_F(VectorDraw, ArrowsAndTheirExtent) {
  TKVVObject line = Record(kvkLINE, 5, 15, 30, 15);
  line.BeginShape = kvsINARROW, line.EndShape = kvsOUTARROW;
  line.ShapeWidth = 10, line.ShapeHeight = 8;
  line.BrushStyle = bsSolid, line.BrushColor = clRed;
  const int32_t h = Add(line);
  const Points painted = Draw();
  // OUT at the end: base at x 22 across y 10..20, tip at the end point in pen colour.
  EXPECT_TRUE(painted.count({22, 10}) && painted.count({22, 20}) && painted.count({30, 15}));
  // IN at the start: base across the start point, tip 8 pixels inside the line.
  EXPECT_TRUE(painted.count({5, 10}) && painted.count({5, 20}) && painted.count({13, 15}));
  EXPECT_FALSE(painted.count({23, 10}) || painted.count({4, 15}) || painted.count({31, 15}));
  EXPECT_EQ(view.GetObj(h)->DrawnExtent, (TRect{5, 10, 30, 20}));
}

TEST_F(VectorDraw, EllipsesAndArcsFollowTheIdealCurve) {
  const struct {
    const char* name;
    TKVVObjectKind kind;
    double start, end;
    // Which quadrants (by the sign of x - cx, y - cy) may hold pixels away from the axes.
    std::function<bool(int32_t dx, int32_t dy)> allowed;
  } cases[] = {
      {"ellipse", kvkELLIPSE, 0, 0, [](int32_t, int32_t) { return true; }},
      {"arc right to bottom, counter-clockwise", kvkARC, 0, M_PI / 2,
       [](int32_t dx, int32_t dy) { return !(dx > 1 && dy > 1); }},
      {"arc bottom to right", kvkARC, M_PI / 2, 0, [](int32_t dx, int32_t dy) { return dx > -2 && dy > -2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.RemoveAllObjects();
    TKVVObject o = Record(c.kind, 4, 2, 34, 22);
    o.ArcStartingAngle = c.start, o.ArcEndingAngle = c.end;
    Add(o);
    const Points painted = Draw();
    ASSERT_GT(painted.size(), 12u);
    for (const auto& [x, y] : painted) {
      EXPECT_LE(EllipseDistance(x, y, 4, 2, 34, 22), 1.5) << x << "," << y;
      EXPECT_TRUE(c.allowed(x - 19, y - 12)) << x << "," << y;
    }
    // The ideal curve has no gaps: each of its points, away from the arc's ends, lies within 0.75
    // of an inked pixel's centre.
    for (int i = 0; i < 720; ++i) {
      const double t = i * M_PI / 360, x = 19 + 15 * std::cos(t), y = 12 + 10 * std::sin(t);
      if (!c.allowed(int32_t(std::lround(x)) - 19, int32_t(std::lround(y)) - 12) || std::abs(x - 19) < 3 ||
          std::abs(y - 12) < 3)
        continue;
      double best = 9;
      for (const auto& [px, py] : painted) best = std::min(best, std::hypot(px - x, py - y));
      EXPECT_LE(best, 0.75) << x << "," << y;
    }
  }
}

TEST_F(VectorDraw, BitmapsOnBothPathsPlaceholderAndBorder) {
  // A 3 x 2 picture on 6 x 4 without filter: each source pixel a 2 x 2 block, in every format.
  TKVBitmap rgb;
  FillPicture(rgb, 3, 2, 20, false);
  for (TKVPixelFormat format : {kv24RGB, kv8p, kv8g}) {
    for (bool graphic : {false, true}) {
      SCOPED_TRACE(std::to_string(int(format)) + (graphic ? " graphic" : " direct"));
      TKVBitmap picture;
      picture.Assign(&rgb);
      picture.SetPixelFormat(format);
      TKVBitmap expected;
      expected.Assign(&picture);
      expected.SetPixelFormat(kv24RGB);
      view.RemoveAllObjects();
      const int32_t h = Add(Record(kvkBITMAP, 10, 20, 15, 23));
      view.SetObjBitmap(h, &picture);
      view.SetObjGraphicRender(graphic);
      auto b = WhiteBitmap();
      view.DrawObjectsToBitmap(b.get(), false);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
          ASSERT_EQ(b->GetPixels_kv24RGB(10 + x, 20 + y), expected.GetPixels_kv24RGB(x / 2, y / 2)) << x << "," << y;
      EXPECT_EQ(Painted(*b).size(), 24u);
    }
  }

  // Without a bitmap: the crossed rectangle.
  view.RemoveAllObjects();
  Add(Record(kvkBITMAP, 2, 2, 12, 12));
  Points crossed = Outline(2, 2, 12, 12);
  for (const auto& p : Segment(2, 2, 12, 12)) crossed.insert(p);
  for (const auto& p : Segment(12, 2, 2, 12)) crossed.insert(p);
  EXPECT_EQ(Draw(), crossed);

  // A border of pen width 2: a 2-pixel frame in the pen colour, opaque on the graphic path.
  TKVBitmap white;
  white.Allocate(8, 8, kv24RGB);
  white.Fill(0xFFFFFF);
  for (bool graphic : {false, true}) {
    view.RemoveAllObjects();
    TKVVObject framed = Record(kvkBITMAP, 5, 5, 14, 14);
    framed.BitmapBorder = true, framed.PenWidth = 2, framed.PenColor = clBlue, framed.Transparency = 100;
    const int32_t h = Add(framed);
    view.SetObjBitmap(h, &white);
    view.SetObjGraphicRender(graphic);
    auto b = WhiteBitmap();
    view.DrawObjectsToBitmap(b.get(), false);
    Points frame = Outline(5, 5, 14, 14);
    for (const auto& p : Outline(6, 6, 13, 13)) frame.insert(p);
    const Points painted = Painted(*b);
    for (const auto& p : frame) EXPECT_EQ(b->GetPixels_kv24RGB(p.first, p.second), (TRGB{255, 0, 0})) << graphic;
    // Inside, the white picture at transparency 100 over white stays white.
    EXPECT_EQ(painted, frame) << graphic;
  }
}

TEST_F(VectorDraw, HighlightBoxAndsChannelsAndResetsItsPenWidth) {
  TKVVObject box = Record(kvkBOX, 3, 3, 8, 6);
  box.BoxHighLight = true, box.PenWidth = 5, box.BrushColor = 0x00F0F0;  // keep red and green high bits
  const int32_t h = Add(box);
  auto b = WhiteBitmap();
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) b->SetPixels_kv24RGB(x, y, TRGB{0x35, 0x9C, 0x5F});
  view.DrawObjectsToBitmap(b.get(), false);
  EXPECT_EQ(b->GetPixels_kv24RGB(3, 3), (TRGB{0x00, 0x90, 0x50}));
  EXPECT_EQ(b->GetPixels_kv24RGB(8, 6), (TRGB{0x00, 0x90, 0x50}));
  EXPECT_EQ(b->GetPixels_kv24RGB(9, 6), (TRGB{0x35, 0x9C, 0x5F}));
  EXPECT_EQ(view.GetObj(h)->PenWidth, 1);
}

TEST_F(VectorDraw, ClosedPolylineIsScaledToItsRectangle) {
  TKVVObject poly = Record(kvkPOLYLINE, 10, 4, 30, 24);
  poly.PolylinePoints = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  poly.PolylineBox = TRect{0, 0, 10, 10};
  poly.PolylineClosed = true;
  const int32_t h = Add(poly);
  EXPECT_EQ(Draw(), Outline(10, 4, 30, 24));
  EXPECT_EQ(view.GetObj(h)->ScreenPoints, (std::vector<TPoint>{{10, 4}, {30, 4}, {30, 24}, {10, 24}}));
}

TEST_F(VectorDraw, HiddenObjectsEventsAndUnknownHandles) {
  TKVVObject box = Record(kvkBOX, 2, 2, 10, 10);
  box.Style = TKVVStyle{kvvsSelectable};
  const int32_t hidden = Add(box);
  EXPECT_TRUE(Draw().empty());
  EXPECT_EQ(view.GetObj(hidden)->DrawnExtent, (TRect{2000000000, 2000000000, -2000000000, -2000000000}));

  view.RemoveAllObjects();
  const int32_t h = Add(Record(kvkBOX, 2, 2, 10, 10));
  std::vector<std::string> calls;
  view.OnBeforeDrawObject = [&](void*, int32_t hobj, TBitmap*, const TRect& r, bool alpha, bool& handled) {
    calls.push_back("before " + std::to_string(hobj) + (alpha ? " alpha" : "") + " " + std::to_string(r.Right));
    handled = true;
  };
  view.OnAfterDrawObject = [&](void*, int32_t hobj, TBitmap*, const TRect&, bool, bool&) {
    calls.push_back("after " + std::to_string(hobj));
  };
  EXPECT_TRUE(Draw().empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"before " + std::to_string(h) + " 10", "after " + std::to_string(h)}));
  view.OnBeforeDrawObject = nullptr;
  view.OnAfterDrawObject = nullptr;

  // A removed handle draws nothing at all.
  const int32_t gone = Add(Record(kvkLINE, 0, 0, 5, 5));
  view.RemoveObject(gone);
  auto b = WhiteBitmap();
  view.DrawOneObjectToBitmap(gone, b.get(), false);
  EXPECT_TRUE(Painted(*b).empty());
  view.DrawOneObjectToBitmap(h, b.get(), false);
  EXPECT_EQ(Painted(*b), Outline(2, 2, 10, 10));
}

TEST_F(VectorDraw, HostileValuesAreNotDrawnOrSaturate) {
  TKVVObject arc = Record(kvkARC, 2, 2, 20, 20);
  arc.ArcStartingAngle = std::nan("");
  Add(arc);
  TKVVObject shadowed = Record(kvkBOX, 2, 2, 20, 20);
  shadowed.SoftShadow.Enabled = true;
  shadowed.SoftShadow.Radius = INFINITY;
  Add(shadowed);
  EXPECT_TRUE(Draw().empty());
  EXPECT_TRUE(Draw(true).empty());

  view.RemoveAllObjects();
  TKVVObject far = Record(kvkLINE, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
  far.PenWidth = INT32_MAX;
  far.ShapeWidth = INT32_MAX, far.ShapeHeight = INT32_MIN;
  far.EndShape = kvsOUTARROW;
  Add(far);
  // Fonts of absurd heights on texts, labels and rulers.
  for (TKVVObjectKind kind : {kvkTEXT, kvkLINELABEL, kvkRULER, kvkANGLE}) {
    TKVVObject o = Record(kind, -5, -5, 30, 20);
    o.Text = "Wide text";
    o.LogFont = LOGFONT{};
    o.LogFont->lfHeight = kind == kvkTEXT ? INT32_MIN : 1000000000;
    o.LogFont->lfEscapement = 450;
    o.RulerType = kvrtQUOTECENTER;
    Add(o);
  }
  Draw();
  Draw(true);
}

TEST_F(VectorDraw, GraphicPathTransparencyAndShadow) {
  TKVVObject box = Record(kvkBOX, 4, 4, 12, 12);
  box.BrushStyle = bsSolid, box.BrushColor = clBlack, box.Transparency = 128;
  const int32_t h = Add(box);
  view.SetObjGraphicRender(true);
  auto b = WhiteBitmap();
  view.DrawObjectsToBitmap(b.get(), false);
  const TRGB mid = b->GetPixels_kv24RGB(8, 8);
  EXPECT_NEAR(mid.r, 127, 1);
  EXPECT_EQ(mid.r, mid.g);
  EXPECT_EQ(b->GetPixels_kv24RGB(4, 4), mid);
  EXPECT_EQ(b->GetPixels_kv24RGB(3, 4), kWhite);
  EXPECT_EQ(b->GetPixels_kv24RGB(13, 12), kWhite);

  // The direct path ignores transparency, shadow and antialias.
  view.SetObjGraphicRender(false);
  view.GetObj(h)->SoftShadow = TKVVSoftShadow{true, 2.0, 3, 4};
  auto direct = WhiteBitmap();
  view.DrawObjectsToBitmapEx(direct.get(), false, -1);
  EXPECT_EQ(direct->GetPixels_kv24RGB(8, 8), kBlack);
  EXPECT_EQ(Painted(*direct).size(), 81u);

  // The shadow gets radius and offsets times the factor and the transfer rectangle.
  struct Call {
    double radius;
    int32_t ox, oy, x1, y1, x2, y2;
  };
  static std::vector<Call> calls;
  calls.clear();
  const TKVSoftShadowRectFn saved = gKVSoftShadowRect;
  gKVSoftShadowRect = [](TKVBitmap*, double r, int32_t ox, int32_t oy, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    calls.push_back({r, ox, oy, x1, y1, x2, y2});
    return 0;
  };
  view.SetObjGraphicRender(true);
  auto twice = WhiteBitmap();
  view.DrawObjectsToBitmap(twice.get(), true);
  gKVSoftShadowRect = saved;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].radius, 4.0);
  EXPECT_EQ(calls[0].ox, 6);
  EXPECT_EQ(calls[0].oy, 8);
  // Corners 8..25 at factor 2, grown by the pen width 2.
  EXPECT_EQ(calls[0].x1, 6);
  EXPECT_EQ(calls[0].y1, 6);
  EXPECT_EQ(calls[0].x2, 26);
  EXPECT_EQ(calls[0].y2, 26);
}

TEST_F(VectorDraw, AntialiasedEdgesLieBetweenInsideAndOutside) {
  TKVVObject ellipse = Record(kvkELLIPSE, 5, 3, 34, 26);
  ellipse.BrushStyle = bsSolid, ellipse.BrushColor = clBlack;
  Add(ellipse);
  view.SetObjGraphicRender(true);
  auto b = WhiteBitmap();
  view.DrawObjectsToBitmap(b.get(), true);
  int32_t between = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // At factor 2 the corners map to 2x, whose pixel centres lie a quarter pixel up and left.
      const double d = EllipseDistance(x, y, 4.75, 2.75, 33.75, 25.75);
      const double cx = 19.25, cy = 14.25;
      const bool inside = std::pow((x - cx) / 14.5, 2) + std::pow((y - cy) / 11.5, 2) < 1;
      const TRGB p = b->GetPixels_kv24RGB(x, y);
      if (d >= 2) {
        EXPECT_EQ(p, inside ? kBlack : kWhite) << x << "," << y;
      }
      between += d < 2 && !(p == kBlack) && !(p == kWhite);
    }
  EXPECT_GT(between, 20);
}

TEST_F(VectorDraw, BurningIntoGreyAndExtents) {
  TKVVObject box = Record(kvkBOX, 10, 10, 5, 20);
  box.BrushStyle = bsSolid, box.BrushColor = clRed, box.PenColor = clBlue;
  Add(box);
  Add(Record(kvkLINE, 0, 0, 30, 2));
  EXPECT_EQ(view.GetObjectsExtents(), (TRect{0, 0, 31, 21}));

  TKVBitmap grey;
  grey.Allocate(kW, kH, kv8g);
  grey.Fill(255);
  view.DrawObjectsToBitmap(&grey, false);
  ASSERT_EQ(grey.GetPixelFormat(), kv8g);
  const uint8_t inside = grey.GetScanLine(15)[7], pen = grey.GetScanLine(10)[7], line = grey.GetScanLine(1)[15];
  EXPECT_NE(inside, 255);
  EXPECT_NE(inside, pen);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(grey.GetScanLine(25)[25], 255);
}

namespace {
// Blocks of at least gLargeBlock bytes handed out while counting (sanitizer builds only).
std::atomic<int64_t> gLargeBlocks{0};
std::atomic<size_t> gLargeBlock{SIZE_MAX};
#ifdef BRELLWICK_ALLOCATION_WATCH
void CountLargeBlock(const volatile void*, size_t size) {
  if (size >= gLargeBlock.load(std::memory_order_relaxed)) ++gLargeBlocks;
}
void IgnoreFree(const volatile void*) {}
#endif
bool CountLargeBlocks(size_t size) {
#ifdef BRELLWICK_ALLOCATION_WATCH
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountLargeBlock, IgnoreFree) != 0;
  gLargeBlocks = 0;
  gLargeBlock = size;
  return installed;
#else
  (void)size;
  return false;
#endif
}

}  // namespace

// An antialiased object costs what it covers: the rows of a tall picture are listed once a pass,
// not once an object, and its objects draw what they draw on a short one.
TEST_F(VectorDraw, AntialiasedObjectsCostWhatTheyCoverNotThePictureHeight) {
  for (int32_t i = 0; i < 200; ++i) {
    TKVVObject box = Record(kvkBOX, 1 + i % 4, 1 + i % 5, 4 + i % 3, 6);
    box.BrushStyle = bsSolid, box.BrushColor = TColor(0x102030 * (i % 7)), box.Transparency = 100 + i % 100;
    Add(box);
  }
  view.SetObjGraphicRender(true);
  constexpr int32_t tallHeight = 50000;
  auto tall = WhiteBitmap(8, tallHeight), low = WhiteBitmap(8, 10);
  const bool counting = CountLargeBlocks(sizeof(uint8_t*) * tallHeight);
  view.DrawObjectsToBitmap(tall.get(), true);
  const int64_t tables = gLargeBlocks;
  CountLargeBlocks(SIZE_MAX);
  if (counting) EXPECT_LT(tables, 20) << "blocks of a row table or more";
  view.DrawObjectsToBitmap(low.get(), true);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(tall->GetPixels_kv24RGB(x, y), low->GetPixels_kv24RGB(x, y)) << x << "," << y;
  EXPECT_EQ(Painted(*tall).size(), Painted(*low).size());
}

// An ordinary drawing on the graphic path, antialiased or not, keeps its pixels.
TEST_F(VectorDraw, GraphicPathPixelsOfAnOrdinaryDrawing) {
  TKVVObject box = Record(kvkBOX, 5, 4, 30, 20), ellipse = Record(kvkELLIPSE, 20, 10, 60, 45);
  box.BrushStyle = bsSolid, box.BrushColor = clRed, box.PenWidth = 2;
  ellipse.BrushStyle = bsSolid, ellipse.BrushColor = clBlue, ellipse.Transparency = 128;
  ellipse.SoftShadow = TKVVSoftShadow{true, 2.0, 3, 3};
  TKVVObject line = Record(kvkLINE, 2, 50, 70, 3), polyline = Record(kvkPOLYLINE, 10, 30, 50, 55);
  line.PenWidth = 3, line.PenColor = clGreen;
  polyline.PolylinePoints = {{0, 0}, {10, 20}, {20, 5}, {30, 30}};
  polyline.PolylineBox = TRect{0, 0, 30, 30};
  polyline.PenColor = clMaroon;
  for (const TKVVObject& o : {box, ellipse, line, polyline}) Add(o);
  view.SetObjGraphicRender(true);
  uint64_t digests[2];
  for (const bool antialias : {false, true}) {
    auto b = WhiteBitmap(80, 60);
    view.DrawObjectsToBitmap(b.get(), antialias);
    EXPECT_GT(Painted(*b).size(), 1500u);
    digests[antialias] = BitmapDigest(*b);
  }
  // As drawn when each object wrapped the destination again.
  EXPECT_EQ(digests[0], 2208130965899099854u);
  EXPECT_EQ(digests[1], 17626254052139226936u);
}

// A polyline of the point budget's points on one spot, open or closed, draws with wide and
// antialiased pens within a bounded cost; consecutive repeats of a point change nothing of a wide
// stroke's or a fill's pixels.
TEST(VectorDrawWide, RepeatedPointsCostNothingAndChangeNoPixel) {
  TKVVObject line = Record(kvkPOLYLINE, 10, 10, 1900, 1000);
  line.PolylineBox = TRect{0, 0, 10, 10};
  line.PolylinePoints.assign(kKVVMaxPolylinePoints, TPoint{3, 4});
  for (const auto& [pen, closed] : {std::pair{3, false}, {8, false}, {1, false}, {8, true}, {1, true}}) {
    SCOPED_TRACE(testing::Message() << pen << (closed ? " closed" : ""));
    const bool antialias = pen == 1;
    line.PenWidth = pen;
    line.PolylineClosed = closed;
    const TChildCost cost = CostInChild([&] {
      TKelvoraVect view;
      view.AddVObject(line);
      auto picture = WhiteBitmap(1920, 1080);
      view.DrawObjectsToBitmap(picture.get(), antialias);
      return true;
    });
    ASSERT_TRUE(cost.finished);
    EXPECT_LT(cost.cpuSeconds, 8.0);  // sanitizer build; bench/README.md has the release figures
    // the points and their screen points, the picture and (antialiased) the work bitmaps at twice
    // its sides: the painter never takes a copy of the whole run
    const int64_t pointBytes = int64_t(kKVVMaxPolylinePoints) * 8, pictureBytes = 1920 * 1080 * 3;
    if (cost.peakHeld >= 0) {
      EXPECT_LT(cost.peakHeld, 2 * pointBytes + pictureBytes * (antialias ? 12 : 1) + (int64_t(8) << 20));
    }
  }
  const std::vector<TPoint> path{{0, 0}, {3, 7}, {9, 2}, {5, 9}, {1, 4}};
  for (const int32_t pen : {3, 8, 40})
    for (const bool antialias : {false, true})
    for (const bool closed : {false, true}) {
      SCOPED_TRACE(testing::Message() << pen << (antialias ? " antialiased" : "") << (closed ? " closed" : ""));
      std::vector<TPoint> repeated;
      for (const TPoint& p : path) repeated.insert(repeated.end(), {p, p, p});
      std::unique_ptr<TKVBitmap> pictures[2];
      for (int k = 0; k < 2; ++k) {
        TKVVObject o = Record(kvkPOLYLINE, 5, 5, 75, 55);
        o.PolylineBox = TRect{0, 0, 10, 10};
        o.PolylinePoints = k ? repeated : path;
        o.PenWidth = pen;
        o.PolylineClosed = closed;
        TKelvoraVect view;
        view.AddVObject(o);
        pictures[k] = WhiteBitmap(80, 60);
        view.DrawObjectsToBitmap(pictures[k].get(), antialias);
      }
      EXPECT_GT(Painted(*pictures[0]).size(), 100u);
      int32_t differ = 0;
      for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x) differ += !(pictures[0]->GetPixels_kv24RGB(x, y) == pictures[1]->GetPixels_kv24RGB(x, y));
      EXPECT_EQ(differ, 0);
    }
}

// An antialiased paint pays for each segment it outlines (stroked at twice the size, drawn in
// the colour and the alpha pass): a scribble of 2,000 points crossing 1920 x 1080 and 500 short
// strokes on 320 x 240 are outlined whole, a polyline of 200,000 points between two neighbouring
// pixels only as far as the paint's budget goes (that of an A4 page at 300 dpi on 640 x 480 too).
TEST(VectorDrawWide, AntialiasedPolylinesPayForTheSegmentsTheyOutline) {
  const auto outlined = [](int32_t count, bool scribble, int32_t width, int32_t height) {
    TKVVObject line;
    line.Kind = kvkPOLYLINE;
    line.PenColor = 0;
    for (int32_t i = 0; i < count; ++i)
      line.PolylinePoints.push_back(scribble ? TPoint{400 + (i * 37) % 900, 300 + (i * 91) % 500} : TPoint{300 + i % 2, 200});
    line.PolylineBox = TRect{0, 0, 1900, 1000};
    line.x1 = 0, line.y1 = 0, line.x2 = 1900, line.y2 = 1000;
    TKelvoraVect view;
    view.AddVObject(std::move(line));
    auto picture = WhiteBitmap(width, height);
    const int64_t before = KVWideStrokeSegments();
    view.DrawObjectsToBitmap(picture.get(), true);
    return KVWideStrokeSegments() - before;
  };
  EXPECT_EQ(outlined(2000, true, 1920, 1080), 2 * 1999);
  TKelvoraVect strokes;
  for (int32_t i = 0; i < 500; ++i) {
    TKVVObject stroke;
    stroke.Kind = kvkPOLYLINE;
    for (int32_t k = 0; k < 12; ++k) stroke.PolylinePoints.push_back(TPoint{k * 2, (k * 5) % 7});
    stroke.PolylineBox = TRect{0, 0, 22, 6};
    stroke.x1 = (i * 13) % 290, stroke.y1 = (i * 7) % 230, stroke.x2 = stroke.x1 + 22, stroke.y2 = stroke.y1 + 6;
    strokes.AddVObject(std::move(stroke));
  }
  auto small = WhiteBitmap(320, 240);
  const int64_t before = KVWideStrokeSegments();
  strokes.DrawObjectsToBitmap(small.get(), true);
  EXPECT_EQ(KVWideStrokeSegments() - before, 2 * 500 * 11);
  const int64_t pixels = TKelvoraVect::kBudgetPixels * 4;  // at twice the sides
  const int64_t paid = TKelvoraVect::kWideStrokeWorkPerPixel * pixels / TKelvoraVect::kAntialiasedSegmentWork +
                       TKelvoraVect::kAntialiasedSegmentsFloor;
  const int64_t alternating = outlined(200000, false, 640, 480);
  EXPECT_GT(alternating, paid);
  EXPECT_LE(alternating, 2 * paid);
}

// An antialiased paint makes a pass of its own for each of its first kMaxGraphicObjects objects
// (4,096) and draws the rest in one pass: after 4,095 objects off the picture, a filled ellipse,
// then a half-transparent blue box over it and over the red picture, then a second ellipse keep
// their antialiasing and transparency as they have when all are drawn one by one. The stream of
// the object budget (100,000 boxes) still draws on a tall picture (the wide one is in
// bench_vector_hostile).
TEST(VectorDrawWide, AnAntialiasedPaintKeepsTheLookOfObjectsPastItsBudget) {
  TKVVObject ellipse = Record(kvkELLIPSE, 2, 3, 36, 26);
  ellipse.BrushStyle = bsSolid, ellipse.BrushColor = clBlack;
  TKVVObject box = Record(kvkBOX, 20, 5, 70, 25);
  box.PenColor = box.BrushColor = clBlue, box.BrushStyle = bsSolid, box.Transparency = 128;
  const auto between = [](TKVBitmap& b, int32_t x1, int32_t x2) {
    int32_t n = 0;
    for (int32_t y = 0; y < b.GetHeight(); ++y)
      for (int32_t x = x1; x < x2; ++x) {
        const TRGB p = b.GetPixels_kv24RGB(x, y);
        n += !(p == kBlack) && !(p == kRed);
      }
    return n;
  };
  for (const int before : {0, 4095}) {
    SCOPED_TRACE(before);
    TKelvoraVect view;
    for (int i = 0; i < before; ++i) view.AddVObject(Record(kvkBOX, -90, -90, -60, -60));
    view.AddVObject(ellipse);
    view.AddVObject(box);
    TKVVObject second = ellipse;
    second.x1 += 78, second.x2 += 78;
    view.AddVObject(second);
    auto picture = WhiteBitmap(120, 30);
    picture->Fill(0x0000FF);  // red
    view.DrawObjectsToBitmap(picture.get(), true);
    EXPECT_GT(between(*picture, 0, 19), 20);  // the ellipses' edges
    EXPECT_GT(between(*picture, 76, 120), 20);
    EXPECT_EQ(picture->GetPixels_kv24RGB(10, 14), kBlack);
    EXPECT_EQ(picture->GetPixels_kv24RGB(97, 14), kBlack);
    const TRGB overRed = picture->GetPixels_kv24RGB(60, 15), overBlack = picture->GetPixels_kv24RGB(25, 15);
    EXPECT_NEAR(overRed.r, 127, 2);
    EXPECT_EQ(overRed.g, 0);
    EXPECT_NEAR(overRed.b, 128, 2);
    EXPECT_NEAR(overBlack.r, 0, 2);
    EXPECT_NEAR(overBlack.b, 128, 2);
  }

  TKelvoraVect many;
  for (size_t i = 0; i < kKVVMaxObjects; ++i) many.AddVObject(Record(kvkBOX, 1, 2, 30, 40));
  auto tall = WhiteBitmap(60, 8000);
  many.DrawObjectsToBitmap(tall.get(), true);
  EXPECT_FALSE(tall->GetPixels_kv24RGB(1, 20) == kWhite);
  EXPECT_EQ(tall->GetPixels_kv24RGB(15, 20), kWhite);
}
