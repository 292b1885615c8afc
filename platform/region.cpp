#include "platform/region.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas.h"

namespace {
// Builds a region from per-row spans; rows with the same spans as the row above join its band.
class TSpanBuilder {
public:
  void AddRow(int32_t y, std::vector<std::pair<int32_t, int32_t>> spans) {
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](auto& s) { return s.second <= s.first; }),
                spans.end());
    if (!bandSpans_.empty() && y == bandEnd_ && spans == bandSpans_) {
      ++bandEnd_;
      return;
    }
    Flush();
    if (spans.empty()) return;
    bandTop_ = y;
    bandEnd_ = y + 1;
    bandSpans_ = std::move(spans);
  }

  QRegion Finish() {
    Flush();
    QRegion region;
    if (!rects_.empty()) region.setRects(rects_.data(), static_cast<int>(rects_.size()));
    return region;
  }

private:
  void Flush() {
    for (auto& s : bandSpans_) rects_.emplace_back(s.first, bandTop_, s.second - s.first, bandEnd_ - bandTop_);
    bandSpans_.clear();
  }

  std::vector<QRect> rects_;
  std::vector<std::pair<int32_t, int32_t>> bandSpans_;
  int32_t bandTop_ = 0, bandEnd_ = 0;
};

// The pixels whose centre x + 0.5 lies in [from, to): a shared edge belongs to one side only.
std::pair<int32_t, int32_t> CentreSpan(double from, double to) {
  return {static_cast<int32_t>(std::ceil(from - 0.5)), static_cast<int32_t>(std::ceil(to - 0.5))};
}
}  // namespace

TRegion CreateRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TRegion r;
  if (x2 > x1 && y2 > y1) r.Pixels = QRegion(x1, y1, x2 - x1, y2 - y1);
  return r;
}

TRegion CreateRoundRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w, int32_t h) {
  if (x2 <= x1 || y2 <= y1) return {};
  const double rx = std::min(std::abs(w) / 2.0, (x2 - x1) / 2.0);
  const double ry = std::min(std::abs(h) / 2.0, (y2 - y1) / 2.0);
  if (rx <= 0 || ry <= 0) return CreateRectRgn(x1, y1, x2, y2);
  TSpanBuilder spans;
  for (int32_t y = y1; y < y2; ++y) {
    const double yc = y + 0.5;
    double dy = 0;
    if (yc < y1 + ry) dy = y1 + ry - yc;
    else if (yc > y2 - ry) dy = yc - (y2 - ry);
    const double t = 1 - (dy / ry) * (dy / ry);
    if (t <= 0) continue;
    const double inset = rx * (1 - std::sqrt(t));
    spans.AddRow(y, {CentreSpan(x1 + inset, x2 - inset)});
  }
  return TRegion{spans.Finish()};
}

TRegion CreatePolygonRgn(const std::vector<TPoint>& points, int32_t fillMode) {
  if (points.size() < 3) return {};
  int32_t top = points[0].y, bottom = points[0].y;
  for (const TPoint& p : points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  TSpanBuilder spans;
  struct TCross {
    double x;
    int winding;
  };
  std::vector<TCross> crossings;
  for (int32_t y = top; y < bottom; ++y) {
    const double yc = y + 0.5;
    crossings.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      const TPoint& a = points[i];
      const TPoint& b = points[(i + 1) % points.size()];
      if ((a.y <= yc) == (b.y <= yc)) continue;
      const double x = a.x + (yc - a.y) * double(b.x - a.x) / double(b.y - a.y);
      crossings.push_back({x, b.y > a.y ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(), [](const TCross& l, const TCross& r) { return l.x < r.x; });
    std::vector<std::pair<int32_t, int32_t>> row;
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += fillMode == WINDING ? crossings[i].winding : 1;
      const bool inside = fillMode == WINDING ? winding != 0 : (winding & 1) != 0;
      if (!inside) continue;
      auto span = CentreSpan(crossings[i].x, crossings[i + 1].x);
      if (span.second <= span.first) continue;
      if (!row.empty() && span.first <= row.back().second)
        row.back().second = std::max(row.back().second, span.second);
      else
        row.push_back(span);
    }
    spans.AddRow(y, std::move(row));
  }
  return TRegion{spans.Finish()};
}

int32_t CombineRgn(TRegion& dest, const TRegion& a, const TRegion& b, int32_t mode) {
  switch (mode) {
    case RGN_AND: dest.Pixels = a.Pixels.intersected(b.Pixels); break;
    case RGN_OR: dest.Pixels = a.Pixels.united(b.Pixels); break;
    case RGN_XOR: dest.Pixels = a.Pixels.xored(b.Pixels); break;
    default: return ERROR_REGION;
  }
  if (dest.Pixels.isEmpty()) return NULLREGION;
  return dest.Pixels.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void SelectClipRgn(TCanvas& canvas, const TRegion* region) {
  canvas.SetClipRegion(region ? &region->Pixels : nullptr);
}
