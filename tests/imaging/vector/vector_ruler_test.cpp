// Rulers, dimension lines and angle measures.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include <QImage>
#include "tests/imaging/vector/vector_test_support.h"

namespace {
using Points = std::set<std::pair<int32_t, int32_t>>;

std::unique_ptr<TKVBitmap> WhiteBitmap(int32_t w, int32_t h) {
  auto b = std::make_unique<TKVBitmap>();
  b->Allocate(w, h, kv24RGB);
  b->Fill(0xFFFFFF);
  b->SetLocation(kvTBitmap);
  return b;
}

Points Painted(TKVBitmap& b) {
  Points out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      if (!(b.GetPixels_kv24RGB(x, y) == TRGB{255, 255, 255})) out.insert({x, y});
  return out;
}

TKVVObject Ruler(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit, TKVVRulerType type) {
  TKVVObject o;
  o.Kind = kvkRULER;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  o.RulerUnit = unit, o.RulerType = type;
  o.PenColor = clBlack;
  o.LogFont = TestFont("Arial", -8);
  o.LogFont->lfEscapement = 0;
  return o;
}

bool InColumn(const Points& p, int32_t x, int32_t y) { return p.count({x, y}) != 0; }
}  // namespace

TEST(VectorRuler, SegmentAndRulerAngle) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(10, 10);
  b.Canvas().Brush.Color = clWhite;
  b.Canvas().FillRect(TRect{0, 0, 10, 10});
  b.Canvas().Pen.Color = clBlack;
  KVDrawSegment(b.Canvas(), 2, 3, 7, 3);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(b.Canvas().GetPixel(x, 3) == clBlack, x >= 2 && x <= 7) << x;

  const struct {
    int32_t x1, y1, x2, y2;
    double angle;
  } cases[] = {
      {0, 0, 10, 0, 0},           {0, 0, -10, 0, M_PI},         {0, 0, 0, -10, M_PI / 2},
      {0, 0, 0, 10, 3 * M_PI / 2}, {0, 0, 10, -10, M_PI / 4},  {0, 0, -10, 10, 5 * M_PI / 4},
      {5, 5, 5, 5, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(KVRulerAngle(c.x1, c.y1, c.x2, c.y2), c.angle, 1e-12) << c.x2 << "," << c.y2;
}

TEST(VectorRuler, InchScaleAt300DpiTicksEveryThirtyColumns) {
  TKelvoraVect view;
  view.SetDPIX(300);
  view.SetDPIY(300);
  view.AddVObject(Ruler(0, 10, 650, 10, kvuINCHES, kvrtRULER));
  auto b = WhiteBitmap(700, 120);
  view.DrawObjectsToBitmap(b.get(), false);
  const Points p = Painted(*b);
  for (int32_t x = 0; x <= 650; ++x) {
    ASSERT_TRUE(InColumn(p, x, 10)) << x;
    const int32_t reach = x % 300 == 0 ? 12 : x % 150 == 0 ? 8 : x % 30 == 0 ? 6 : 0;
    EXPECT_EQ(InColumn(p, x, 10 + reach), true) << x;
    EXPECT_EQ(InColumn(p, x, 10 + reach + 1), false) << x;
    EXPECT_EQ(InColumn(p, x, 10 - reach - 1), false) << x;
  }
  // Labels 0, 1, 2 stand below the line beside their large ticks, and nowhere else.
  std::set<int32_t> labelled;
  for (const auto& [x, y] : p)
    if (y > 30) labelled.insert(x / 100);
  EXPECT_EQ(labelled, (std::set<int32_t>{0, 3, 6}));
}

TEST(VectorRuler, LongAndEmptyRulers) {
  TKelvoraVect view;
  view.SetDPIX(300);
  view.SetDPIY(300);
  // A nanometre scale would need 8.5 x 10^8 ticks: only its line.
  view.AddVObject(Ruler(0, 5, 999, 5, kvuNANOMETERS, kvrtRULER));
  auto b = WhiteBitmap(1000, 20);
  view.DrawObjectsToBitmap(b.get(), false);
  Points line;
  for (int32_t x = 0; x < 1000; ++x) line.insert({x, 5});
  EXPECT_EQ(Painted(*b), line);

  // A pixel scale at 100 %: a tick every tenth of a pixel merges into a band.
  view.RemoveAllObjects();
  view.AddVObject(Ruler(0, 20, 99, 20, kvuPIXELS, kvrtRULER));
  auto band = WhiteBitmap(100, 40);
  view.DrawObjectsToBitmap(band.get(), false);
  const Points p = Painted(*band);
  for (int32_t x = 0; x < 100; ++x) EXPECT_TRUE(InColumn(p, x, 8) && InColumn(p, x, 32)) << x;

  // Coinciding end points: nothing at all, of either type.
  for (TKVVRulerType type : {kvrtRULER, kvrtQUOTECENTER}) {
    view.RemoveAllObjects();
    view.AddVObject(Ruler(7, 7, 7, 7, kvuPIXELS, type));
    auto empty = WhiteBitmap(20, 20);
    view.DrawObjectsToBitmap(empty.get(), false);
    EXPECT_TRUE(Painted(*empty).empty());
  }
}

// Ticks a tenth of a pixel apart repeat their segments; the ruler paints, around its line, the
// pixels of its line and every tick drawn on its own (each at its truncated place, of its length).
TEST(VectorRuler, DenseTicksPaintWhatEveryTickPaints) {
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical);
    const int32_t x1 = vertical ? 30 : 0, y1 = vertical ? 0 : 30, x2 = vertical ? 30 : 99, y2 = vertical ? 99 : 30;
    TKVVObject ruler = Ruler(x1, y1, x2, y2, kvuPIXELS, kvrtRULER);
    ruler.PenWidth = 3;
    TKelvoraVect view;
    view.AddVObject(ruler);
    auto drawn = WhiteBitmap(120, 120);
    view.DrawObjectsToBitmap(drawn.get(), false);

    auto reference = WhiteBitmap(120, 120);
    TCanvas& canvas = reference->GetVclBitmap()->Canvas();
    canvas.Pen.Color = clBlack;
    canvas.Pen.Width = 3;
    KVDrawSegment(canvas, x1, y1, x2, y2);
    const double nx = vertical ? 1 : 0, ny = vertical ? 0 : 1, ux = vertical ? 0 : 1, uy = vertical ? 1 : 0;
    for (int32_t k = 0; k * 0.1 <= 99; ++k) {
      const int32_t L = k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 6;
      const double o = k * 0.1;
      KVDrawSegment(canvas, x1 + int32_t(nx * L + o * ux), y1 + int32_t(ny * L + o * uy),
                    x1 + int32_t(-nx * L + o * ux), y1 + int32_t(-ny * L + o * uy));
    }
    Points near, expected;
    for (const auto& [x, y] : Painted(*drawn))
      if (std::abs((vertical ? x : y) - 30) <= 14) near.insert({x, y});
    for (const auto& [x, y] : Painted(*reference))
      if (std::abs((vertical ? x : y) - 30) <= 14) expected.insert({x, y});
    EXPECT_EQ(near, expected);
    EXPECT_GT(expected.size(), 100u * 20);
  }
}

TEST(VectorRuler, DimensionLineCountsBothEndPixels) {
  TKelvoraVect view;
  EXPECT_EQ(view.RulerQuoteText(0, 0, 100, 0, kvuPIXELS, 1, 1), "101.00 pixels");
  EXPECT_EQ(view.RulerQuoteText(100, 0, 0, 0, kvuPIXELS, 1, 1), "101.00 pixels");
  EXPECT_EQ(view.RulerQuoteText(0, 0, 0, 99, kvuPIXELS, 0.5, 0.5), "50.00 pixels");
  view.SetDPIX(100);
  view.SetDPIY(100);
  EXPECT_EQ(view.RulerQuoteText(0, 0, 99, 0, kvuINCHES, 1, 1), "1.00 inches");

  // The centred text stands along the line between its end ticks.
  view.AddVObject(Ruler(10, 30, 190, 30, kvuPIXELS, kvrtQUOTECENTER));
  auto b = WhiteBitmap(200, 60);
  view.DrawObjectsToBitmap(b.get(), false);
  const Points p = Painted(*b);
  for (int32_t y = 21; y <= 39; ++y) EXPECT_TRUE(InColumn(p, 10, y) && InColumn(p, 190, y)) << y;
  int32_t textLeft = 200, textRight = -1;
  for (const auto& [x, y] : p)
    if (y > 31 && x > 12 && x < 188) textLeft = std::min(textLeft, x), textRight = std::max(textRight, x);
  ASSERT_GT(textRight, textLeft);
  EXPECT_NEAR((textLeft + textRight) / 2.0, 100, 8);
}

TEST(VectorRuler, AngleValues) {
  const struct {
    TPoint p0, p1, p2;
    double degrees;
  } cases[] = {
      {{0, 100}, {0, 0}, {100, 0}, 90},
      {{100, 0}, {0, 0}, {0, 100}, 270},
      {{0, 0}, {1, 1}, {4, 4}, 180},  // the cosine comes out just below -1
      {{0, 0}, {3, 0}, {10, 0}, 180},
      {{10, 0}, {0, 0}, {10, 10}, 315},
      {{5, 5}, {5, 5}, {5, 5}, 60},  // every length 0 counts as 1
  };
  for (const auto& c : cases) {
    const TPoint points[3] = {c.p0, c.p1, c.p2};
    const double value = TKelvoraVect::AngleValue(points);
    EXPECT_FALSE(std::isnan(value));
    EXPECT_NEAR(value, c.degrees, 1e-9) << c.p2.x << "," << c.p2.y;
  }
  TKelvoraVect view;
  TKVVObject angle;
  angle.Kind = kvkANGLE;
  angle.AnglePoints[0] = {0, 100}, angle.AnglePoints[1] = {0, 0}, angle.AnglePoints[2] = {100, 0};
  const int32_t h = view.AddVObject(angle);
  EXPECT_NEAR(view.GetAngleValue(h), 90, 1e-9);
  view.GetObj(h)->AnglePoints[2].x = -1000000;
  EXPECT_EQ(view.GetAngleValue(h), 0);
  EXPECT_EQ(TKelvoraVect::CountAnglePoints(view.GetObj(h)->AnglePoints, 3), 2);
}

TEST(VectorRuler, AngleWithTwoPointsDrawsOneArmAndNoText) {
  TKelvoraVect view;
  TKVVObject angle;
  angle.Kind = kvkANGLE;
  angle.PenColor = clBlack;
  angle.AnglePoints[0] = {5, 20}, angle.AnglePoints[1] = {30, 20}, angle.AnglePoints[2] = {-1000000, 0};
  view.AddVObject(angle);
  auto b = WhiteBitmap(40, 40);
  view.DrawObjectsToBitmap(b.get(), false);
  const Points p = Painted(*b);
  ASSERT_GE(p.size(), 25u);
  for (const auto& [x, y] : p) EXPECT_TRUE(y == 20 && x >= 5 && x <= 30) << x << "," << y;

  // All three: both arms, the arc between them and the value at the vertex.
  view.GetObj(view.GetObjFromIndex(0))->AnglePoints[2] = {30, 0};
  auto full = WhiteBitmap(60, 40);
  view.DrawObjectsToBitmap(full.get(), false);
  const Points q = Painted(*full);
  EXPECT_TRUE(q.count({30, 5}));   // the second arm
  EXPECT_TRUE(q.count({25, 20}));  // the first arm
  int32_t right = 0;
  for (const auto& [x, y] : q) right = std::max(right, x);
  EXPECT_GT(right, 40);  // "90.00°" written from the vertex to the right
}

namespace {
// An image target that adds up the areas its canvas paints.
class TPaintedAreaTarget : public TImageCanvasTarget {
public:
  using TImageCanvasTarget::TImageCanvasTarget;
  QImage* BeginPaintArea(const QRect& area, QPoint& origin) override {
    painted += int64_t(area.width()) * area.height();
    return TImageCanvasTarget::BeginPaintArea(area, origin);
  }
  int64_t painted = 0;
};

// A white picture with a canvas on it, and an extent for a ruler to grow.
struct TRulerPicture {
  TRulerPicture(int32_t w, int32_t h) : image(w, h, QImage::Format_RGB32), target(&image), canvas(&target) {
    image.fill(Qt::white);
  }
  QImage image;
  TPaintedAreaTarget target;
  TCanvas canvas;
  TRect extent{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
};
}  // namespace

// A pixel scale of 100,000 ticks drawn with the widest pen covers a small picture at every tick:
// its ticks and labels stop after some covers of it (each tick painted the picture before), while
// its extent is the whole ruler's and a scale with an ordinary pen paints every tick.
TEST(VectorRuler, TicksAsWideAsThePictureStopAfterAFewCoversOfIt) {
  constexpr int64_t kCovers = 16, kAllowance = int64_t(1) << 22;
  TKelvoraVect view;
  for (const int32_t width : {32767, 3}) {
    SCOPED_TRACE(width);
    TRulerPicture p(64, 64);
    view.DrawRuler(p.canvas, 0, 32, 9999, 32, kvuPIXELS, clBlack, width, kvrtRULER, 1, 1, p.extent, nullptr);
    EXPECT_GE(p.extent.Right, 9999);
    if (width > 64) {
      EXPECT_LE(p.target.painted, 2 * (kCovers * 64 * 64 + kAllowance));
    } else {
      // a large tick at each column, to the last
      for (const int32_t x : {0, 31, 63}) EXPECT_EQ(p.image.pixel(x, 32 + 12), qRgb(0, 0, 0)) << x;
      EXPECT_EQ(p.image.pixel(63, 32 + 14), qRgb(255, 255, 255));
    }
  }
}

// A dense scale (a tick every few hundredths of a pixel) with a wide pen in a zoomed view paints
// a band of overlapping ticks many times its area: it is drawn to its last tick.
TEST(VectorRuler, ADenseScaleWithAWidePenDrawsToItsLastTick) {
  TKelvoraVect view;
  for (const int32_t width : {20, 40}) {
    SCOPED_TRACE(width);
    TRulerPicture p(640, 480);
    view.DrawRuler(p.canvas, -115, 130, 185, 280, kvuMICRONS, clBlack, width, kvrtRULER, 0.25, 0.25, p.extent, nullptr);
    // the large ticks reach 48 pixels across the line (from (185, 280), across it (1, -2) / sqrt 5)
    for (const auto& [x, y] : {std::pair{202, 244}, std::pair{167, 315}}) EXPECT_EQ(p.image.pixel(x, y), qRgb(0, 0, 0)) << x;
  }
}
