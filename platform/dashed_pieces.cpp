#include "platform/dashed_pieces.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Lines leaving out fewer periods than this are stroked whole: a few hundred dashes cost little.
// Each dash left out gives the whole line's outline at least 15 elements, so past this many the
// whole outline was too long to simplify and was filled as it was: the pieces' outline is too.
constexpr double kPeriodsLeftAlone = 300;

// The part [t0, t1] of a + t (b - a), t in [0, 1], inside box; false when none is.
bool ClipToBox(QPointF a, QPointF b, const QRectF& box, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const QPointF d = b - a;
  const auto keep = [&](double q, double dq) {  // the part with q + t * dq >= 0
    if (dq == 0) return q >= 0;
    const double t = -q / dq;
    if (dq > 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    return t0 <= t1;
  };
  return keep(a.x() - box.left(), d.x()) && keep(box.right() - a.x(), -d.x()) && keep(a.y() - box.top(), d.y()) &&
         keep(box.bottom() - a.y(), -d.y());
}

// The point at length s along the line whose vertices lie at lengths at.
QPointF PointAt(const std::vector<QPointF>& line, const std::vector<double>& at, double s) {
  const size_t i = size_t(std::upper_bound(at.begin(), at.end(), s) - at.begin());
  if (i == 0) return line.front();
  if (i >= line.size()) return line.back();
  const double length = at[i] - at[i - 1];
  const double t = length > 0 ? (s - at[i - 1]) / length : 0;
  return line[i - 1] + t * (line[i] - line[i - 1]);
}

}  // namespace

std::optional<QPainterPath> DashedPiecesNear(const std::vector<QPoint>& points, bool closed, double period,
                                             const QRectF& area, double reach) {
  if (!(period > 0) || points.size() < 2) return std::nullopt;
  std::vector<QPointF> line;
  line.reserve(points.size() + 1);
  for (const QPoint& p : points) line.push_back(QPointF(p) + QPointF(0.5, 0.5));
  if (closed) line.push_back(line.front());
  std::vector<double> at(line.size(), 0.0);
  for (size_t i = 1; i < line.size(); ++i)
    at[i] = at[i - 1] + std::hypot(line[i].x() - line[i - 1].x(), line[i].y() - line[i - 1].y());
  const QRectF box = area.adjusted(-reach, -reach, reach, reach);
  // The stretches near box, each moved back to the start of its dash period.
  std::vector<std::pair<double, double>> kept;
  for (size_t i = 1; i < line.size(); ++i) {
    double t0, t1;
    if (!ClipToBox(line[i - 1], line[i], box, t0, t1)) continue;
    const double length = at[i] - at[i - 1];
    const double from = std::floor((at[i - 1] + t0 * length) / period) * period, to = at[i - 1] + t1 * length;
    if (!kept.empty() && from <= kept.back().second)
      kept.back().second = std::max(kept.back().second, to);
    else
      kept.emplace_back(from, to);
  }
  double keptLength = 0;
  for (const auto& [from, to] : kept) keptLength += to - from;
  if (at.back() - keptLength < kPeriodsLeftAlone * period) return std::nullopt;
  QPainterPath pieces;
  for (const auto& [from, to] : kept) {
    pieces.moveTo(PointAt(line, at, from));
    for (size_t i = size_t(std::upper_bound(at.begin(), at.end(), from) - at.begin()); i < line.size() && at[i] < to; ++i)
      pieces.lineTo(line[i]);
    pieces.lineTo(PointAt(line, at, to));
  }
  return pieces;
}
