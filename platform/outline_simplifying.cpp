#include "platform/outline_simplifying.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Edges the simplifier visits in the time of one step of work.
constexpr double kEdgesPerStep = 64;
// Steps the simplifier spends on each edge whatever its rows: cutting, ordering and joining it
// (a long stroke lying on a few rows costs this).
constexpr double kStepsPerEdge = 12;
// Steps for each edge on an edge's line visited at each place an end of one cuts it.
constexpr double kStepsPerCutPartner = 4;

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

// The number of edges FlattenedEdges makes.
size_t FlattenedEdgeCount(const QPainterPath& outline) {
  size_t count = 0;
  QPointF last;
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element& e = outline.elementAt(i);
    if (e.type == QPainterPath::CurveToElement && i + 2 < outline.elementCount()) {
      count += size_t(CurvePieces(last, e, outline.elementAt(i + 1), outline.elementAt(i + 2)));
      last = outline.elementAt(i + 2);
      i += 2;
      continue;
    }
    count += e.type == QPainterPath::LineToElement;
    last = e;
  }
  return count;
}

// The outline's edges, its curves cut as the simplifier cuts them.
std::vector<TEdge> FlattenedEdges(const QPainterPath& outline, size_t count) {
  std::vector<TEdge> edges;
  edges.reserve(count);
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

// Whether p lies inside edge e, off its ends (e and p on one line).
bool Cuts(const TEdge& e, QPointF p) {
  const QPointF r = e.b - e.a;
  const double length2 = QPointF::dotProduct(r, r);
  const double t = length2 > 0 ? QPointF::dotProduct(p - e.a, r) / length2 : 0;
  return t > 0 && t < 1;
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
  const size_t edgeCount = FlattenedEdgeCount(outline);
  if (kStepsPerEdge * double(edgeCount) > double(limit)) return limit + 1;
  std::vector<TEdge> edges = FlattenedEdges(outline, edgeCount);
  std::vector<double> rows;
  for (const TEdge& e : edges) rows.push_back(e.b.y());

  // Edges overlapping along the outline's longer side are met in a sweep along it (a line of
  // writing is swept across, a column down).
  const QRectF box = outline.controlPointRect();
  const bool across = box.width() > box.height();
  const auto start = [across](const TEdge& e) { return across ? e.left : e.top; };
  const auto end = [across](const TEdge& e) { return across ? e.right : e.bottom; };
  const auto apart = [across](const TEdge& e, const TEdge& f) {
    return across ? f.bottom < e.top || e.bottom < f.top : f.right < e.left || e.right < f.left;
  };
  std::sort(edges.begin(), edges.end(), [&](const TEdge& e, const TEdge& f) { return start(e) < start(f); });
  // each row costs at least its share of the outline's edges
  const double perRow = double(std::max<size_t>(1, edges.size())) / kEdgesPerStep;
  const int64_t maxRows = int64_t(std::min(double(limit) / perRow, 1e15)) + 1;
  const int64_t maxTried = 4 * std::min(limit, INT64_MAX / 8);
  const size_t compactAt = rows.size() + size_t(std::min<int64_t>(maxRows, int64_t(1) << 20));
  std::vector<const TEdge*> open;
  TCrossingRows crossings;
  int64_t tried = 0, overlaps = 0, crossed = 0;
  // for each edge: the edges on its line it overlaps, the ends of theirs inside it, its crossings
  struct TMeetings {
    int32_t partners = 0, cutsInside = 0, crossings = 0;
  };
  std::vector<TMeetings> meetings(edges.size());
  for (const TEdge& e : edges) {
    std::erase_if(open, [&](const TEdge* f) { return end(*f) < start(e); });
    tried += int64_t(open.size());
    if (tried > maxTried) return limit + 1;
    for (const TEdge* f : open) {
      double y;
      bool collinear;
      if (apart(e, *f)) continue;
      if (!CrossingRow(e, *f, y, collinear)) {
        if (collinear) {
          TMeetings &m = meetings[size_t(&e - edges.data())], &n = meetings[size_t(f - edges.data())];
          ++overlaps, ++m.partners, ++n.partners;
          m.cutsInside += Cuts(e, f->a) + Cuts(e, f->b);
          n.cutsInside += Cuts(*f, e.a) + Cuts(*f, e.b);
        }
        continue;
      }
      ++crossed, ++meetings[size_t(&e - edges.data())].crossings, ++meetings[size_t(f - edges.data())].crossings;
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

  // trying pairs is some hundred times cheaper than a step of the simplifier
  // edges lying on one another (a line retraced) cost a step each
  double work = double(tried / 64 + overlaps);
  // an edge cut by the ends of others on its line costs the simplifier, for each cut, a visit to
  // each of them (a strike-out retraced along one row, its ends shifting, costs seconds)
  // an edge crossed many times (long strokes crossing at shallow angles) costs the square of its
  // crossings: each ordered against the others along it
  for (const TMeetings& m : meetings)
    work += kStepsPerCutPartner * double(m.cutsInside) * double(m.partners) + double(m.crossings) * double(m.crossings);
  // each row visits every edge, those the crossings split off included, and each edge costs its own
  const double allEdges = double(edges.size() + 2 * crossed);
  work += double(rows.size()) * allEdges / kEdgesPerStep + kStepsPerEdge * allEdges;
  // edges crossing at one point cost the simplifier the square of their crossings there
  for (const auto& [row, count] : crossings.counted) {
    work += double(count) * double(count) / 64;
    if (work > double(limit)) return limit + 1;
  }
  work = std::ceil(work);
  return work > double(limit) ? limit + 1 : int64_t(work);
}
