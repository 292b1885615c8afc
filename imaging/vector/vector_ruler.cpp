// TKelvoraVect: rulers (scales and dimension lines) and angle measures.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/numeric_helpers.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"
#include "platform/float_text.h"

namespace {
// Stands in an angle point's x for a point that is not placed yet; CountAnglePoints stops at the
// first one it meets.
constexpr int32_t kUnset = -1000000;
// A scale ruler with more ticks than this draws only its line.
constexpr double kMaxTicks = 100000;

// A scale's ticks and labels are drawn while their ink on the canvas stays within this many times
// its visible area plus an allowance: a pen as wide as the picture makes every tick cover it.
constexpr int64_t kRulerInkCovers = 16, kRulerInkAllowance = int64_t(1) << 22;

// The sum is made in 64 bits and then held to the 32-bit range, so an end point near the limits
// sticks at the limit instead of wrapping to the other side of the canvas.
int32_t Add(int32_t a, double d) { return KVSaturate32(int64_t(a) + KVTrunc(d)); }

// What is left of a budget of ink on the canvas's visible area, spent box by box by the ticks and
// labels whose box holds a sixteenth of that area or more: those as large as the picture are what
// cost, while the ticks of a dense scale, each small, overlap in a band however wide their pen.
class TInkBudget {
public:
  // For a visible area of 1000 by 800 the budget is 16 * 800000 + 4194304 = 16994304 pixels. The
  // fixed allowance keeps small canvases from running out after a few ticks.
  explicit TInkBudget(const TRect& visible) : visible_(visible) {
    area_ = int64_t(visible.Width()) * visible.Height();
    left_ = kRulerInkCovers * area_ + kRulerInkAllowance;
  }
  // The budget may go below zero: the box that uses it up is still drawn whole, and drawing stops
  // with the next one.
  bool Left() const { return left_ > 0; }
  // The box's corners, right and bottom excluded.
  void Spend(int64_t l, int64_t t, int64_t r, int64_t b) {
    // The box is cut to the visible area first, in 64 bits because callers pass corners already
    // widened by the pen. A box wholly outside gives a width or height of zero or less and costs
    // nothing.
    const int64_t w = std::min<int64_t>(r, visible_.Right) - std::max<int64_t>(l, visible_.Left);
    const int64_t h = std::min<int64_t>(b, visible_.Bottom) - std::max<int64_t>(t, visible_.Top);
    // With 1000 by 800 visible, a box of 250 by 200 costs its 50000 pixels (16 * 50000 = 800000),
    // while one of 249 by 200 costs nothing.
    if (w > 0 && h > 0 && 16 * w * h >= area_) left_ -= w * h;
  }

private:
  TRect visible_;
  int64_t area_ = 0, left_ = 0;
};

// Whether a round-capped solid stroke of this width along a-b (pixels named) covers all of
// visible, a pixel to spare: then whatever the ruler draws after it in its colour changes nothing.
bool TickCovers(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t width, const TRect& visible) {
  // Half the pen less the spare pixel: a width of 32 reaches 15 pixels from the segment's axis,
  // and a width of 2 or less reaches none, so it never counts as covering.
  const double reach = width / 2.0 - 1;
  // A segment of no length is turned away here because length2 is the divisor below.
  if (reach <= 0 || visible.Width() <= 0 || visible.Height() <= 0 || (ax == bx && ay == by)) return false;
  // Pixels are named by their corner, so half a pixel moves the axis to their centres.
  const double x0 = ax + 0.5, y0 = ay + 0.5, dx = double(bx) - ax, dy = double(by) - ay;
  const double length2 = dx * dx + dy * dy;
  // Testing the four corners is enough: a round-capped stroke is a convex shape, so when it holds
  // every corner of the rectangle it holds the whole rectangle.
  for (const double cx : {double(visible.Left), double(visible.Right)})
    for (const double cy : {double(visible.Top), double(visible.Bottom)}) {
      // The corner is projected on the segment and t is held to 0..1, so a corner beyond an end is
      // measured from that end, which is what the round cap covers.
      const double t = std::clamp(((cx - x0) * dx + (cy - y0) * dy) / length2, 0.0, 1.0);
      const double ox = cx - (x0 + t * dx), oy = cy - (y0 + t * dy);
      if (ox * ox + oy * oy > reach * reach) return false;
    }
  return true;
}
}  // namespace

// The two points go out as a polygon, whose outline runs to the second point and back to the
// first.
void KVDrawSegment(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  canvas.Polygon({TPoint{x1, y1}, TPoint{x2, y2}});
}

// Angle of the line in radians, from 0 up to but not including 2 pi, counterclockwise as seen on
// the screen. Rows grow downwards, hence y1 - y2: from (0,0) straight down to (0,10), atan2(-10,
// 0) gives -pi/2, returned as 3 pi/2. The last test catches a tiny negative angle that rounds to 2
// pi when the turn is added.
double KVRulerAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) return 0;
  double phi = std::atan2(double(y1) - y2, double(x2) - x1);
  if (phi < 0) phi += 2 * M_PI;
  return phi >= 2 * M_PI ? 0 : phi;
}

// Changes the canvas's font and brush and restores neither; DrawRuler and DrawAngle save the font
// before the call and put it back at their end. Without a font record the canvas keeps its own
// face and size.
void TKelvoraVect::RulerFont(TCanvas& canvas, const LOGFONT* font, TColor colour, double invZoomY) {
  if (font) {
    // strnlen stops at the field's size, so a face name that fills the field without a closing
    // zero is not read past its end.
    canvas.Font.Name = Cp1252ToUtf8(std::string(font->lfFaceName, strnlen(font->lfFaceName, sizeof font->lfFaceName)));
    // The sign of the height is dropped. A height of -12 with invZoomY 2 gives 6 points, and with
    // invZoomY 8 the 1.5 is raised to the minimum of 3.
    const double points = std::abs(double(font->lfHeight)) / invZoomY;
    canvas.Font.SetSize(std::max(3, KVTrunc(points)));
  }
  canvas.Font.Orientation = 0;
  canvas.Font.Color = colour;
  canvas.Brush.Style = bsClear;
}

void TKelvoraVect::DrawRuler(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                             TColor colour, int32_t width, TKVVRulerType rulerType, double invZoomX, double invZoomY,
                             TRect& extent, const LOGFONT* font) {
  // Both checks come before any canvas state is touched, so these exits have nothing to restore.
  // They also protect the divisions by len here and by the zoom factors in the methods called
  // below.
  if (x1 == x2 && y1 == y2) return;
  if (!std::isfinite(invZoomX) || !std::isfinite(invZoomY) || invZoomX <= 0 || invZoomY <= 0) return;
  const TFont savedFont = canvas.Font;
  RulerFont(canvas, font, colour, invZoomY);
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = std::clamp(width, 1, 32767);
  canvas.Pen.Style = psSolid;
  canvas.Pen.Color = colour;
  KVDrawSegment(canvas, x1, y1, x2, y2);
  KVGrowExtent(extent, x1, y1);
  KVGrowExtent(extent, x2, y2);
  const double len = _DistPoint2Point(x1, y1, x2, y2);
  const double ux = (double(x2) - x1) / len, uy = (double(y2) - y1) / len;
  // (nx, ny) is the unit normal used for ticks, end marks and label offsets. A horizontal line
  // takes (0, 1), downwards; any other line takes the normal that does not point down. From (0,0)
  // to (30,40), u is (0.6, 0.8) and n is (0.8, -0.6).
  double nx = 0, ny = 1;
  if (y1 != y2) {
    if (x1 <= x2)
      nx = uy, ny = -ux;
    else
      nx = -uy, ny = ux;
  }
  // True when the line falls from left to right on the screen, whichever end was given first.
  // DrawRulerScale places its labels differently then.
  const bool slopesDown = (x1 < x2 && y1 < y2) || (x2 < x1 && y2 < y1);
  if (rulerType == kvrtRULER)
    DrawRulerScale(canvas, x1, y1, x2, y2, unit, nx, ny, ux, uy, len, slopesDown, invZoomX, invZoomY, extent);
  else
    DrawRulerQuote(canvas, x1, y1, x2, y2, unit, rulerType, nx, ny, ux, uy, len, invZoomX, invZoomY, extent);
  // The font alone is put back; the pen and brush settings stay on the canvas.
  canvas.Font = savedFont;
}

// Uses the pen and font as DrawRuler set them, after the ruler's own line is drawn. Each tick
// crosses the line, and every tenth one carries a number.
void TKelvoraVect::DrawRulerScale(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                                  double nx, double ny, double ux, double uy, double len, bool slopesDown,
                                  double invZoomX, double invZoomY, TRect& extent) {
  const int32_t small = KVTrunc(6 / invZoomY), medium = KVTrunc(8 / invZoomY), large = KVTrunc(12 / invZoomY);
  double cx, cy;
  CalcCoef(cx, cy, unit);
  // Pixels times coefficient times zoom gives a length in the unit, so sx and sy are the pixels in
  // a tenth of a unit. With zoom 1 and cx 0.01, mx is 0.1 and sx is 10 pixels a tick, with a label
  // every 100 pixels.
  const double mx = invZoomX * cx * 10, my = invZoomY * cy * 10;
  if (mx == 0 || my == 0 || !std::isfinite(mx) || !std::isfinite(my)) return;
  const double sx = 1 / mx, sy = 1 / my;
  const double step = std::hypot(sx * ux, sy * uy);
  // Written as !(step > 0) so that a step that is not a number leaves here too, as well as zero.
  if (!(step > 0) || len / step > kMaxTicks) return;
  int32_t left = x1, top = y1, right = x2, bottom = y2;
  OrdCor(left, top, right, bottom);
  // Ticks closer than a pixel repeat the segment of the tick before of their length: copy mode
  // paints the same pixels again, so each is drawn once.
  std::array<int32_t, 4> lastTick[3] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  const TRect visible = canvas.GetClipRect();
  TInkBudget ink(visible);
  // by the ruler's line or a tick: nothing drawn after it shows
  bool covered = TickCovers(x1, y1, x2, y2, canvas.Pen.Width, visible);
  const int64_t halfPen = canvas.Pen.Width / 2 + 1;
  double distance = 0;
  for (int64_t k = 0; distance < len || k == 0; ++k) {
    // Each position is worked out from k, not added to the one before, so rounding does not pile
    // up along a long ruler.
    const double ox = k * sx * ux, oy = k * sy * uy;
    distance = std::hypot(ox, oy);
    const int32_t bx = Add(x1, ox), by = Add(y1, oy);
    // The loop tests the distance of the tick before, so the last round can pass the end. With len
    // 95 and a step of 10 along a row, k = 10 still runs and lands at 100, outside the line's box,
    // and is skipped.
    if (!_InRect(bx, by, left, top, right, bottom)) continue;
    const int32_t kind = k % 10 == 0 ? 2 : k % 5 == 0 ? 1 : 0;
    const int32_t L = kind == 2 ? large : kind == 1 ? medium : small;
    const int32_t v = Add(x1, nx * L + ox), w = Add(y1, ny * L + oy);
    const int32_t ex = Add(x1, -nx * L + ox), ey = Add(y1, -ny * L + oy);
    // The last tick is kept per length because a long tick between two short ones must not hide
    // that the short ones coincide. A tick is also skipped once the budget is spent or the picture
    // is already covered.
    if (const std::array<int32_t, 4> tick{v, w, ex, ey}; tick != lastTick[kind] && ink.Left() && !covered) {
      KVDrawSegment(canvas, v, w, ex, ey);
      covered = TickCovers(v, w, ex, ey, canvas.Pen.Width, visible);
      ink.Spend(int64_t(std::min(v, ex)) - halfPen, int64_t(std::min(w, ey)) - halfPen,
                int64_t(std::max(v, ex)) + halfPen + 1, int64_t(std::max(w, ey)) + halfPen + 1);
      lastTick[kind] = tick;
    }
    // The extent grows for skipped ticks too, so it does not depend on what the ink budget or the
    // clip let through.
    KVGrowExtent(extent, v, w);
    KVGrowExtent(extent, ex, ey);
    if (k % 10 != 0) continue;
    const std::string label = std::to_string(k / 10);
    // D is twice the label's height and C half its width, rounded down.
    const double D = 2.0 * canvas.TextHeight(label), C = double(canvas.TextWidth(label) / 2);
    int32_t lx, ly;
    // Labels are offset from (v, w), the tick's end on the normal's side. For n = (0.8, -0.6) and
    // a label 10 wide and 10 high, D is 20 and C is 5: lx = v + 16 - 8 - 3 = v + 5 and ly = w - 12
    // - 4 + 20 = w + 4.
    if (slopesDown) {
      lx = KVTrunc(D * nx + v - 2 * C * nx + C * ny);
      ly = KVSaturate32(int64_t(KVTrunc(D * ny + w - C * nx)) + 20);
    } else {
      lx = KVTrunc(D * nx + v + C * ny);
      ly = KVSaturate32(int64_t(KVTrunc(D * ny + w + C * nx)) + 20);
    }
    if (ink.Left() && !covered) {
      canvas.TextOut(lx, ly, label);
      // 2 * C loses a pixel when the width is odd; the added 1 makes up for it.
      ink.Spend(lx, ly, int64_t(lx) + 2 * int64_t(C) + 1, int64_t(ly) + int64_t(D / 2) + 1);
    }
    KVGrowExtent(extent, KVSaturate32(int64_t(lx) - 15), KVSaturate32(int64_t(ly) - 15));
    KVGrowExtent(extent, KVSaturate32(int64_t(lx) + 15), KVSaturate32(int64_t(ly) + 15));
    // Large fonts reach past those 15 pixels: the label's cell too.
    KVGrowExtent(extent, KVSaturate32(int64_t(lx) + 2 * int64_t(C) + 1), KVSaturate32(int64_t(ly) + D / 2));
  }
}

void TKelvoraVect::DrawRulerQuote(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                                  TKVVRulerType rulerType, double nx, double ny, double ux, double uy, double len,
                                  double invZoomX, double invZoomY, TRect& extent) {
  // Half the length of the marks at both ends, divided by each axis's zoom, so that a zoomed
  // drawing gets marks in proportion.
  const int32_t a = KVTrunc(9 / invZoomX), b = KVTrunc(9 / invZoomY);
  for (const TPoint& p : {TPoint{x1, y1}, TPoint{x2, y2}}) {
    const int32_t sx = Add(p.x, nx * a), sy = Add(p.y, ny * b), ex = Add(p.x, -nx * a), ey = Add(p.y, -ny * b);
    KVDrawSegment(canvas, sx, sy, ex, ey);
    KVGrowExtent(extent, sx, sy);
    KVGrowExtent(extent, ex, ey);
  }
  // The text runs along the line: p is the direction measured clockwise on the screen.
  const double phi = KVRulerAngle(x1, y1, x2, y2);
  const double p = phi == 0 ? 0 : 2 * M_PI - phi;
  // The font takes tenths of a degree, counterclockwise, hence the minus. A line straight down has
  // phi 3 pi/2 and p pi/2, giving about -900.
  canvas.Font.Orientation = KVTrunc(-p * 180 / M_PI * 10);
  const std::string text = RulerQuoteText(x1, y1, x2, y2, unit, invZoomX, invZoomY);
  // Measured before a space is added to the shown text, so the placement below works with the bare
  // text.
  const int32_t tw = canvas.TextWidth(text), th = canvas.TextHeight(text);
  int32_t px = x1, py = y1;
  std::string shown = text;
  if (rulerType == kvrtQUOTEBEGIN) {
    shown = " " + text;
  } else if (rulerType == kvrtQUOTECENTER) {
    px = Add(x1, ux * (len - tw) / 2), py = Add(y1, uy * (len - tw) / 2);
  } else {
    shown = text + " ";
    px = Add(x1, ux * (len - tw)), py = Add(y1, uy * (len - tw));
  }
  canvas.TextOut(px, py, shown);
  // The corner opposite the text's origin: tw along the line and th across it. For a line running
  // right this is (px + tw, py + th).
  const int32_t qx = Add(px, ux * tw - uy * th), qy = Add(py, uy * tw + ux * th);
  for (const TPoint& q : {TPoint{px, py}, TPoint{qx, qy}}) {
    KVGrowExtent(extent, q.x, q.y);
    KVGrowExtent(extent, KVSaturate32(int64_t(q.x) - 15), KVSaturate32(int64_t(q.y) - 15));
    KVGrowExtent(extent, KVSaturate32(int64_t(q.x) + 15), KVSaturate32(int64_t(q.y) + 15));
  }
}

std::string TKelvoraVect::RulerQuoteText(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                                         double invZoomX, double invZoomY) {
  double cx, cy;
  CalcCoef(cx, cy, unit);
  // The 1 counts the pixels of both ends: from x 0 to 99 is 100 pixels, which at a coefficient of
  // 0.01 and zoom 1 is 1.00. Each axis is scaled before the root, since the two may have different
  // resolutions.
  const double dx = (std::abs(double(x2) - x1) + 1) * cx * invZoomX, dy = (std::abs(double(y2) - y1) + 1) * cy * invZoomY;
  return FloatToStrF(std::sqrt(dx * dx + dy * dy), ffFixed, floatPrecision_, floatDigits_) + " " +
         strunits[unit < 8 ? unit : 0];
}

// ---- angles ----

int32_t TKelvoraVect::CountAnglePoints(const TPoint* points, int32_t count) {
  // Looks at three points at most, and a point placed after an unset one is not counted.
  int32_t n = 0;
  while (n < std::min(count, 3) && points[n].x != kUnset) ++n;
  return n;
}

// The angle in degrees at points[1], from the law of cosines, then opened to a full turn by the
// side on which points[2] lies. With (0,10), (0,0), (10,0) it is 90; with the first and last
// points exchanged it is 270.
double TKelvoraVect::AngleValue(const TPoint (&points)[3]) {
  const TPoint &p0 = points[0], &p1 = points[1], &p2 = points[2];
  const auto length = [](const TPoint& a, const TPoint& b) {
    const double d = std::hypot(double(a.x) - b.x, double(a.y) - b.y);
    // Coinciding points count as one pixel apart, so the division below never meets a zero.
    return d == 0 ? 1.0 : d;
  };
  const double a = length(p2, p1), b = length(p2, p0), c = length(p1, p0);
  double angle = double(KVArcCos((a * a + c * c - b * b) / (2 * a * c)));
  const double d1x = double(p1.x) - p0.x, d1y = double(p1.y) - p0.y;
  const double d2x = double(p2.x) - p0.x, d2y = double(p2.y) - p0.y;
  int orientation;
  if (d1x * d2y > d1y * d2x)
    orientation = 1;
  else if (d1x * d2y < d1y * d2x || d1x * d2x < 0 || d1y * d2y < 0)
    orientation = -1;
  else
    orientation = d1x * d1x + d1y * d1y < d2x * d2x + d2y * d2y ? 1 : 0;
  // Orientations 1 and 0 keep the angle as it is; -1 takes the reflex side.
  if (orientation == -1) angle = 2 * M_PI - angle;
  return angle / M_PI * 180;
}

double TKelvoraVect::GetAngleValue(int32_t hobj) {
  PKVVObject obj = Live(hobj);
  // Objects of another kind and angles with fewer than three placed points give 0.
  if (!obj || obj->Kind != kvkANGLE || CountAnglePoints(obj->AnglePoints, 3) < 3) return 0;
  return AngleValue(obj->AnglePoints);
}

void TKelvoraVect::DrawAngle(TCanvas& canvas, const TPoint (&points)[3], TColor colour, int32_t width, TRect& extent,
                             bool clientMapping, int32_t factor, double invZoomX, double invZoomY,
                             const LOGFONT* font) {
  (void)invZoomX;
  // An angle still being placed can be drawn: two points give one arm, while a single point just
  // enters the extent.
  const int32_t count = CountAnglePoints(points, 3);
  if (count == 0) return;
  const TFont savedFont = canvas.Font;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = std::clamp(width, 1, 32767);
  canvas.Pen.Style = psSolid;
  canvas.Pen.Color = colour;
  RulerFont(canvas, font, colour, std::isfinite(invZoomY) && invZoomY > 0 ? invZoomY : 1.0);
  std::vector<TPoint> mapped;
  for (int32_t i = 0; i < count; ++i) {
    // The drawing uses mapped points, while the number below is computed from the original ones,
    // so zooming does not alter the printed value.
    mapped.push_back(TPoint{VXBmp2Scr(points[i].x, clientMapping, factor), VYBmp2Scr(points[i].y, clientMapping, factor)});
    KVGrowExtent(extent, mapped.back().x, mapped.back().y);
  }
  if (count > 1) canvas.Polyline(mapped);
  if (count == 3) {
    const TPoint& v = mapped[1];
    // The two bytes are the degree sign in UTF-8.
    const std::string text = FloatToStrF(AngleValue(points), ffFixed, floatPrecision_, floatDigits_) + "\xC2\xB0";
    canvas.TextOut(v.x, v.y, text);
    KVGrowExtent(extent, v.x, v.y);
    KVGrowExtent(extent, KVSaturate32(int64_t(v.x) + canvas.TextWidth(text)),
                 KVSaturate32(int64_t(v.y) + canvas.TextHeight(text)));
    // The arc's radius is a quarter of the shorter arm: arms of 100 and 60 pixels give 15.
    const auto dist = [&](const TPoint& p) { return KVTrunc(_DistPoint2Point(p.x, p.y, v.x, v.y)) / 4; };
    const int32_t r = std::min(dist(mapped[2]), dist(mapped[0]));
    const int32_t l = KVSaturate32(int64_t(v.x) - r), t = KVSaturate32(int64_t(v.y) - r);
    const int32_t rr = KVSaturate32(int64_t(v.x) + r), bb = KVSaturate32(int64_t(v.y) + r);
    canvas.Arc(l, t, rr, bb, mapped[0].x, mapped[0].y, mapped[2].x, mapped[2].y);
    KVGrowExtent(extent, l, t);
    KVGrowExtent(extent, rr, bb);
  }
  canvas.Font = savedFont;
}
