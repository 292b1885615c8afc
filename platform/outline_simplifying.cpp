#include "platform/outline_simplifying.h"

#include <QPolygonF>
#include <algorithm>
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

// The row where e and f cross inside both, if they do.
bool CrossingRow(const TEdge& e, const TEdge& f, double& y) {
  const QPointF r = e.b - e.a, s = f.b - f.a, d = f.a - e.a;
  const double denominator = r.x() * s.y() - r.y() * s.x();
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
  int64_t tried = 0;
  for (const TEdge& e : edges) {
    std::erase_if(open, [&](const TEdge* f) { return f->bottom < e.top; });
    tried += int64_t(open.size());
    if (tried > maxTried) return limit + 1;
    for (const TEdge* f : open) {
      double y;
      if (f->right < e.left || e.right < f->left || !CrossingRow(e, *f, y)) continue;
      rows.push_back(y);
      if (rows.size() < compactAt) continue;
      MakeUnique(rows);
      if (int64_t(rows.size()) > maxRows) return limit + 1;
    }
    open.push_back(&e);
  }
  MakeUnique(rows);

  std::vector<double> tops(edges.size()), bottoms(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) tops[i] = edges[i].top, bottoms[i] = edges[i].bottom;
  std::sort(bottoms.begin(), bottoms.end());
  // trying pairs is some hundred times cheaper than a step of the simplifier
  int64_t work = tried / 64;
  for (const double y : rows) {
    work += (std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) -
            (std::lower_bound(bottoms.begin(), bottoms.end(), y) - bottoms.begin());
    if (work > limit) return limit + 1;
  }
  return work;
}
