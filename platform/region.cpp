/*
 * Turns rectangles, rounded rectangles and polygons into QRegion pixels. Curved and polygonal
 * shapes, and the sweep in TRegionBuilder, yield x spans by row; TSpanBuilder stacks equal
 * neighbouring rows into bands and hands the rectangles to QRegion in one call. Plain rectangles
 * and CombineRgn use QRegion's own operations.
 */
#include "platform/region.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas.h"
#include "platform/polygon_rows.h"

namespace {
// Builds a region from per-row spans; rows with the same spans as the row above join its band.
class TSpanBuilder {
public:
  void AddRow(int32_t y, std::vector<std::pair<int32_t, int32_t>> spans) { AddRows(y, y + 1, std::move(spans)); }

  // The same spans on the rows [y, end).
  void AddRows(int32_t y, int32_t end, std::vector<std::pair<int32_t, int32_t>> spans) {
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](auto& s) { return s.second <= s.first; }),
                spans.end());
    // A band grows only downwards and without a gap: equal spans on rows 4 and 5 make one
    // rectangle of height 2, on rows 4 and 6 two rectangles.
    if (!bandSpans_.empty() && y == bandEnd_ && spans == bandSpans_) {
      bandEnd_ = end;
      return;
    }
    Flush();
    if (spans.empty()) return;
    bandTop_ = y;
    bandEnd_ = end;
    bandSpans_ = std::move(spans);
  }

  QRegion Finish() {
    Flush();
    QRegion region;
    // setRects expects rectangles sorted by band, then by x, without overlap, so rows must be
    // added top to bottom with ordered, disjoint spans.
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
  // From 2.5 to 4.5 gives [2, 4): the centre of pixel 2 lies on the left edge and counts, that of
  // pixel 4 lies on the right edge and does not.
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
  // w and h are whole axes, so the radius is half of each, limited so that opposite corners cannot
  // cross.
  const double rx = std::min(std::abs(w) / 2.0, (x2 - x1) / 2.0);
  const double ry = std::min(std::abs(h) / 2.0, (y2 - y1) / 2.0);
  if (rx <= 0 || ry <= 0) return CreateRectRgn(x1, y1, x2, y2);
  TSpanBuilder spans;
  for (int32_t y = y1; y < y2; ++y) {
    const double yc = y + 0.5;
    // How far the row's centre reaches into a corner, 0 on the straight middle rows. With rx = ry
    // = 4 the first row has dy = 3.5, t = 0.234 and an inset of about 2.06, so it starts 2 pixels
    // in.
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
  TSpanBuilder spans;
  PolygonRows(points, fillMode, INT32_MIN, INT32_MAX,
              [&](int32_t y, const TPolygonSpans& row) { spans.AddRow(y, row); });
  return TRegion{spans.Finish()};
}

void TRegionBuilder::AddRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x2 > x1 && y2 > y1) boxes_.push_back({x1, y1, x2, y2});
}

void TRegionBuilder::AddPolygon(const std::vector<TPoint>& points, int32_t fillMode) {
  PolygonRows(points, fillMode, INT32_MIN, INT32_MAX, [&](int32_t y, const TPolygonSpans& row) {
    for (const auto& [x1, x2] : row) boxes_.push_back({x1, y, x2, y + 1});
  });
}

// Sweeps the rows from edge to edge: between two edges the same boxes cover every row.
TRegion TRegionBuilder::Finish() const {
  std::vector<TBox> boxes = boxes_;
  std::sort(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) { return a.y1 < b.y1; });
  std::vector<int32_t> edges;
  for (const TBox& b : boxes) {
    edges.push_back(b.y1);
    edges.push_back(b.y2);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  TSpanBuilder out;
  std::vector<TBox> active;
  TPolygonSpans row, merged;
  size_t next = 0;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const int32_t top = edges[i];
    // Boxes ending at top leave before those starting there join, so active holds exactly the
    // boxes covering the rows up to the next edge.
    active.erase(std::remove_if(active.begin(), active.end(), [top](const TBox& b) { return b.y2 <= top; }),
                 active.end());
    for (; next < boxes.size() && boxes[next].y1 <= top; ++next) active.push_back(boxes[next]);
    row.clear();
    for (const TBox& b : active) row.emplace_back(b.x1, b.x2);
    std::sort(row.begin(), row.end());
    merged.clear();
    for (const auto& span : row) {
      // Touching spans join as well as overlapping ones: [0, 5) and [5, 9) become [0, 9), which
      // keeps the row's spans disjoint.
      if (!merged.empty() && span.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, span.second);
      else
        merged.push_back(span);
    }
    out.AddRows(top, edges[i + 1], merged);
  }
  return TRegion{out.Finish()};
}

// dest may be a or b, since the result is built before it is assigned; an unknown mode leaves dest
// unchanged.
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
