// Recursive Gaussian of fixed cost per sample, any sigma; each sequence is extended at both ends
// by its own reversal.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/processing/auto_enhance.h"

namespace {

struct TCoefficients {
  float B, b1, b2, b3;
};

TCoefficients Coefficients(float sigma) {
  double q;
  if (sigma >= 2.5f)
    q = 0.98711 * sigma - 0.96330;
  else if (sigma >= 0.5f)
    q = 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma);
  else
    q = 0.1147705;
  const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
  const double b1 = (2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0;
  const double b2 = -(1.4281 * q * q + 1.26661 * q * q * q) / b0;
  const double b3 = 0.422205 * q * q * q / b0;
  return {float(1 - (b1 + b2 + b3)), float(b1), float(b2), float(b3)};
}

constexpr int32_t kPad = 3;

// lanes interleaved sequences of n samples: seq[(kPad + k) * lanes + lane] for k in 0..3n-1,
// kPad zero rows at both ends; filtered in place forward, then backward.
void FilterLanes(float* seq, int32_t n3, int32_t lanes, const TCoefficients& c) {
  for (int32_t k = kPad; k < kPad + n3; ++k) {
    float* w = seq + int64_t(k) * lanes;
    for (int32_t l = 0; l < lanes; ++l)
      w[l] = c.B * w[l] + c.b1 * w[l - lanes] + c.b2 * w[l - 2 * lanes] + c.b3 * w[l - 3 * lanes];
  }
  for (int32_t l = 0; l < lanes * kPad; ++l) seq[int64_t(kPad + n3) * lanes + l] = 0;
  for (int32_t k = kPad + n3 - 1; k >= kPad; --k) {
    float* o = seq + int64_t(k) * lanes;
    for (int32_t l = 0; l < lanes; ++l)
      o[l] = c.B * o[l] + c.b1 * o[l + lanes] + c.b2 * o[l + 2 * lanes] + c.b3 * o[l + 3 * lanes];
  }
}

// Index into the source of extended position k (reversed, forward, reversed).
inline int32_t Mirror(int32_t k, int32_t n) { return k < n ? n - 1 - k : k < 2 * n ? k - n : 3 * n - 1 - k; }

}  // namespace

void KVRecursiveGaussian1D(const float* in, float* out, int32_t n, float sigma) {
  if (n <= 0) return;
  std::vector<float> seq(size_t(3) * n + 2 * kPad, 0.0f);
  for (int32_t k = 0; k < 3 * n; ++k) seq[kPad + k] = in[Mirror(k, n)];
  FilterLanes(seq.data(), 3 * n, 1, Coefficients(sigma));
  std::copy_n(seq.begin() + kPad + n, n, out);
}

void KVRecursiveGaussian2D(float* plane, int32_t width, int32_t height, float sigma) {
  if (width <= 0 || height <= 0) return;
  const TCoefficients c = Coefficients(sigma);
  // Sixteen sequences side by side, so that each step of the recursion works on a whole vector.
  constexpr int32_t kLanes = 16;
  std::vector<float> strip((size_t(3) * std::max(width, height) + 2 * kPad) * kLanes);
  for (int32_t y0 = 0; y0 < height; y0 += kLanes) {
    const int32_t lanes = std::min(kLanes, height - y0);
    std::fill_n(strip.begin(), kPad * lanes, 0.0f);
    for (int32_t l = 0; l < lanes; ++l) {
      const float* row = plane + int64_t(y0 + l) * width;
      for (int32_t k = 0; k < 3 * width; ++k) strip[size_t(kPad + k) * lanes + l] = row[Mirror(k, width)];
    }
    FilterLanes(strip.data(), 3 * width, lanes, c);
    for (int32_t l = 0; l < lanes; ++l) {
      float* row = plane + int64_t(y0 + l) * width;
      for (int32_t x = 0; x < width; ++x) row[x] = strip[size_t(kPad + width + x) * lanes + l];
    }
  }
  for (int32_t x0 = 0; x0 < width; x0 += kLanes) {
    const int32_t lanes = std::min(kLanes, width - x0);
    std::fill_n(strip.begin(), kPad * lanes, 0.0f);
    for (int32_t k = 0; k < 3 * height; ++k) {
      const float* src = plane + int64_t(Mirror(k, height)) * width + x0;
      std::copy_n(src, lanes, strip.begin() + int64_t(kPad + k) * lanes);
    }
    FilterLanes(strip.data(), 3 * height, lanes, c);
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(strip.begin() + int64_t(kPad + height + y) * lanes, lanes, plane + int64_t(y) * width + x0);
  }
}
