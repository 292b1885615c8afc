// Polygon tools: a polyline traced around an image region, point reduction and a bitmap object
// cut from the selection with a soft edge.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/processing/magic_wand.h"
#include "imaging/vector/vector_view.h"

namespace {

// The polyline's points in bitmap pixels, rounded.
std::vector<TPoint> MappedPoints(TKelvoraVect& view, int32_t hobj) {
  std::vector<TPoint> points;
  const int32_t count = view.GetObjPolylinePointsCount(hobj);
  for (int32_t i = 0; i < count; ++i) points.push_back(view.GetObjPolylinePoints(hobj, i));
  return points;
}

double Squared(double dx, double dy) { return dx * dx + dy * dy; }

// Squared distance from p to the segment ab: to a before it, to b after it or when it has no length.
double SegmentDistance2(TPoint p, TPoint a, TPoint b) {
  const double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
  const double length2 = Squared(abx, aby);
  if (length2 == 0) return Squared(double(p.x) - b.x, double(p.y) - b.y);
  const double u = ((double(p.x) - a.x) * abx + (double(p.y) - a.y) * aby) / length2;
  if (u < 0) return Squared(double(p.x) - a.x, double(p.y) - a.y);
  if (u > 1) return Squared(double(p.x) - b.x, double(p.y) - b.y);
  return Squared(double(p.x) - a.x - u * abx, double(p.y) - a.y - u * aby);
}

// One radial and one Douglas-Peucker pass at tolerance t. keptAbove receives the smallest distance
// that a point survived by: up to it (squared) a larger tolerance gives the same result.
std::vector<TPoint> SimplifyPass(const std::vector<TPoint>& points, double t, double& keptAbove) {
  const double t2 = t * t;
  keptAbove = std::numeric_limits<double>::infinity();
  std::vector<TPoint> radial{points.front()};
  bool lastKept = points.size() == 1;
  for (size_t i = 1; i < points.size(); ++i) {
    const double d2 = Squared(double(points[i].x) - radial.back().x, double(points[i].y) - radial.back().y);
    lastKept = d2 >= t2;
    if (!lastKept) continue;
    radial.push_back(points[i]);
    keptAbove = std::min(keptAbove, d2);
  }
  if (!lastKept) radial.push_back(points.back());

  std::vector<bool> marked(radial.size(), false);
  marked.front() = marked.back() = true;
  std::vector<std::pair<size_t, size_t>> spans{{0, radial.size() - 1}};
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    double farthest = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double d2 = SegmentDistance2(radial[i], radial[a], radial[b]);
      if (d2 > farthest) farthest = d2, at = i;
    }
    if (at == a || farthest <= t2) continue;
    marked[at] = true;
    keptAbove = std::min(keptAbove, farthest);
    spans.push_back({at, b});
    spans.push_back({a, at});
  }
  std::vector<TPoint> result;
  for (size_t i = 0; i < radial.size(); ++i)
    if (marked[i]) result.push_back(radial[i]);
  return result;
}

// Four ramps, along rows both ways and along columns both ways: each pixel rises at most step
// above the one before it.
void FeatherAlpha(TKVBitmap& alpha, int32_t step) {
  const int32_t w = alpha.GetWidth(), h = alpha.GetHeight();
  auto ramp = [step](uint8_t& a, int32_t& v) {
    if (v < a) {
      v = std::min(v + step, 255);
      a = uint8_t(v);
    } else {
      v = a;
    }
  };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = alpha.GetScanLine(y);
    int32_t v = 0;
    for (int32_t x = 0; x < w; ++x) ramp(row[x], v);
    v = 0;
    for (int32_t x = w - 1; x >= 0; --x) ramp(row[x], v);
  }
  for (int32_t x = 0; x < w; ++x) {
    int32_t v = 0;
    for (int32_t y = 0; y < h; ++y) ramp(alpha.GetScanLine(y)[x], v);
    v = 0;
    for (int32_t y = h - 1; y >= 0; --y) ramp(alpha.GetScanLine(y)[x], v);
  }
}

// In place, top row first: every non-zero alpha becomes the mean of its four neighbours (outside
// counts 0), the left and upper ones already smoothed.
void SmoothAlpha(TKVBitmap& alpha) {
  const int32_t w = alpha.GetWidth(), h = alpha.GetHeight();
  auto at = [&](int32_t x, int32_t y) -> int32_t {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : alpha.GetScanLine(y)[x];
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& a = alpha.GetScanLine(y)[x];
      if (a != 0) a = uint8_t((at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4);
    }
}

}  // namespace

void TKelvoraVect::SetObjPolylinePointsNU(int32_t hobj, const std::vector<TPoint>& points) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  o->PolylinePoints.clear();
  o->PolylineBox = TRect{};
  o->x1 = o->y1 = 1000000;
  o->x2 = o->y2 = -1000000;
  for (const TPoint& p : points) AddPolyLinePoint(hobj, p.x, p.y);
}

int32_t TKelvoraVect::CreatePolygonFromEdge(int32_t x, int32_t y, bool maxFilter, int32_t tolerance) {
  TKVBitmap* image = GetKVBitmap();
  const int32_t bx = XScr2Bmp(x), by = YScr2Bmp(y);
  if (!image || bx < 0 || by < 0 || bx >= image->GetWidth() || by >= image->GetHeight()) return -1;
  const std::vector<TPoint> points = _MakeMagicWandPoints(image, bx, by, maxFilter, tolerance);
  if (points.empty()) return -1;
  const int32_t h = AddNewObject();
  Live(h)->Kind = kvkPOLYLINE;
  SetObjPolylinePointsNU(h, points);
  AddPolyLinePoint(h, points.front().x, points.front().y);
  Update();
  return h;
}

void TKelvoraVect::SimplifyPolygon(int32_t hobj, int32_t limit) {
  const PKVVObject o = Live(hobj);
  if (o && o->Kind == kvkPOLYLINE && !o->PolylinePoints.empty()) {
    // The first and last points always stay.
    limit = std::max(limit, o->PolylinePoints.size() == 1 ? 1 : 2);
    int64_t tenths = 1;
    for (;;) {
      const std::vector<TPoint> points = MappedPoints(*this, hobj);
      double keptAbove = 0;
      const std::vector<TPoint> kept = SimplifyPass(points, double(tenths) / 10, keptAbove);
      SetObjPolylinePointsNU(hobj, kept);
      if (int64_t(o->PolylinePoints.size()) <= limit) break;
      // Nothing went: tolerances below the smallest surviving distance would change nothing.
      const int64_t skip = o->PolylinePoints.size() == points.size() ? int64_t(std::floor(std::sqrt(keptAbove) * 10)) : 0;
      tenths = std::max(tenths + 1, skip);
    }
  }
  Update();
}

int32_t TKelvoraVect::CreateImageFromSelectedArea(int32_t featherWidth, bool smooth) {
  TKVBitmap picture;
  CopySelectionToKVBitmap(&picture);
  TKVMask& mask = *GetSelectionMask();
  if (mask.IsEmpty() || picture.GetWidth() <= 0 || picture.GetHeight() <= 0) return -1;
  const int32_t x1 = GetSelX1(), y1 = GetSelY1();
  const int32_t w = picture.GetWidth(), h = picture.GetHeight();
  TKVBitmap* alpha = picture.GetAlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = alpha->GetScanLine(y);
    for (int32_t x = 0; x < w; ++x) row[x] = mask.IsPointInside(x + x1, y + y1) ? 255 : 0;
  }
  if (featherWidth > 0) FeatherAlpha(*alpha, std::max(1, 256 / featherWidth));
  if (smooth) SmoothAlpha(*alpha);
  const int32_t hobj = AddNewObject();
  SetObjKind(hobj, kvkBITMAP);
  SetObjBitmap(hobj, &picture);
  SetObjRect(hobj, TRect{x1, y1, GetSelX2(), GetSelY2()});
  return hobj;
}

