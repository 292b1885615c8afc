#include "imaging/processing/edge_detect_shen_castan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

namespace {

// The image is repeated around itself by this many pixels on each side.
constexpr int32_t kEmbed = 27;

struct TRaster {
  int32_t w, h;
  size_t At(int32_t x, int32_t y) const { return size_t(y) * size_t(w) + size_t(x); }
  bool Interior(int32_t x, int32_t y) const { return y > 24 && y < h - 25 && x > 24 && x < w - 25; }
};

std::vector<float> EmbeddedGrey(TKVBitmap* source, const TRaster& r) {
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  std::vector<uint8_t> grey(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(source->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x)
      grey[size_t(y) * size_t(width) + size_t(x)] =
          uint8_t((row[x].r * gRedToGrayCoef + row[x].g * gGreenToGrayCoef + row[x].b * gBlueToGrayCoef) / 100);
  }
  auto wrap = [](int32_t v, int32_t n) { return ((v % n) + n) % n; };
  std::vector<float> out(size_t(r.w) * size_t(r.h));
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* row = &grey[size_t(wrap(y - kEmbed, height)) * size_t(width)];
    for (int32_t x = 0; x < r.w; ++x) out[r.At(x, y)] = row[wrap(x - kEmbed, width)];
  }
  return out;
}

// The recursive exponential filter along one line of n values at the stride.
void SmoothLine(float* line, int64_t n, int64_t stride, float b, float b1, float b2, std::vector<float>& a) {
  a.resize(size_t(n));
  a[0] = b1 * line[0];
  for (int64_t i = 1; i < n; ++i) a[size_t(i)] = b1 * line[i * stride] + b * a[size_t(i - 1)];
  float next = b2 * line[(n - 1) * stride];  // B[i + 1]
  line[(n - 1) * stride] = a[size_t(n - 1)];
  for (int64_t i = n - 2; i >= 0; --i) {
    const float bi = b2 * line[i * stride] + b * next;
    line[i * stride] = a[size_t(i)] + next;
    next = bi;
  }
}

std::vector<float> Smooth(const std::vector<float>& grey, const TRaster& r, double factor) {
  const float b = float(factor), b1 = float((1 - factor) / (1 + factor)), b2 = b * b1;
  std::vector<float> s = grey, work;
  for (int32_t x = 0; x < r.w; ++x) SmoothLine(&s[size_t(x)], r.h, r.w, b, b1, b2, work);
  for (int32_t y = 0; y < r.h; ++y) SmoothLine(&s[r.At(0, y)], r.w, 1, b, b1, b2, work);
  return s;
}

// Mean of the smoothed values where the Laplacian is 0 minus the mean where it is 1, over the
// window clipped to the raster.
float AdaptiveGradient(const std::vector<float>& s, const std::vector<uint8_t>& lap, const TRaster& r, int32_t x,
                       int32_t y, int32_t d) {
  double sum[2] = {0, 0};
  int64_t count[2] = {0, 0};
  for (int32_t wy = std::max(y - d, 0); wy <= std::min(y + d, r.h - 1); ++wy)
    for (int32_t wx = std::max(x - d, 0); wx <= std::min(x + d, r.w - 1); ++wx) {
      const uint8_t l = lap[r.At(wx, wy)];
      sum[l] += s[r.At(wx, wy)];
      ++count[l];
    }
  const double mean0 = sum[0] == 0 ? 0 : sum[0] / double(count[0]);
  const double mean1 = sum[1] == 0 ? 0 : sum[1] / double(count[1]);
  return float(mean0 - mean1);
}

std::vector<float> Gradients(const std::vector<float>& s, const std::vector<uint8_t>& lap, const TRaster& r,
                             int32_t windowSize) {
  std::vector<float> g(s.size(), 0.0f);
  const int32_t d = std::max(windowSize / 2, 0);
  for (int32_t y = 25; y < r.h - 25; ++y)
    for (int32_t x = 25; x < r.w - 25; ++x) {
      if (lap[r.At(x, y)] != 1) continue;
      const float dy = s[r.At(x, y + 1)] - s[r.At(x, y - 1)], dx = s[r.At(x + 1, y)] - s[r.At(x - 1, y)];
      const bool crossing = (lap[r.At(x, y + 1)] == 0 && dy > 0) || (lap[r.At(x + 1, y)] == 0 && dx > 0) ||
                            (lap[r.At(x, y - 1)] == 0 && dy < 0) || (lap[r.At(x - 1, y)] == 0 && dx < 0);
      if (crossing) g[r.At(x, y)] = AdaptiveGradient(s, lap, r, x, y, d);
    }
  return g;
}

// The high threshold from the gradient histogram of the interior.
double HighThreshold(const std::vector<float>& g, const TRaster& r, double ratio) {
  double lo = std::fabs(g[r.At(20, 20)]), hi = lo;
  for (int32_t y = 25; y < r.h - 25; ++y)
    for (int32_t x = 25; x < r.w - 25; ++x) {
      lo = std::min<double>(lo, g[r.At(x, y)]);
      hi = std::max<double>(hi, g[r.At(x, y)]);
    }
  const double scale = 256 / (hi - lo + 1);
  int64_t hist[256] = {};
  for (int32_t y = 25; y < r.h - 25; ++y)
    for (int32_t x = 25; x < r.w - 25; ++x)
      ++hist[std::clamp<int64_t>(KVSafeTrunc(scale * (g[r.At(x, y)] - lo)), 0, 255)];
  const int64_t count = KVSafeTrunc(double(r.h) * ratio * double(r.w));
  int32_t k = 255;
  int64_t total = hist[255];
  while (total < count && k >= 0)
    if (--k >= 0) total += hist[k];
  return k / scale + lo;
}

// Depth-first tracing from (x, y), one level a step, on an explicit stack. Marks 1 above low,
// 255 otherwise; with thinning, a position at a depth not divisible by it that continued is
// re-marked 255.
void Trace(const std::vector<float>& g, std::vector<uint8_t>& edges, const TRaster& r, int32_t x, int32_t y,
           double low, int32_t thinning) {
  static constexpr int32_t kDx[8] = {1, -1, 1, 0, -1, -1, 0, 1}, kDy[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  struct TFrame {
    int32_t x, y;
    int64_t depth;
    int32_t next;  // the neighbour to try next
  };
  auto take = [&](int32_t px, int32_t py) {
    if (px < 0 || py < 0 || px >= r.w || py >= r.h) return false;
    const size_t i = r.At(px, py);
    if (edges[i] != 0 || g[i] == 0) return false;
    edges[i] = g[i] > low ? 1 : 255;
    return true;
  };
  if (!take(x, y)) return;
  std::vector<TFrame> stack{{x, y, 0, 0}};
  bool childTaken = false;
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (!childTaken && f.next < 8) {
      const int32_t nx = f.x + kDx[f.next], ny = f.y + kDy[f.next];
      ++f.next;
      if (take(nx, ny)) stack.push_back({nx, ny, f.depth + 1, 0});
      continue;
    }
    // Done with this position: it continued when a neighbour was taken.
    if (childTaken && f.depth > 0 && thinning > 0 && f.depth % thinning != 0) edges[r.At(f.x, f.y)] = 255;
    stack.pop_back();
    childTaken = true;  // the parent stops at this taken neighbour
  }
}

void Report(TProgressRec& progress, int32_t stage) {
  if (progress.OnProgress) progress.OnProgress(progress.Sender, stage * 100 / 6);
}

}  // namespace

void _KVEdgeDetect_ShenCastan(TKVBitmap* source, TKVBitmap* dest, double ratio, double smoothingFactor,
                              int32_t windowSize, int32_t thinningFactor, bool hysteresis, TProgressRec& progress) {
  if (!source || !dest || source->IsEmpty() || source->GetPixelFormat() != kv24RGB) return;
  if (!(smoothingFactor > -1 && smoothingFactor < 1)) return;
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  const TRaster r{width + 2 * kEmbed, height + 2 * kEmbed};
  std::vector<float> grey = EmbeddedGrey(source, r);
  Report(progress, 1);
  const std::vector<float> smoothed = Smooth(grey, r, smoothingFactor);
  Report(progress, 2);
  std::vector<uint8_t> lap(grey.size(), 0);
  for (int32_t y = 25; y < r.h - 25; ++y)
    for (int32_t x = 25; x < r.w - 25; ++x) lap[r.At(x, y)] = smoothed[r.At(x, y)] - grey[r.At(x, y)] > 0;
  grey.clear();
  grey.shrink_to_fit();
  Report(progress, 3);
  const std::vector<float> g = Gradients(smoothed, lap, r, windowSize);
  Report(progress, 4);
  const double high = HighThreshold(g, r, ratio), low = hysteresis ? high / 2 : high;
  std::vector<uint8_t> edges(g.size(), 0);
  for (int32_t y = 25; y < r.h - 25; ++y)
    for (int32_t x = 25; x < r.w - 25; ++x)
      if (g[r.At(x, y)] > high) Trace(g, edges, r, x, y, low, thinningFactor);
  for (uint8_t& e : edges)
    if (e == 255) e = 0;
  Report(progress, 5);
  for (uint8_t& e : edges) e = e != 0 ? 0 : 255;
  Report(progress, 6);
  dest->Allocate(width, height, kv1g);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = dest->GetScanLine(y);
    std::memset(row, 0, size_t(dest->GetRowLen()));
    for (int32_t x = 0; x < width; ++x) {
      const bool white = y == height - 1 || x == 0 || edges[r.At(x + kEmbed, y + kEmbed)] == 255;
      if (white) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
}
