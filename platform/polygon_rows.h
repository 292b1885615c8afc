// Scan conversion of a polygon, row by row: the pixels whose centre lies inside, by the fill rule.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/region.h"

using TPolygonSpans = std::vector<std::pair<int32_t, int32_t>>;

// Calls row(y, spans) for each row y of [rowFrom, rowTo) that the polygon reaches; spans are
// sorted, apart and not touching.
template <typename Row>
void PolygonRows(const std::vector<TPoint>& points, int32_t fillMode, int32_t rowFrom, int32_t rowTo, Row&& row) {
  if (points.size() < 3) return;
  int32_t top = points[0].y, bottom = points[0].y;
  for (const TPoint& p : points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  // An edge from a to b crosses the centres of the rows [min y, max y); edges wait by their top row.
  struct TEdge {
    TPoint a, b;
    int32_t top, bottom;
  };
  struct TCross {
    double x;
    int winding;
  };
  std::vector<TEdge> edges;
  for (size_t i = 0; i < points.size(); ++i) {
    const TPoint& a = points[i];
    const TPoint& b = points[(i + 1) % points.size()];
    if (a.y != b.y) edges.push_back({a, b, std::min(a.y, b.y), std::max(a.y, b.y)});
  }
  std::sort(edges.begin(), edges.end(), [](const TEdge& l, const TEdge& r) { return l.top < r.top; });
  std::vector<const TEdge*> active;
  std::vector<TCross> crossings;
  TPolygonSpans spans;
  size_t next = 0;
  for (int32_t y = std::max(top, rowFrom); y < std::min(bottom, rowTo); ++y) {
    const double yc = y + 0.5;
    std::erase_if(active, [y](const TEdge* e) { return e->bottom <= y; });
    for (; next < edges.size() && edges[next].top <= y; ++next)
      if (edges[next].bottom > y) active.push_back(&edges[next]);
    crossings.clear();
    for (const TEdge* e : active) {
      const TPoint &a = e->a, &b = e->b;
      const double x = a.x + (yc - a.y) * double(b.x - a.x) / double(b.y - a.y);
      // Kept in order of x as they come: a handful a row.
      crossings.push_back(TCross{x, b.y > a.y ? 1 : -1});
      for (size_t i = crossings.size() - 1; i > 0 && crossings[i - 1].x > x; --i)
        std::swap(crossings[i - 1], crossings[i]);
    }
    spans.clear();
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += fillMode == WINDING ? crossings[i].winding : 1;
      const bool inside = fillMode == WINDING ? winding != 0 : (winding & 1) != 0;
      if (!inside) continue;
      const int32_t x1 = static_cast<int32_t>(std::ceil(crossings[i].x - 0.5));
      const int32_t x2 = static_cast<int32_t>(std::ceil(crossings[i + 1].x - 0.5));
      if (x2 <= x1) continue;
      if (!spans.empty() && x1 <= spans.back().second)
        spans.back().second = std::max(spans.back().second, x2);
      else
        spans.emplace_back(x1, x2);
    }
    row(y, spans);
  }
}
