// TKVMask: horizontal spans and even-odd polygon scan conversion.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/mask.h"

int32_t TKVMask::DrawHorizontalLine(int32_t value, int32_t x1, int32_t x2, int32_t y) {
  return DrawSpan(value, x1, x2, y);
}

int32_t TKVMask::DrawSpan(int32_t value, int64_t x1, int64_t x2, int64_t y) {
  if (!bits_ || y < 0 || y >= height_) return 0;
  x1 = std::max<int64_t>(x1, 0);
  x2 = std::min<int64_t>(x2, width_ - 1);
  if (x2 < x1) return 0;
  uint8_t* row = GetScanLine(static_cast<int32_t>(y));
  const auto a = static_cast<int32_t>(x1), b = static_cast<int32_t>(x2);
  if (bitsPerPixel_ == 1) {
    SetBitRun(row, a, b, true);  // any value selects
  } else {
    std::memset(row + a, static_cast<uint8_t>(value), static_cast<size_t>(b - a + 1));
    Full = Full && static_cast<uint8_t>(value) == 255;
  }
  return b - a + 1;
}

void TKVMask::DrawPolygon(int32_t value, const TPoint* points, int32_t count) {
  int32_t start = 0;
  for (int32_t i = 0; i <= count; ++i) {
    if (i < count && points[i].x != kvPolygonSeparator) continue;
    if (i > start) DrawSinglePolygon(value, points + start, i - start);
    start = i + 1;
  }
  SyncFull();
}

namespace {
// One non-horizontal edge, from its upper end down to one row above its lower end. x follows the
// exact edge rounded to the nearest pixel, a half toward the upper end's x.
struct TEdge {
  int64_t x;
  int64_t dx;    // x(lower) - x(upper)
  int64_t dy;    // y(lower) - y(upper), > 0
  int64_t yEnd;  // y(lower)
  int64_t step;  // dx div dy
  int64_t rest;  // dx mod dy, with the sign of dx
  int64_t error = 0;

  TEdge(int64_t xUpper, int64_t yUpper, int64_t xLower, int64_t yLower)
      : x(xUpper), dx(xLower - xUpper), dy(yLower - yUpper), yEnd(yLower), step(dx / dy), rest(dx % dy) {}

  void Advance() {
    if (dx == 0) return;
    x += step;
    error += 2 * rest;
    if (error > dy) {
      ++x;
      error -= 2 * dy;
    } else if (error < -dy) {
      --x;
      error += 2 * dy;
    }
  }

  // The same as `rows` calls of Advance.
  void AdvanceBy(int64_t rows) {
    if (dx == 0 || rows <= 0) return;
    using wide = __int128;
    const wide total = wide(2) * rest * rows, twoDy = wide(2) * dy;
    wide carry = 0;
    if (total > dy) carry = (total - dy + twoDy - 1) / twoDy;
    if (total < -dy) carry = -((-dy - total + twoDy - 1) / twoDy);
    x = static_cast<int64_t>(wide(x) + wide(step) * rows + carry);
    error = static_cast<int64_t>(total - carry * twoDy);
  }

  // Orders entering edges by x, then by slope dx / dy.
  bool Before(const TEdge& other) const {
    if (x != other.x) return x < other.x;
    return static_cast<__int128>(dx) * other.dy < static_cast<__int128>(other.dx) * dy;
  }
};
}  // namespace

void TKVMask::DrawSinglePolygon(int32_t value, const TPoint* points, int32_t count) {
  if (count < 1) return;
  const int32_t oldX1 = X1, oldY1 = Y1, oldX2 = X2, oldY2 = Y2;
  int64_t yMin = points[0].y, yMax = points[0].y;
  for (int32_t i = 0; i < count; ++i) {
    yMin = std::min<int64_t>(yMin, points[i].y);
    yMax = std::max<int64_t>(yMax, points[i].y);
    if (value == 0 && bitsPerPixel_ != 1) continue;  // 1-bit: any value selects
    const int64_t x = points[i].x, y = points[i].y;
    const bool empty = IsEmpty();
    X1 = static_cast<int32_t>(empty ? x : std::min<int64_t>(X1, x));
    Y1 = static_cast<int32_t>(empty ? y : std::min<int64_t>(Y1, y));
    if (x > X2) X2 = static_cast<int32_t>(x - 1);
    if (y > Y2) Y2 = static_cast<int32_t>(y - 1);
  }
  ClampBox();

  // Only the raster's rows are scanned; edges from above row 0 enter there already advanced.
  const int64_t first = std::max<int64_t>(yMin, 0), last = std::min<int64_t>(yMax, int64_t(height_) - 1);
  int64_t written = 0;
  if (bits_ && first <= last) {
    std::vector<TEdge> edges;
    std::vector<int32_t> head(static_cast<size_t>(last - first + 1), -1), next;
    for (int32_t i = 0; i < count; ++i) {
      const TPoint& a = points[i];
      const TPoint& b = points[i + 1 < count ? i + 1 : 0];
      if (a.y == b.y) continue;
      const TPoint& upper = a.y < b.y ? a : b;
      const TPoint& lower = a.y < b.y ? b : a;
      if (lower.y <= first || upper.y > last) continue;
      TEdge edge(upper.x, upper.y, lower.x, lower.y);
      edge.AdvanceBy(first - upper.y);
      const size_t bucket = static_cast<size_t>(std::max<int64_t>(upper.y, first) - first);
      edges.push_back(edge);
      next.push_back(head[bucket]);  // new edges go to the front of their bucket
      head[bucket] = static_cast<int32_t>(edges.size() - 1);
    }
    std::vector<int32_t> active;
    for (int64_t y = first; y <= last; ++y) {
      std::erase_if(active, [&](int32_t e) { return edges[e].yEnd == y; });
      for (int32_t e : active) edges[e].Advance();
      for (int32_t e = head[static_cast<size_t>(y - first)]; e >= 0; e = next[e]) {
        auto at = std::find_if(active.begin(), active.end(), [&](int32_t o) { return edges[e].Before(edges[o]); });
        active.insert(at, e);
      }
      for (size_t i = 0; i + 1 < active.size(); i += 2) {
        const int64_t x1 = edges[active[i]].x, x2 = edges[active[i + 1]].x - 1;
        if (x2 >= x1) written += DrawSpan(value, x1, x2, y);
      }
    }
  }
  if (written > 0) return;
  // Nothing drawn: the box the vertices made up is taken back.
  X1 = oldX1;
  Y1 = oldY1;
  X2 = oldX2;
  Y2 = oldY2;
}
