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

// Sums over the window rows of each column, per Laplacian class: smoothed values, counts and
// counts of values that are not 0 (a class whose values are all 0 has the mean 0). Moved down
// one row at a time, so that a window of any size costs the same.
class TWindowColumns {
public:
  TWindowColumns(const std::vector<float>& s, const std::vector<uint8_t>& lap, const TRaster& r, int32_t d)
      : s_(s), lap_(lap), r_(r), d_(d) {
    for (int c = 0; c < 2; ++c) {
      sum_[c].assign(size_t(r.w), 0.0);
      count_[c].assign(size_t(r.w), 0);
      nonZero_[c].assign(size_t(r.w), 0);
    }
  }
  // The window rows around y (clipped to the raster); y follows the previous call's y + 1.
  void MoveTo(int32_t y) {
    const int64_t top = std::max<int64_t>(int64_t(y) - d_, 0), bottom = std::min<int64_t>(int64_t(y) + d_, r_.h - 1);
    if (top_ < 0) {
      for (int64_t row = top; row <= bottom; ++row) Add(int32_t(row), 1);
    } else {
      for (int64_t row = top_; row < top; ++row) Add(int32_t(row), -1);
      for (int64_t row = bottom_ + 1; row <= bottom; ++row) Add(int32_t(row), 1);
    }
    top_ = top;
    bottom_ = bottom;
  }
  // Prefix sums along the row of the column sums: entry x + 1 holds columns 0 .. x.
  void MakePrefixes() {
    for (int c = 0; c < 2; ++c) {
      prefixSum_[c].assign(size_t(r_.w) + 1, 0.0);
      prefixCount_[c].assign(size_t(r_.w) + 1, 0);
      prefixNonZero_[c].assign(size_t(r_.w) + 1, 0);
      for (int32_t x = 0; x < r_.w; ++x) {
        prefixSum_[c][size_t(x) + 1] = prefixSum_[c][size_t(x)] + sum_[c][size_t(x)];
        prefixCount_[c][size_t(x) + 1] = prefixCount_[c][size_t(x)] + count_[c][size_t(x)];
        prefixNonZero_[c][size_t(x) + 1] = prefixNonZero_[c][size_t(x)] + nonZero_[c][size_t(x)];
      }
    }
  }
  // Mean of class 0 minus mean of class 1 over the window columns around x.
  float Gradient(int32_t x) const {
    const size_t left = size_t(std::max<int64_t>(int64_t(x) - d_, 0));
    const size_t right = size_t(std::min<int64_t>(int64_t(x) + d_, r_.w - 1)) + 1;
    double mean[2];
    for (int c = 0; c < 2; ++c) {
      const int64_t count = prefixCount_[c][right] - prefixCount_[c][left];
      const int64_t nonZero = prefixNonZero_[c][right] - prefixNonZero_[c][left];
      mean[c] = nonZero == 0 ? 0 : (prefixSum_[c][right] - prefixSum_[c][left]) / double(count);
    }
    return float(mean[0] - mean[1]);
  }

private:
  void Add(int32_t row, int64_t sign) {
    for (int32_t x = 0; x < r_.w; ++x) {
      const size_t i = r_.At(x, row);
      const int c = lap_[i];
      sum_[c][size_t(x)] += double(sign) * s_[i];
      count_[c][size_t(x)] += sign;
      nonZero_[c][size_t(x)] += s_[i] != 0 ? sign : 0;
    }
  }
  const std::vector<float>& s_;
  const std::vector<uint8_t>& lap_;
  const TRaster& r_;
  int64_t d_, top_ = -1, bottom_ = -1;
  std::vector<double> sum_[2], prefixSum_[2];
  std::vector<int64_t> count_[2], nonZero_[2], prefixCount_[2], prefixNonZero_[2];
};

// For each candidate edge, the mean of the smoothed values where the Laplacian is 0 minus the mean
// where it is 1, over the (2d + 1) square window clipped to the raster.
std::vector<float> Gradients(const std::vector<float>& s, const std::vector<uint8_t>& lap, const TRaster& r,
                             int32_t windowSize) {
  std::vector<float> g(s.size(), 0.0f);
  const int32_t d = std::max(windowSize / 2, 0);
  TWindowColumns window(s, lap, r, d);
  for (int32_t y = 25; y < r.h - 25; ++y) {
    window.MoveTo(y);
    bool prefixes = false;
    for (int32_t x = 25; x < r.w - 25; ++x) {
      if (lap[r.At(x, y)] != 1) continue;
      const float dy = s[r.At(x, y + 1)] - s[r.At(x, y - 1)], dx = s[r.At(x + 1, y)] - s[r.At(x - 1, y)];
      const bool crossing = (lap[r.At(x, y + 1)] == 0 && dy > 0) || (lap[r.At(x + 1, y)] == 0 && dx > 0) ||
                            (lap[r.At(x, y - 1)] == 0 && dy < 0) || (lap[r.At(x - 1, y)] == 0 && dx < 0);
      if (!crossing) continue;
      if (!prefixes) window.MakePrefixes();
      prefixes = true;
      g[r.At(x, y)] = window.Gradient(x);
    }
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
