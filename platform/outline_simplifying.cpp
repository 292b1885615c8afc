#include "platform/outline_simplifying.h"

#include <algorithm>
#include <vector>

namespace {

struct TEdge {
  QPointF a, b;
  double top, bottom, left, right;
};

void AddEdge(std::vector<TEdge>& edges, QPointF a, QPointF b) {
  edges.push_back(TEdge{a, b, std::min(a.y(), b.y()), std::max(a.y(), b.y()), std::min(a.x(), b.x()), std::max(a.x(), b.x())});
}

// The pieces the simplifier cuts a curve into: about one for each pixel of its control points'
// extent, from 2 to 63.
int CurvePieces(QPointF a, QPointF c1, QPointF c2, QPointF b) {
  const double left = std::min({a.x(), c1.x(), c2.x(), b.x()}), right = std::max({a.x(), c1.x(), c2.x(), b.x()});
  const double top = std::min({a.y(), c1.y(), c2.y(), b.y()}), bottom = std::max({a.y(), c1.y(), c2.y(), b.y()});
  return int(std::clamp(std::max(right - left, bottom - top), 2.0, 63.0));
}

// The outline's edges, its curves cut as the simplifier cuts them.
std::vector<TEdge> FlattenedEdges(const QPainterPath& outline) {
  std::vector<TEdge> edges;
  QPointF last;
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element& e = outline.elementAt(i);
    if (e.type == QPainterPath::CurveToElement && i + 2 < outline.elementCount()) {
      const QPointF a = last, c1 = e, c2 = outline.elementAt(i + 1), b = outline.elementAt(i + 2);
      const int pieces = CurvePieces(a, c1, c2, b);
      QPointF from = a;
      for (int k = 1; k <= pieces; ++k) {
        const double t = double(k) / pieces, u = 1 - t;
        const QPointF to = u * u * u * a + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * b;
        AddEdge(edges, from, to);
        from = to;
      }
      last = b;
      i += 2;
      continue;
    }
    if (e.type == QPainterPath::LineToElement) AddEdge(edges, last, e);
    last = e;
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
