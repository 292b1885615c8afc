#include "platform/outline_simplifying.h"

#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

struct TEdge {
  QPointF a, b;
  double top, bottom, left, right;
};

std::vector<TEdge> FlattenedEdges(const QPainterPath& outline) {
  std::vector<TEdge> edges;
  for (const QPolygonF& polygon : outline.toSubpathPolygons())
    for (qsizetype i = 1; i < polygon.size(); ++i) {
      const QPointF a = polygon[i - 1], b = polygon[i];
      edges.push_back(TEdge{a, b, std::min(a.y(), b.y()), std::max(a.y(), b.y()), std::min(a.x(), b.x()),
                            std::max(a.x(), b.x())});
    }
  return edges;
}

// The row where e and f cross inside both, if they do; whether they lie on one line.
bool CrossingRow(const TEdge& e, const TEdge& f, double& y, bool& collinear) {
  const QPointF r = e.b - e.a, s = f.b - f.a, d = f.a - e.a;
  const double denominator = r.x() * s.y() - r.y() * s.x();
  collinear = denominator == 0 && d.x() * r.y() - d.y() * r.x() == 0;
  if (denominator == 0) return false;
  const double t = (d.x() * s.y() - d.y() * s.x()) / denominator, u = (d.x() * r.y() - d.y() * r.x()) / denominator;
  if (!(t > 0 && t < 1 && u > 0 && u < 1)) return false;
  y = e.a.y() + t * r.y();
  return true;
}

// Sorts rows and drops repeats: the simplifier meets each row once.
void MakeUnique(std::vector<double>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The crossings found on each row (to a 256th of a pixel), as (row, count) in row order.
struct TCrossingRows {
  std::vector<int64_t> found;
  std::vector<std::pair<int64_t, int64_t>> counted;

  void Add(double y) { found.push_back(std::llround(y * 256)); }
  void Count() {
    std::sort(found.begin(), found.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    auto c = counted.begin();
    for (size_t i = 0; i < found.size();) {
      size_t j = i;
      while (j < found.size() && found[j] == found[i]) ++j;
      for (; c != counted.end() && c->first < found[i]; ++c) merged.push_back(*c);
      int64_t n = int64_t(j - i);
      if (c != counted.end() && c->first == found[i]) n += c++->second;
      merged.emplace_back(found[i], n);
      i = j;
    }
    merged.insert(merged.end(), c, counted.end());
    counted = std::move(merged);
    found.clear();
  }
};

}  // namespace

int64_t SimplifyingWork(const QPainterPath& outline, int64_t limit) {
  std::vector<TEdge> edges = FlattenedEdges(outline);
  std::sort(edges.begin(), edges.end(), [](const TEdge& e, const TEdge& f) { return e.top < f.top; });
  std::vector<double> rows;
  for (const TEdge& e : edges) rows.push_back(e.b.y());

  // Edges whose rows overlap are met in a sweep down the rows. Each row is spanned by at least
  // the two edges meeting there, so more than limit / 2 rows are past the limit.
  const int64_t maxRows = limit / 2 + 1, maxTried = 4 * std::min(limit, INT64_MAX / 8);
  const size_t compactAt = rows.size() + size_t(std::min<int64_t>(maxRows, int64_t(1) << 20));
  std::vector<const TEdge*> open;
  TCrossingRows crossings;
  int64_t tried = 0, overlaps = 0;
  for (const TEdge& e : edges) {
    std::erase_if(open, [&](const TEdge* f) { return f->bottom < e.top; });
    tried += int64_t(open.size());
    if (tried > maxTried) return limit + 1;
    for (const TEdge* f : open) {
      double y;
      bool collinear;
      if (f->right < e.left || e.right < f->left) continue;
      if (!CrossingRow(e, *f, y, collinear)) {
        overlaps += collinear;
        continue;
      }
      rows.push_back(y);
      crossings.Add(y);
      if (rows.size() < compactAt) continue;
      MakeUnique(rows);
      crossings.Count();
      if (int64_t(rows.size()) > maxRows) return limit + 1;
    }
    open.push_back(&e);
  }
  MakeUnique(rows);
  crossings.Count();

  std::vector<double> tops(edges.size()), bottoms(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) tops[i] = edges[i].top, bottoms[i] = edges[i].bottom;
  std::sort(bottoms.begin(), bottoms.end());
  // trying pairs is some hundred times cheaper than a step of the simplifier
  // edges lying on one another (a line retraced) cost a step each
  int64_t work = tried / 64 + overlaps;
  if (work > limit) return limit + 1;
  // edges crossing at one point cost the simplifier the square of their crossings there
  for (const auto& [row, count] : crossings.counted) {
    const int64_t cost = count < (int64_t(1) << 31) ? count * count / 64 : INT64_MAX;
    if (cost > limit - work) return limit + 1;
    work += cost;
  }
  for (const double y : rows) {
    work += (std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) -
            (std::lower_bound(bottoms.begin(), bottoms.end(), y) - bottoms.begin());
    if (work > limit) return limit + 1;
  }
  return work;
}
