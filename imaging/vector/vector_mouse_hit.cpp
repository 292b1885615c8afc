// TKelvoraVect: hit testing of objects, grips and polyline points, click selection and the
// move and resize steps of the mouse.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "imaging/core/numeric_helpers.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"

namespace {
// Start value of the searches. A distance has to be smaller than this to count.
constexpr double kNoDistance = 2147483647.0;
// Spokes or outline points tested on an ellipse: a radius read from a file may be huge.
constexpr int64_t kMaxEllipseSegments = 65536;
constexpr int32_t kUnset = -1000000;
constexpr size_t kMaxPolylineHitPoints = 65536;

bool IsLineKind(TKVVObjectKind kind) { return kind == kvkLINE || kind == kvkRULER || kind == kvkLINELABEL; }

int32_t EllipseSegments(double n) {
  // Written as a negation so that NaN ends at 2 as well.
  if (!(n >= 2)) return 2;
  return int32_t(std::min<double>(n, kMaxEllipseSegments));
}

// Ellipses and arcs: spokes from the centre when filled, else chords of the outline.
double EllipseDistance(const TKVVObject& obj, int32_t x, int32_t y) {
  const int64_t rx = (int64_t(obj.x2) - obj.x1) / 2, ry = (int64_t(obj.y2) - obj.y1) / 2;
  // The smaller radius sets the number of tests, so a flat ellipse is tested more coarsely.
  const double r = double(std::min(rx, ry));
  const double px = double(x) - (double(obj.x1) + rx), py = double(y) - (double(obj.y1) + ry);
  const auto outline = [&](int32_t k, int32_t n) {
    const double a = 2 * std::numbers::pi * k / n;
    return TPoint{KVTrunc(rx * std::cos(a)), KVTrunc(ry * std::sin(a))};
  };
  // Relative coordinates of a point far off stay finite; the helpers work in int32.
  const int32_t qx = int32_t(std::clamp(px, -2e9, 2e9)), qy = int32_t(std::clamp(py, -2e9, 2e9));
  double best = kNoDistance;
  bool tested = false;
  if (obj.Kind == kvkELLIPSE && obj.BrushStyle != bsClear) {
    // About one spoke for each unit of the circumference: radius 50 gives trunc(314.16) = 314.
    const int32_t n = EllipseSegments(std::trunc(2 * std::numbers::pi * r));
    for (int32_t k = 1; k < n; ++k) {
      const TPoint end = outline(k, n);
      best = std::min(best, _DistPoint2Seg(qx, qy, 0, 0, end.x, end.y));
      tested = true;
    }
    // Truncation turns distances under 1 into 0, so a point in the narrow gap between two spokes
    // still counts as inside.
    return tested ? std::trunc(best) : kNoDistance;
  }
  // The outline is cut about every 8 units: radius 50 gives 314 / 8 and so n = 39.
  const int32_t n = EllipseSegments(std::trunc(2 * std::numbers::pi * r) / 8);
  TPoint previous = outline(0, n);
  for (int32_t k = 1; k < n; ++k) {
    const TPoint next = outline(k, n);
    best = std::min(best, _DistPoint2Seg(qx, qy, previous.x, previous.y, next.x, next.y));
    previous = next;
    tested = true;
  }
  return tested ? best : kNoDistance;
}

// The points a polyline is measured through: all of them, or for a longer polyline every k-th
// one and the last, at most kMaxPolylineHitPoints (a mouse move measures every object).
const std::vector<TPoint>& HitPoints(const std::vector<TPoint>& points, std::vector<TPoint>& sampled) {
  const size_t count = points.size();
  if (count <= kMaxPolylineHitPoints) return points;
  // Rounded up to keep the limit: 100000 points give 99998 / 65535 + 1 = 2, so 50000 points are
  // taken and the last one is added. The result refers to one of the two arguments, and both must
  // outlive it.
  const size_t step = (count - 2) / (kMaxPolylineHitPoints - 1) + 1;
  for (size_t i = 0; i < count; i += step) sampled.push_back(points[i]);
  if ((count - 1) % step != 0) sampled.push_back(points.back());
  return sampled;
}

double RectangleDistance(const TKVVObject& obj, int32_t x, int32_t y) {
  int32_t x1 = obj.x1, y1 = obj.y1, x2 = obj.x2, y2 = obj.y2;
  // Corners may be crossed while a resize is going on, so ordered copies are used.
  OrdCor(x1, y1, x2, y2);
  // A box with a clear brush is hit by its sides alone; the other kinds, and a filled box, are at
  // distance 0 anywhere inside.
  const bool solid = obj.Kind != kvkBOX || obj.BrushStyle != bsClear;
  if (solid && x >= x1 && x <= x2 && y >= y1 && y <= y2) return 0;
  return std::min({_DistPoint2Seg(x, y, x1, y1, x2, y1), _DistPoint2Seg(x, y, x2, y1, x2, y2),
                   _DistPoint2Seg(x, y, x2, y2, x1, y2), _DistPoint2Seg(x, y, x1, y2, x1, y1)});
}
}  // namespace

double TKelvoraVect::CalcDistPtObj(const TKVVObject* obj, int32_t x, int32_t y) {
  // A negative result means there is nothing to measure, and callers pass over it.
  if (!obj) return -1;
  switch (obj->Kind) {
    case kvkLINE:
    case kvkLINELABEL: {
      const double d = _DistPoint2Seg(x, y, obj->x1, obj->y1, obj->x2, obj->y2);
      // Measured from the edge of a thick pen: with width 6, a distance of 2 becomes 0 and a
      // distance of 5 becomes 2.
      const double half = obj->PenWidth / 2.0;
      if (obj->PenWidth < 2) return d;
      return half > d ? 0 : d - half;
    }
    case kvkRULER: return _DistPoint2Seg(x, y, obj->x1, obj->y1, obj->x2, obj->y2);
    case kvkELLIPSE:
    case kvkARC: return EllipseDistance(*obj, x, y);
    case kvkPOLYLINE: {
      double sx, sy;
      // Stored points are not bitmap positions; the box start, x1, y1 and these scales map them.
      CalcZxZyPolyline(*obj, sx, sy);
      std::vector<TPoint> sampled;
      const std::vector<TPoint>& points = HitPoints(obj->PolylinePoints, sampled);
      return _DistPoint2Polyline(x, y, points.data(), int32_t(points.size()), obj->PolylineBox.Left,
                                 obj->PolylineBox.Top, obj->x1, obj->y1, sx, sy);
    }
    case kvkANGLE: {
      // Points not placed yet are left out, so an unfinished angle is measured by those it has.
      // They are bitmap positions already, hence the zero offsets and scales of 1.
      std::vector<TPoint> points;
      for (const TPoint& p : obj->AnglePoints)
        if (p.x != kUnset) points.push_back(p);
      return _DistPoint2Polyline(x, y, points.data(), int32_t(points.size()), 0, 0, 0, 0, 1, 1);
    }
    case kvkBOX:
    case kvkBITMAP:
    case kvkTEXT:
    case kvkMEMO: return RectangleDistance(*obj, x, y);
    default: return -1;
  }
}

int32_t TKelvoraVect::FindNearObj(int32_t x, int32_t y, bool onlySelectable, double& dist) {
  const double zx = GetZoomX(), zy = GetZoomY();
  // The visible part in bitmap coordinates: a view position of 50 at zoom 200 begins at 25.
  // Objects whose box lies outside it are passed over.
  const int32_t left = KVTrunc(GetViewX() * 100.0 / zx), top = KVTrunc(GetViewY() * 100.0 / zy);
  const int32_t right = KVTrunc((double(GetViewX()) + GetDrawnWidth()) * 100.0 / zx);
  const int32_t bottom = KVTrunc((double(GetViewY()) + GetDrawnHeight()) * 100.0 / zy);
  // Stays -3 when no object qualifies; callers test for a negative handle.
  int32_t found = -3;
  dist = kNoDistance;
  // Goes from the end of order_, and the strict comparison below keeps the first one found, so of
  // two objects at the same distance the later in order_ wins. The entries are used without Live,
  // so order_ must hold valid handles.
  for (auto at = order_.rbegin(); at != order_.rend(); ++at) {
    const TKVVObject& obj = *store_[size_t(*at)];
    if (onlySelectable && !obj.Style.Contains(kvvsSelectable)) continue;
    if (!_RectXRect(obj.x1, obj.y1, obj.x2, obj.y2, left, top, right, bottom)) continue;
    const double d = CalcDistPtObj(&obj, x, y);
    if (d < 0) continue;  // no kind, no outline to be near
    if (d < dist) {
      dist = d;
      found = *at;
    }
  }
  return found;
}

int32_t TKelvoraVect::FindObjectAt(int32_t X, int32_t Y, double& dist) {
  return FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), false, dist);
}

bool TKelvoraVect::NearOutline(const TKVVObject& obj, int32_t X, int32_t Y) {
  const double d = CalcDistPtObj(&obj, XScr2Bmp(X), YScr2Bmp(Y));
  // Within one bitmap unit; the lower bound keeps out the -1 of an object that cannot be measured.
  return d >= 0 && d < 1;
}

bool TKelvoraVect::InGrip(int32_t gx, int32_t gy, int32_t x, int32_t y) {
  // A square of 8 by 8 pixels, open at its upper end: a grip at 100 takes 96 to 103. The 64 bit
  // sums cannot overflow near the limits.
  return int64_t(x) >= int64_t(gx) - 4 && int64_t(x) < int64_t(gx) + 4 && int64_t(y) >= int64_t(gy) - 4 &&
         int64_t(y) < int64_t(gy) + 4;
}

// Gives the client corners in the object's own order, which may be crossed. The result is false if
// the box misses the drawn area or that area is empty.
bool TKelvoraVect::GripCorners(const TKVVObject& obj, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2) {
  X1 = XBmp2Scr(obj.x1), Y1 = YBmp2Scr(obj.y1), X2 = XBmp2Scr(obj.x2), Y2 = YBmp2Scr(obj.y2);
  int32_t X2n = XBmp2Scr(KVSaturate32(int64_t(obj.x2) + 1)), Y2n = YBmp2Scr(KVSaturate32(int64_t(obj.y2) + 1));
  AdjustCoords(obj, X1, Y1, X2, Y2, X2n, Y2n, GetZoomX() / 100.0, GetZoomY() / 100.0);
  const int32_t left = GetOffsetX(), top = GetOffsetY();
  const int32_t right = left + GetDrawnWidth() - 1, bottom = top + GetDrawnHeight() - 1;
  return right >= left && bottom >= top && _RectXRect(X1, Y1, X2, Y2, left, top, right, bottom);
}

// Returns the index in selection_, not a handle, or -4 with grip 0. Grips 1 and 2 are the corners
// (x1,y1) and (x2,y2), 3 is the body, 4 and 5 the other two corners, 6 to 9 the left, right, top
// and bottom sides. The first selected object that is hit wins.
int32_t TKelvoraVect::FindSelGrip(int32_t X, int32_t Y, int32_t& grip) {
  for (size_t i = 0; i < selection_.size(); ++i) {
    const PKVVObject obj = Live(selection_[i]);
    int32_t X1, Y1, X2, Y2;
    if (!obj || !GripCorners(*obj, X1, Y1, X2, Y2)) continue;
    grip = 0;
    int32_t ox1 = X1, oy1 = Y1, ox2 = X2, oy2 = Y2;
    OrdCor(ox1, oy1, ox2, oy2);
    const int32_t cx = int32_t((int64_t(ox2) - ox1 + 1) / 2 + ox1), cy = int32_t((int64_t(oy2) - oy1 + 1) / 2 + oy1);
    // The corners are asked before the body, as a point on a corner is near the outline too.
    if (InGrip(X1, Y1, X, Y))
      grip = 1;
    else if (InGrip(X2, Y2, X, Y))
      grip = 2;
    else if (NearOutline(*obj, X, Y) || InGrip(cx, cy, X, Y))
      grip = 3;
    if (!IsLineKind(obj->Kind) && obj->Kind != kvkANGLE) {
      const int32_t mx = int32_t((int64_t(X1) + X2) / 2), my = int32_t((int64_t(Y1) + Y2) / 2);
      // Tested after the grips above and able to replace them, so on a small object, where the
      // squares overlap, these win. Their order fixes the numbers 4 to 9 that MoveGrip and Hover
      // use.
      const TPoint sides[] = {{X2, Y1}, {X1, Y2}, {X1, my}, {X2, my}, {mx, Y1}, {mx, Y2}};
      for (int32_t k = 0; k < 6; ++k)
        if (InGrip(sides[k].x, sides[k].y, X, Y)) {
          grip = 4 + k;
          break;
        }
    }
    // An angle or an object that cannot be sized is moved by whichever grip was hit.
    if (grip > 0 && (obj->Kind == kvkANGLE || !obj->Style.Contains(kvvsSizeable))) grip = 3;
    if (grip > 0) return int32_t(i);
  }
  grip = 0;
  return -4;
}

TPoint TKelvoraVect::PolylineClientPoint(const TKVVObject& obj, size_t i) {
  double sx, sy;
  CalcZxZyPolyline(obj, sx, sy);
  const TPoint b = KVPolylineBitmapPoint(obj, i, sx, sy);
  return TPoint{VXBmp2Scr(b.x, true, 1), VYBmp2Scr(b.y, true, 1)};
}

namespace {
// The bitmap coordinates whose client position lies in [from, to] on one axis, for a mapping that
// never decreases: lo > hi when there are none.
struct TBitmapSpan {
  // 64 bits, because the ends may lie one step outside int32.
  int64_t lo, hi;
  bool Holds(int64_t v) const { return v >= lo && v <= hi; }
  // Some coordinate of [a, b] (either order) lies in the span.
  bool Meets(int64_t a, int64_t b) const { return std::max(a, b) >= lo && std::min(a, b) <= hi; }
};

// Binary search for the smallest coordinate whose client position is at least v. The mapping must
// not decrease. If no coordinate reaches v, the result is one above INT32_MAX, while mid itself
// still fits the cast.
template <typename ToClient>
int64_t FirstReaching(ToClient toClient, int64_t v) {
  int64_t lo = INT32_MIN, hi = int64_t(INT32_MAX) + 1;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (toClient(int32_t(mid)) >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The last coordinate shown up to "to" is the one before the first that reaches to + 1. If the
// client position is twice the coordinate, 5 to 9 gives 3 and 5 - 1 = 4, shown at 6 and 8.
template <typename ToClient>
TBitmapSpan SpanShownIn(ToClient toClient, int64_t from, int64_t to) {
  return TBitmapSpan{FirstReaching(toClient, from), FirstReaching(toClient, to + 1) - 1};
}

// The stored coordinates a bitmap span may come from, one axis of a polyline shown at
// origin + (p - boxStart) x scale, rounded: a span a unit wider than exact, or every one.
struct TStoredSpan {
  // The infinite defaults let each point through when the scale is zero or not finite and cannot
  // be reversed.
  double lo = -INFINITY, hi = INFINITY;
  TStoredSpan(const TBitmapSpan& span, int32_t origin, int32_t boxStart, double scale) {
    if (!std::isfinite(scale) || scale == 0) return;
    // A span reaching an int32 limit holds the points whose position saturates there too.
    const double from = span.lo <= INT32_MIN ? -INFINITY : double(span.lo) - 0.5;
    const double to = span.hi >= INT32_MAX ? INFINITY : double(span.hi) + 0.5;
    // A negative scale swaps the two ends, hence min and max below. With origin 100, box start 10,
    // scale 2 and a span of 140 to 142, the ends are 29.75 and 31.25, widened to 28.75 and 32.25.
    const double a = boxStart + (from - origin) / scale, b = boxStart + (to - origin) / scale;
    lo = std::min(a, b) - 1, hi = std::max(a, b) + 1;
  }
  bool Holds(int32_t v) const { return v >= lo && v <= hi; }
  bool Meets(int32_t a, int32_t b) const { return std::max(a, b) >= lo && std::min(a, b) <= hi; }
};
}  // namespace

// Both searches sift the points in bitmap space by the bitmap span that the client square about
// the mouse shows, then test what passes where the view shows it.
int32_t TKelvoraVect::FindPolylinePoint(int32_t X, int32_t Y) {
  polylineHitTests_ = 0;
  if (selection_.size() != 1) return -1;
  const PKVVObject obj = Live(selection_[0]);
  if (!obj || obj->Kind != kvkPOLYLINE) return -1;
  const auto toX = [this](int32_t x) { return VXBmp2Scr(x, true, 1); };
  const auto toY = [this](int32_t y) { return VYBmp2Scr(y, true, 1); };
  // The square is 7 pixels wide, 3 on either side of the mouse.
  const TBitmapSpan sx = SpanShownIn(toX, int64_t(X) - 3, int64_t(X) + 3);
  const TBitmapSpan sy = SpanShownIn(toY, int64_t(Y) - 3, int64_t(Y) + 3);
  double zx, zy;
  CalcZxZyPolyline(*obj, zx, zy);
  const TStoredSpan px(sx, obj->x1, obj->PolylineBox.Left, zx), py(sy, obj->y1, obj->PolylineBox.Top, zy);
  for (size_t i = 0; i < obj->PolylinePoints.size(); ++i) {
    const TPoint& stored = obj->PolylinePoints[i];
    // The cheap test on stored values comes first and may let too much through, but it spares
    // mapping the points that are far off.
    if (!px.Holds(stored.x) || !py.Holds(stored.y)) continue;
    const TPoint b = KVPolylineBitmapPoint(*obj, i, zx, zy);
    if (!sx.Holds(b.x) || !sy.Holds(b.y)) continue;
    // Counts the points or segments that get as far as the exact client test.
    ++polylineHitTests_;
    const TPoint p{toX(b.x), toY(b.y)};
    if (int64_t(X) >= int64_t(p.x) - 3 && int64_t(X) <= int64_t(p.x) + 3 && int64_t(Y) >= int64_t(p.y) - 3 &&
        int64_t(Y) <= int64_t(p.y) + 3)
      return int32_t(i);
  }
  return -1;
}

int32_t TKelvoraVect::FindPolylineIntraPoint(int32_t X, int32_t Y) {
  polylineHitTests_ = 0;
  if (selection_.size() != 1) return -1;
  const PKVVObject obj = Live(selection_[0]);
  if (!obj || obj->Kind != kvkPOLYLINE) return -1;
  const size_t n = obj->PolylinePoints.size();
  if (n < 2) return -1;
  const auto toX = [this](int32_t x) { return VXBmp2Scr(x, true, 1); };
  const auto toY = [this](int32_t y) { return VYBmp2Scr(y, true, 1); };
  // A segment within 1.5 pixels reaches within 1 pixel of the mouse on each axis.
  const TBitmapSpan sx = SpanShownIn(toX, int64_t(X) - 1, int64_t(X) + 1);
  const TBitmapSpan sy = SpanShownIn(toY, int64_t(Y) - 1, int64_t(Y) + 1);
  double zx, zy;
  CalcZxZyPolyline(*obj, zx, zy);
  const TStoredSpan px(sx, obj->x1, obj->PolylineBox.Left, zx), py(sy, obj->y1, obj->PolylineBox.Top, zy);
  const std::vector<TPoint>& points = obj->PolylinePoints;
  // Segment i runs from point i to the next one (the first for the closing one).
  const auto near = [&](size_t i, size_t j) {
    // Both ends are compared as a range, because a long segment can pass the mouse with its two
    // ends far away.
    if (!px.Meets(points[i].x, points[j].x) || !py.Meets(points[i].y, points[j].y)) return false;
    const TPoint a = KVPolylineBitmapPoint(*obj, i, zx, zy), b = KVPolylineBitmapPoint(*obj, j, zx, zy);
    if (!sx.Meets(a.x, b.x) || !sy.Meets(a.y, b.y)) return false;
    ++polylineHitTests_;
    return _DistPoint2Seg(X, Y, toX(a.x), toY(a.y), toX(b.x), toY(b.y)) < 1.5;
  };
  for (size_t i = 0; i + 1 < n; ++i)
    if (near(i, i + 1)) return int32_t(i);
  // The closing segment is reported as n - 1; inserting after that index appends the point.
  if (obj->PolylineClosed && near(n - 1, 0)) return int32_t(n) - 1;
  return -1;
}

TRect TKelvoraVect::GetSelectedObjectsRect() {
  // If no selected object is live, the result is inside out: a bitmap of 640 by 480 returns {640,
  // 480, 0, 0}.
  TRect r{GetKVBitmap()->GetWidth(), GetKVBitmap()->GetHeight(), 0, 0};
  bool first = true;
  for (int32_t h : selection_) {
    const PKVVObject o = Live(h);
    if (!o) continue;
    // Ordered for each object, since lines may run from right to left or upwards.
    const TRect box{std::min(o->x1, o->x2), std::min(o->y1, o->y2), std::max(o->x1, o->x2), std::max(o->y1, o->y2)};
    r = first ? box
              : TRect{std::min(r.Left, box.Left), std::min(r.Top, box.Top), std::max(r.Right, box.Right),
                      std::max(r.Bottom, box.Bottom)};
    first = false;
  }
  return r;
}

void TKelvoraVect::MouseSelect(TShiftState shift, int32_t X, int32_t Y, bool atPress) {
  double dist;
  const int32_t h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), true, dist);
  const bool adds = shift.Contains(ssShift);
  if (h < 0) {
    // A click with no selectable object in view clears the selection, unless Shift asks to add.
    if (!adds && !selection_.empty()) UnSelAllObjects();
    return;
  }
  const bool selected = IsSelObject(h);
  // Pressing a selected object may start a drag of the whole selection, so nothing changes yet.
  // ReleaseEdit calls again with atPress false if the mouse did not move.
  if (selected && SelectOnMouseDown && atPress) {
    deferredSelect_ = true;
    return;
  }
  deferredSelect_ = false;
  // Shift works as a switch for one object: a selected one leaves the selection and another joins
  // it. Without Shift the object ends up as the sole selection.
  if (selected && adds) {
    UnSelObject(h);
  } else {
    if (!adds) UnSelAllObjectsNU();
    AddSelObjectEx(h);
  }
  // The grips follow with the repaint.
  Update();
}

void TKelvoraVect::TraslateObject(int32_t hobj, int32_t dx, int32_t dy) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  o->x1 = KVSaturate32(int64_t(o->x1) + dx);
  o->x2 = KVSaturate32(int64_t(o->x2) + dx);
  o->y1 = KVSaturate32(int64_t(o->y1) + dy);
  o->y2 = KVSaturate32(int64_t(o->y2) + dy);
  // Angle points are bitmap positions and must move with the box. Polyline points are mapped from
  // x1 and y1 and follow by themselves.
  if (o->Kind != kvkANGLE) return;
  // An unset point has to stay kUnset, or the shifted marker would pass for a placed point.
  for (TPoint& p : o->AnglePoints)
    if (p.x != kUnset) p = TPoint{KVSaturate32(int64_t(p.x) + dx), KVSaturate32(int64_t(p.y) + dy)};
}

void TKelvoraVect::ChangeObjectCoor(int32_t hobj, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, bool keepAspect,
                                    int32_t grip) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  o->x1 = KVSaturate32(int64_t(o->x1) + dx1);
  o->y1 = KVSaturate32(int64_t(o->y1) + dy1);
  o->x2 = KVSaturate32(int64_t(o->x2) + dx2);
  o->y2 = KVSaturate32(int64_t(o->y2) + dy2);
  if (!keepAspect) return;
  const TRect& start = o->DragStartRect;
  // The new height is the new width times the starting ratio. From 100 by 50, widened to 160, f =
  // 160 x 50 = 8000 and g = 100, so h = 80 and the vertical mouse movement is overruled. With a
  // zero width or height there is no ratio and the coordinates stay as dragged.
  const double f = (double(o->x2) - o->x1) * (double(start.Bottom) - start.Top);
  const double g = double(start.Right) - start.Left;
  if (f == 0 || g == 0) return;
  const double h = f / g;
  // Corner grips adjust the edge they hold, y1 for 1 and 4 and y2 for 2 and 5. The side grips 6 to
  // 9 match neither test, so they stretch freely.
  if (grip == 1 || grip == 4)
    o->y1 = KVRound(o->y2 - h);
  else if (grip == 2 || grip == 5)
    o->y2 = KVRound(o->y1 + h);
}
