// Rounded corners cut into the alpha channel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/distortions.h"

namespace {

struct TCurvePoint {
  int64_t x, y;
};

// Up to this many points the curve is walked as KVBezier2D4Controls walks it, t growing by 1/n.
constexpr int64_t kWalkedPoints = int64_t(1) << 22;

TCurvePoint BezierAt(const double (&px)[4], const double (&py)[4], double t) {
  const double t2 = t * t, t3 = t2 * t;
  const double w0 = 1 - 3 * t + 3 * t2 - t3, w1 = 3 * t - 6 * t2 + 3 * t3, w2 = 3 * t2 - 3 * t3, w3 = t3;
  return TCurvePoint{int64_t(std::nearbyint(px[0] * w0 + px[1] * w1 + px[2] * w2 + px[3] * w3)),
                     int64_t(std::nearbyint(py[0] * w0 + py[1] * w1 + py[2] * w2 + py[3] * w3))};
}

// The points at t = 1/n .. 1, one at a time and in 64 bits, while visit returns true. A longer
// curve than kWalkedPoints starts at the last point for which skip holds: the points before it
// must change nothing that it does not.
template <typename Skip, typename Visit>
void BezierPoints(const double (&px)[4], const double (&py)[4], int64_t n, Skip skip, Visit visit) {
  const double step = 1.0 / double(n);
  if (n <= kWalkedPoints) {
    double t = step;
    for (int64_t i = 0; i < n && visit(BezierAt(px, py, t)); ++i) t += step;
    return;
  }
  const auto at = [&](int64_t i) { return BezierAt(px, py, double(i + 1) / double(n)); };
  int64_t first = 0, last = n - 1;  // the last skipped point lies in first - 1 .. last
  while (first <= last) {
    const int64_t middle = first + (last - first) / 2;
    if (skip(at(middle)))
      first = middle + 1;
    else
      last = middle - 1;
  }
  for (int64_t i = std::max<int64_t>(first - 1, 0); i < n && visit(at(i)); ++i) {
  }
}

}  // namespace

void _KVRoundImage(TKVBitmap* bitmap, int32_t radiusX, int32_t radiusY, const TKVProgressEvent& onProgress,
                   void* sender) {
  if (!bitmap || bitmap->IsEmpty() || radiusX < 1 || radiusY < 1) return;
  const int64_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  const int64_t n = int64_t(radiusX) + radiusY;
  // Per row: the last transparent column of the left corners from the top curve, the first of
  // the right corners from the bottom one; each curve point clears a rectangle reaching to the
  // image's corner, so rows take the extreme of the points at or beyond them.
  std::vector<int64_t> topReach(size_t(H), -1), bottomFrom(size_t(H), W);
  const double topX[4] = {0, 0, double(radiusX), double(radiusX)};
  const double topY[4] = {double(radiusY), 0, 0, 0};
  // x grows and y falls along the top curve: the points from the bottom row on count only for the
  // last of them, and once a point reaches the right edge the rows above it are done.
  BezierPoints(
      topX, topY, n, [&](TCurvePoint p) { return p.y >= H - 1; },
      [&](TCurvePoint p) {
        const size_t y = size_t(std::clamp<int64_t>(p.y, 0, H - 1));
        topReach[y] = std::max(topReach[y], std::min(p.x, W - 1));
        return p.x < W - 1;
      });
  const double bottomX[4] = {double(W), double(W), double(W - radiusX), double(W - radiusX)};
  const double bottomY[4] = {double(H - radiusY), double(H), double(H), double(H)};
  // The mirror: y grows and x falls; the points up to the top row count only for the last of
  // them, and rows from H on are outside.
  BezierPoints(
      bottomX, bottomY, n, [&](TCurvePoint p) { return p.y <= 0; },
      [&](TCurvePoint p) {
        if (p.y >= H) return false;
        const size_t y = size_t(std::max<int64_t>(p.y, 0));
        bottomFrom[y] = std::min(bottomFrom[y], std::max<int64_t>(p.x, 0));
        return p.x > 0;
      });
  for (int64_t y = H - 2; y >= 0; --y) topReach[size_t(y)] = std::max(topReach[size_t(y)], topReach[size_t(y + 1)]);
  for (int64_t y = 1; y < H; ++y) bottomFrom[size_t(y)] = std::min(bottomFrom[size_t(y)], bottomFrom[size_t(y - 1)]);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  for (int64_t y = 0; y < H; ++y) {
    uint8_t* row = alpha->GetScanLine(int32_t(y));
    // Columns 0..reach and their mirrors W-1-reach..W-1.
    const int64_t reach = std::max(topReach[size_t(y)], W - 1 - bottomFrom[size_t(y)]);
    if (reach >= 0) {
      std::fill(row, row + reach + 1, uint8_t(0));
      std::fill(row + (W - 1 - reach), row + W, uint8_t(0));
    }
    if (onProgress) onProgress(sender, int32_t((y + 1) * 100 / H));
  }
  alpha->SyncFull();
}
