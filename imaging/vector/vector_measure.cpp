// Measures of the polygon selection and of polyline objects in the view's unit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"

namespace {

using TDPolygon = std::vector<TKVDPoint>;

// The selection's polygons, split at the separators; empty ones dropped except the last.
std::vector<TDPolygon> SelectionPolygons(const TPoint* points, int32_t count) {
  // Starting with one empty polygon keeps the result non-empty, so callers may use front() and
  // back() unchecked.
  std::vector<TDPolygon> polygons(1);
  for (int32_t i = 0; i < count; ++i) {
    if (points[i].x == kvPolygonSeparator) {
      // Leading or doubled separators find the current polygon still empty and add nothing. With a
      // separator S, the points A B S S C give {A, B} and {C}, while A B S gives {A, B} and an
      // empty last polygon.
      if (!polygons.back().empty()) polygons.emplace_back();
      continue;
    }
    polygons.back().push_back(TKVDPoint{double(points[i].x), double(points[i].y)});
  }
  return polygons;
}

// Each axis is scaled before the root is taken, as the two coefficients may differ: dx 3 and dy 2
// with cx 1 and cy 2 give hypot(3, 4) = 5.
double Segment(const TKVDPoint& a, const TKVDPoint& b, double cx, double cy) {
  return std::hypot(std::abs(b.x - a.x) * cx, std::abs(b.y - a.y) * cy);
}

// An empty or one-point polygon gives 0. The edge from the last point back to the first is left to
// the caller.
double OpenLength(const TDPolygon& p, double cx, double cy) {
  double length = 0;
  for (size_t i = 1; i < p.size(); ++i) length += Segment(p[i - 1], p[i], cx, cy);
  return length;
}

// Twice the signed area: sum of (x_i - x_i+1)(y_i + y_i+1) over the closed outline.
double DoubleArea(const TDPolygon& p) {
  // The sign tells the direction of the outline: the square (0,0), (2,0), (2,2), (0,2) sums to 8,
  // twice its area of 4, and in reverse order to -8.
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TKVDPoint& a = p[i];
    const TKVDPoint& b = p[(i + 1) % p.size()];
    sum += (a.x - b.x) * (b.y + a.y);
  }
  return sum;
}

// Centre of the area, not the mean of the points. Here a is twice the signed area, so the usual
// divisor of six areas is 3 * a, and the sign cancels for either direction. The 2 by 2 square at
// the origin gives a = 8 and sx = 24, so x = 24 / 24 = 1.
TPoint Centroid(const TDPolygon& p) {
  double a = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TKVDPoint& u = p[i];
    const TKVDPoint& v = p[(i + 1) % p.size()];
    const double cross = u.x * v.y - v.x * u.y;
    a += cross;
    sx += (u.x + v.x) * cross;
    sy += (u.y + v.y) * cross;
  }
  // Points on one line, or fewer than three of them, enclose nothing; this keeps the division
  // below from a zero divisor.
  if (a == 0) return TPoint{0, 0};
  return TPoint{KVTrunc(sx / (3 * a)), KVTrunc(sy / (3 * a))};
}

// Calls visit(x, y) for every selected pixel of the mask inside its box.
template <typename F>
void ForEachMaskPixel(TKVMask& mask, F&& visit) {
  if (mask.IsEmpty() || !mask.GetBits()) return;
  // The box is inclusive on both ends and is clipped to the mask, so no row or byte outside it is
  // read.
  const int32_t x1 = std::max(mask.X1, 0), x2 = std::min(mask.X2, mask.GetWidth() - 1);
  const int32_t y1 = std::max(mask.Y1, 0), y2 = std::min(mask.Y2, mask.GetHeight() - 1);
  const bool eight = mask.GetBitsPerPixel() == 8;
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* row = mask.GetScanLine(y);
    for (int32_t x = x1; x <= x2; ++x) {
      // At one bit per pixel the leftmost pixel is the highest bit: x = 10 tests row[1] against
      // 0x20.
      const bool set = eight ? row[x] != 0 : (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      if (set) visit(x, y);
    }
  }
}

}  // namespace

// ---- the selection ----

double TKelvoraVect::GetSelectionLen() {
  const int32_t count = GetPolySelCount();
  const std::vector<TDPolygon> polygons = SelectionPolygons(GetPolySelArray(), count);
  double length = 0;
  // Polygons before the last are complete and never empty, so each is closed with its own
  // last-to-first edge.
  for (size_t i = 0; i + 1 < polygons.size(); ++i) {
    length += OpenLength(polygons[i], coefX_, coefY_);
    length += Segment(polygons[i].back(), polygons[i].front(), coefX_, coefY_);
  }
  const TDPolygon& last = polygons.back();
  length += OpenLength(last, coefX_, coefY_);
  // A trailing separator leaves the last polygon empty, and back() below needs a point.
  if (last.empty()) return length;
  if (GetDrawingPolygon()) {
    const TPoint mouse = GetMouseCurrent();
    // While drawing, the outline stays open and runs on to the mouse, which is brought from screen
    // to bitmap coordinates first.
    length += Segment(last.back(), TKVDPoint{double(XScr2Bmp(mouse.x)), double(YScr2Bmp(mouse.y))}, coefX_, coefY_);
  } else if (count > 2) {
    // Two points alone are a plain line; closing it would count its length twice.
    length += Segment(last.back(), last.front(), coefX_, coefY_);
  }
  return length;
}

double TKelvoraVect::GetSelectionArea() {
  const int32_t count = GetPolySelCount();
  if (count > 2) {
    double sum = 0;
    // Signed areas are added before the absolute value is taken, so a polygon running the opposite
    // way is subtracted, like a hole.
    for (const TDPolygon& p : SelectionPolygons(GetPolySelArray(), count)) sum += DoubleArea(p);
    return std::abs(sum) / 2 * coefX_ * coefY_;
  }
  int64_t pixels = 0;
  ForEachMaskPixel(*GetSelectionMask(), [&](int32_t, int32_t) { ++pixels; });
  return double(pixels) * coefX_ * coefY_;
}

TPoint TKelvoraVect::GetSelectionCentroid() {
  const int32_t count = GetPolySelCount();
  // Just the first polygon counts here, unlike the length and the area, which take them all.
  if (count > 2) return Centroid(SelectionPolygons(GetPolySelArray(), count).front());
  int64_t pixels = 0;
  double sx = 0, sy = 0;
  ForEachMaskPixel(*GetSelectionMask(), [&](int32_t x, int32_t y) {
    ++pixels;
    sx += x;
    sy += y;
  });
  if (pixels == 0) return TPoint{0, 0};
  return TPoint{KVRound(sx / double(pixels) + 1), KVRound(sy / double(pixels) + 1)};
}

// ---- polylines ----

namespace {
// The stored points mapped to the rectangle, unrounded; empty for anything but a polyline.
TDPolygon MappedPolyline(TKelvoraVect& view, PKVVObject o) {
  TDPolygon points;
  if (!o || o->Kind != kvkPOLYLINE) return points;
  double zx = 1, zy = 1;
  view.CalcZxZyPolyline(*o, zx, zy);
  // The points stay unrounded so that lengths and areas do not gather rounding errors. With x1 =
  // 100, box left 10 and zx = 2, a stored x of 15 maps to 110.
  for (const TPoint& p : o->PolylinePoints)
    points.push_back(TKVDPoint{o->x1 + (double(p.x) - o->PolylineBox.Left) * zx,
                               o->y1 + (double(p.y) - o->PolylineBox.Top) * zy});
  return points;
}
}  // namespace

// The polyline is measured as open: no edge from its last point to its first is added. A handle
// that gives no polyline yields 0.
double TKelvoraVect::GetPolylineLen(int32_t hobj) {
  return OpenLength(MappedPolyline(*this, Live(hobj)), coefX_, coefY_);
}

// Here the outline is taken as closed, since DoubleArea joins the last point to the first.
double TKelvoraVect::GetPolylineArea(int32_t hobj) {
  const TDPolygon points = MappedPolyline(*this, Live(hobj));
  if (points.empty()) return 0;
  return std::abs(DoubleArea(points)) / 2 * coefX_ * coefY_;
}

TPoint TKelvoraVect::GetPolylineCentroid(int32_t hobj) {
  const TDPolygon points = MappedPolyline(*this, Live(hobj));
  return points.empty() ? TPoint{0, 0} : Centroid(points);
}

double TKelvoraVect::GetObjDiagLen(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  if (!o) return 0;
  // Both corners belong to the object, hence + 1: x1 = 10 and x2 = 12 are 3 pixels wide.
  // Subtracting as double avoids int32 overflow.
  const double w = std::abs(double(o->x2) - o->x1) + 1, h = std::abs(double(o->y2) - o->y1) + 1;
  return std::hypot(w * coefX_, h * coefY_);
}

// Tightens the rectangle and the stored box around the points together, leaving the points
// themselves as they are. With x1 = 100, box left 0 and zx = 2, stored x values 5 and 10 give a
// rectangle from 110 to 120 and a box from 5 to 10.
void TKelvoraVect::RecalcPolylineBox(TKVVObject& record) {
  if (record.PolylinePoints.empty()) return;
  double zx = 1, zy = 1;
  CalcZxZyPolyline(record, zx, zy);
  // Inverted limits, so the first point sets all four sides.
  TRect mapped{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, stored = mapped;
  for (const TPoint& p : record.PolylinePoints) {
    const int32_t x = KVRound(record.x1 + (double(p.x) - record.PolylineBox.Left) * zx);
    const int32_t y = KVRound(record.y1 + (double(p.y) - record.PolylineBox.Top) * zy);
    mapped = TRect{std::min(mapped.Left, x), std::min(mapped.Top, y), std::max(mapped.Right, x),
                   std::max(mapped.Bottom, y)};
    stored = TRect{std::min(stored.Left, p.x), std::min(stored.Top, p.y), std::max(stored.Right, p.x),
                   std::max(stored.Bottom, p.y)};
  }
  // Written only after the loop, because the mapping of each point still reads the old x1, y1 and
  // box.
  record.x1 = mapped.Left, record.y1 = mapped.Top, record.x2 = mapped.Right, record.y2 = mapped.Bottom;
  record.PolylineBox = stored;
}
