// Removing the pixel staircase from a traced polygon: the outline is walked in unit steps, each
// step a short segment across a pixel-centre line, and straight runs are fitted through as many
// consecutive segments as a line from the run's start can cross. Coordinates are 1/32 pixel.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"

namespace {

struct TV {
  int64_t x = 0, y = 0;
};
TV operator-(TV a, TV b) { return {a.x - b.x, a.y - b.y}; }
int64_t Cross(TV u, TV w) { return u.x * w.y - u.y * w.x; }

// A unit step: ±1 horizontal, ±2 vertical (the sign of its run), and its centre.
struct TSegment {
  int32_t dir = 0;
  TV centre;
};

// Vectors from the run's start; a direction v lies inside when strictly between lo and hi.
struct TWedge {
  TV lo, hi;
  bool Inside(TV v) const { return Cross(lo, v) > 0 && Cross(v, hi) > 0; }
};

// Outlines longer than this many unit steps are left alone.
constexpr size_t kMaxSteps = size_t(1) << 20;
constexpr int64_t kUnit = 32, kHalf = 16, kInner = 15;

// The closed outline through the points walked in 8-connected unit steps, without repeats.
bool UnitSteps(const std::vector<TPoint>& points, std::vector<TPoint>& steps) {
  for (size_t i = 0; i < points.size(); ++i) {
    const TPoint a = points[i], b = points[(i + 1) % points.size()];
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    if (steps.size() + size_t(n) > kMaxSteps) return false;
    for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k) {
      const TPoint p = n == 0 ? a
                              : TPoint{KVRound(a.x + double(dx) * double(k) / double(n)),
                                       KVRound(a.y + double(dy) * double(k) / double(n))};
      if (steps.empty() || !(steps.back() == p)) steps.push_back(p);
    }
  }
  while (steps.size() > 1 && steps.back() == steps.front()) steps.pop_back();
  return steps.size() >= 2;
}

// Each point's move to the next, centred on the move: horizontal (x changes) or vertical, signed
// by the way it runs.
std::vector<TSegment> Segments(const std::vector<TPoint>& steps) {
  std::vector<TSegment> segments;
  for (size_t i = 0; i < steps.size(); ++i) {
    const TPoint p = steps[i], q = steps[(i + 1) % steps.size()];
    const TV centre{kHalf * (int64_t(p.x) + q.x), kHalf * (int64_t(p.y) + q.y)};
    if (p.x != q.x)
      segments.push_back({q.x > p.x ? 1 : -1, centre});
    else
      segments.push_back({q.y > p.y ? 2 : -2, centre});
  }
  return segments;
}

// A point moved by d across the main direction (along y for a horizontal main, x for a vertical).
TV AcrossMain(TV c, int32_t main, int64_t d) { return std::abs(main) == 1 ? TV{c.x, c.y + d} : TV{c.x + d, c.y}; }
TV AlongMain(TV c, int32_t main, int64_t d) { return std::abs(main) == 1 ? TV{c.x + d, c.y} : TV{c.x, c.y + d}; }

// The two points seen from p as a wedge; false when p lies on their line.
bool Ordered(TV a, TV b, TV p, TWedge& w) {
  const TV va = a - p, vb = b - p;
  const int64_t c = Cross(va, vb);
  if (c == 0) return false;
  w = c > 0 ? TWedge{va, vb} : TWedge{vb, va};
  return true;
}

struct TRun {
  size_t taken = 0;  // segments
  size_t last = 0;   // index of the last segment taken
  bool fixed = false;
  int32_t main = 0;
  size_t fixedAt = 0;
  std::vector<TWedge> wedges;  // after each segment from fixedAt on
};

TRun Run(const std::vector<TSegment>& segments, size_t first, TV p) {
  TRun run;
  std::vector<int32_t> recorded;
  int32_t minor = 0;
  bool previousMinor = false;
  TWedge wedge;
  for (size_t k = first; k < segments.size(); ++k) {
    const TSegment& s = segments[k];
    if (!run.fixed) {
      bool reverse = false;
      for (int32_t d : recorded) reverse = reverse || d == -s.dir;
      if (reverse) break;
      const bool sameRun = recorded.size() == 2 && recorded[0] == recorded[1] && s.dir == recorded[0];
      if (!sameRun && recorded.size() == 2) {
        const bool minorStep = recorded[0] == recorded[1];
        run.main = minorStep || recorded[0] == s.dir ? recorded[0] : recorded[1];
        minor = minorStep ? s.dir : (run.main == recorded[0] ? recorded[1] : recorded[0]);
        const bool ok = minorStep ? Ordered(AlongMain(s.centre, run.main, -kHalf), AlongMain(s.centre, run.main, kHalf),
                                            p, wedge)
                                  : Ordered(AcrossMain(s.centre, run.main, -kHalf),
                                            AcrossMain(s.centre, run.main, kHalf), p, wedge);
        if (!ok) break;
        run.fixed = true;
        run.fixedAt = k;
        run.wedges.push_back(wedge);
        previousMinor = s.dir == minor;
      } else if (!sameRun) {
        recorded.push_back(s.dir);
      }
      ++run.taken;
      run.last = k;
      continue;
    }
    if (s.dir != run.main && (s.dir != minor || previousMinor)) break;
    TWedge limits, inner;
    if (!Ordered(AcrossMain(s.centre, run.main, -kHalf), AcrossMain(s.centre, run.main, kHalf), p, limits) ||
        !Ordered(AcrossMain(s.centre, run.main, -kInner), AcrossMain(s.centre, run.main, kInner), p, inner))
      break;
    TWedge narrowed = wedge;
    const bool hiReplaced = Cross(wedge.hi, limits.hi) < 0;
    const bool loReplaced = Cross(wedge.lo, limits.lo) > 0;
    if (hiReplaced) narrowed.hi = limits.hi;
    if (loReplaced) narrowed.lo = limits.lo;
    if (Cross(narrowed.lo, narrowed.hi) <= 0) break;
    // A replaced bound keeps the segment's inner point on that side inside.
    if (hiReplaced && !narrowed.Inside(inner.hi)) break;
    if (loReplaced && !narrowed.Inside(inner.lo)) break;
    wedge = narrowed;
    run.wedges.push_back(wedge);
    previousMinor = s.dir == minor;
    ++run.taken;
    run.last = k;
  }
  return run;
}

// Where the run ends: on the last segment taken, or stepping back, the points inside the run's
// wedge at that length (centre first, then 1 .. 15 units across the main direction). endSegment
// receives the segment they lie on.
std::vector<TV> EndCandidates(const std::vector<TSegment>& segments, const TRun& run, TV p, size_t& endSegment) {
  if (run.fixed) {
    for (size_t k = run.last + 1; k-- > run.fixedAt;) {
      const TWedge& wedge = run.wedges[k - run.fixedAt];
      const TV c = segments[k].centre;
      std::vector<TV> candidates;
      if (wedge.Inside(c - p)) candidates.push_back(c);
      for (int64_t d = 1; d <= kInner; ++d) {
        const TV plus = AcrossMain(c, run.main, d), minus = AcrossMain(c, run.main, -d);
        if (wedge.Inside(plus - p))
          candidates.push_back(plus);
        else if (wedge.Inside(minus - p))
          candidates.push_back(minus);
      }
      if (!candidates.empty()) {
        endSegment = k;
        return candidates;
      }
    }
    endSegment = run.fixedAt;
    return {segments[run.fixedAt].centre};
  }
  endSegment = run.last;
  return {segments[run.last].centre};
}

// The staircase's vertices, in 1/32 pixel; empty when they would not be fewer than limit.
std::vector<TV> Vertices(const std::vector<TSegment>& segments, size_t limit) {
  std::vector<TV> starts;
  const TSegment& first = segments.front();
  starts.push_back(first.centre);
  for (int64_t d = 1; d <= kInner; ++d) {
    const bool horizontal = std::abs(first.dir) == 1;
    starts.push_back(horizontal ? TV{first.centre.x + d, first.centre.y} : TV{first.centre.x, first.centre.y + d});
    starts.push_back(horizontal ? TV{first.centre.x - d, first.centre.y} : TV{first.centre.x, first.centre.y - d});
  }
  std::vector<TV> vertices;
  size_t next = 1;
  while (next < segments.size()) {
    size_t best = 0;
    TRun bestRun = Run(segments, next, starts[0]);
    for (size_t i = 1; i < starts.size(); ++i) {
      TRun run = Run(segments, next, starts[i]);
      if (run.taken > bestRun.taken) bestRun = std::move(run), best = i;
    }
    vertices.push_back(starts[best]);
    size_t endSegment = 0;
    std::vector<TV> ends = EndCandidates(segments, bestRun, starts[best], endSegment);
    if (bestRun.last + 1 == segments.size()) {
      vertices.push_back(ends.front());
      break;
    }
    if (vertices.size() >= limit) return {};
    starts = std::move(ends);
    next = endSegment + 1;
  }
  if (vertices.size() >= limit) return {};
  return vertices;
}

}  // namespace

bool TKelvoraVect::RemovePolygonJaggedEdges(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  bool done = false;
  if (o && o->Kind == kvkPOLYLINE && o->PolylinePoints.size() > 3) {
    std::vector<TPoint> points, steps;
    for (int32_t i = 0; i < int32_t(o->PolylinePoints.size()); ++i) points.push_back(GetObjPolylinePoints(hobj, i));
    if (UnitSteps(points, steps)) {
      const std::vector<TV> vertices = Vertices(Segments(steps), points.size());
      if (vertices.size() > 2) {
        std::vector<TPoint> result;
        for (const TV& v : vertices) result.push_back(TPoint{int32_t(v.x / kUnit), int32_t(v.y / kUnit)});
        SetObjPolylinePointsNU(hobj, result);
        done = true;
      }
    }
  }
  Update();
  return done;
}
