// Separable two-pass convolution: rows first into a window of intermediate rows, then columns.
// Weights are kernel x 256 in integers; each pass divides by its weight sum.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/engines/resample_convolution_avx2.h"
#include "imaging/core/engines/resample_engines.h"

namespace {

// Integer division by a weight sum, truncated and limited to 0..255. For sums in 1 .. 65535 the
// quotient of 0 <= n < 256 x sum is (n x m) >> 40 exactly, with m = ceil(2^40 / sum).
struct TDivisor {
  int32_t sum = 0;
  uint64_t m = 0;
  int32_t limit = 0;

  explicit TDivisor(int32_t weightSum) : sum(weightSum) {
    if (sum > 0 && sum < 65536) {
      m = ((uint64_t(1) << 40) + uint64_t(sum) - 1) / uint64_t(sum);
      limit = 256 * sum;
    }
  }

  uint8_t operator()(int32_t n) const {
    if (m != 0) {
      if (n <= 0) return 0;
      if (n >= limit) return 255;
      return static_cast<uint8_t>((uint64_t(n) * m) >> 40);
    }
    const int32_t v = sum == 0 ? n / 256 : n / sum;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
};

// The weights of one axis. Destination i takes source indices first + start[i] + k for
// k < count[i] with weights[i x stride + k]; indices are reflected at the edges when read.
struct TContributors {
  int32_t first = 0;
  int32_t last = 0;
  int32_t stride = 0;
  std::vector<int32_t> start;
  std::vector<int32_t> count;
  std::vector<int32_t> weights;
  std::vector<TDivisor> divisors;

  int32_t* Weights(int32_t i) { return weights.data() + size_t(i) * size_t(stride); }
  const int32_t* Weights(int32_t i) const { return weights.data() + size_t(i) * size_t(stride); }
};

// Source index of a possibly outside position: mirrored at the edges, then limited.
int32_t Reflect(int32_t j, int32_t size) {
  if (j < 0) j = -j;
  if (j >= size) j = 2 * size - 1 - j;
  return std::clamp(j, 0, size - 1);
}

TContributors MakeContributors(int32_t srcLen, int32_t dstLen, const TKVResampleKernel& kernel) {
  const double scale = (srcLen == 1 || dstLen == 1) ? double(dstLen) / srcLen : double(dstLen - 1) / (srcLen - 1);
  const bool enlarging = scale >= 1;
  const double halfWidth = enlarging ? kernel.Support : kernel.Support / scale;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> lists(dstLen);
  for (int32_t i = 0; i < dstLen; ++i) {
    const double centre = i / scale;
    auto& list = lists[i];
    const auto lo = static_cast<int32_t>(std::floor(centre - halfWidth));
    const auto hi = static_cast<int32_t>(std::ceil(centre + halfWidth));
    for (int32_t j = lo; j <= hi; ++j) {
      const double w = enlarging ? kernel.Filter(centre - j) * 256 : kernel.Filter((centre - j) * scale) * 256 * scale;
      const auto weight = static_cast<int32_t>(std::nearbyint(w));
      if (weight != 0) list.emplace_back(j, weight);
    }
    // Beyond about 500:1 every weight rounds to 0: take the nearest pixel.
    if (list.empty()) list.emplace_back(static_cast<int32_t>(std::nearbyint(centre)), 1);
  }
  TContributors c;
  c.first = lists[0].front().first;
  c.last = c.first;
  for (const auto& list : lists) {
    c.first = std::min(c.first, list.front().first);
    c.last = std::max(c.last, list.back().first);
    c.stride = std::max(c.stride, list.back().first - list.front().first + 1);
  }
  c.start.resize(dstLen);
  c.count.resize(dstLen);
  c.weights.assign(size_t(dstLen) * size_t(c.stride), 0);
  for (int32_t i = 0; i < dstLen; ++i) {
    const auto& list = lists[i];
    const int32_t start = list.front().first;
    c.start[i] = start - c.first;
    c.count[i] = list.back().first - start + 1;
    int32_t sum = 0;
    for (const auto& [j, w] : list) {
      c.Weights(i)[j - start] = w;
      sum += w;
    }
    c.divisors.emplace_back(sum);
  }
  return c;
}

// One row through the horizontal weights: padded holds the source row at indices first .. last.
template <int C>
void ConvolveRow(const uint8_t* padded, const TContributors& c, uint8_t* out, int32_t dstLen) {
  for (int32_t i = 0; i < dstLen; ++i) {
    const int32_t* w = c.Weights(i);
    const uint8_t* p = padded + size_t(c.start[i]) * C;
    const int32_t n = c.count[i];
    int32_t s[C] = {};
    for (int32_t k = 0; k < n; ++k, p += C)
      for (int ch = 0; ch < C; ++ch) s[ch] += w[k] * p[ch];
    const TDivisor& d = c.divisors[i];
    for (int ch = 0; ch < C; ++ch) out[i * C + ch] = d(s[ch]);
  }
}

// True when the fast loops give this axis's results exactly: weights in 16 bits, sums that the
// float division handles.
bool SuitsFastLoops(const TContributors& c) {
  for (const TDivisor& d : c.divisors)
    if (d.sum < 1 || d.sum > kMaxFastWeightSum) return false;
  for (int32_t w : c.weights)
    if (w < INT16_MIN || w > INT16_MAX) return false;
  return true;
}

TPackedRowTaps PackRowTaps(const TContributors& c, int32_t dstLen) {
  TPackedRowTaps taps;
  taps.groups = (c.stride + 3) / 4;
  taps.start = c.start;
  taps.weights.assign(size_t(dstLen) * size_t(taps.groups) * 16, 0);
  taps.inverse.resize(size_t(dstLen));
  for (int32_t i = 0; i < dstLen; ++i) {
    const int32_t* w = c.Weights(i);
    auto tap = [&](int32_t k) { return k < c.stride ? int16_t(w[k]) : int16_t(0); };
    for (int32_t g = 0; g < taps.groups; ++g) {
      int16_t* block = &taps.weights[(size_t(i) * size_t(taps.groups) + size_t(g)) * 16];
      for (int32_t j = 0; j < 4; ++j) {
        block[2 * j] = tap(4 * g), block[2 * j + 1] = tap(4 * g + 1);
        block[8 + 2 * j] = tap(4 * g + 2), block[9 + 2 * j] = tap(4 * g + 3);
      }
    }
    taps.inverse[size_t(i)] = 1.0f / float(c.divisors[size_t(i)].sum);
  }
  return taps;
}

// Source rows padded with their reflected edges: pixel k of a padded row is source pixel
// Reflect(first + k).
class TPaddedRows {
public:
  TPaddedRows(TResampleInput& in, const TContributors& c, int32_t channels, size_t spare)
      : in_(in), first_(c.first), length_(c.last - c.first + 1), channels_(channels), width_(in.Width()),
        padded_(size_t(length_) * size_t(channels) + spare), source_(size_t(width_) * channels) {
    for (int32_t k = 0; k < length_; ++k)
      if (first_ + k < 0 || first_ + k >= width_) edges_.emplace_back(k, Reflect(first_ + k, width_) - first_);
  }

  const uint8_t* Read(int32_t r) {
    const size_t c = size_t(channels_);
    if (first_ <= 0 && first_ + length_ >= width_) {
      in_.Read(r, padded_.data() + size_t(-first_) * c);  // the row in place, then its edges
      for (const auto& [k, from] : edges_) std::memcpy(&padded_[size_t(k) * c], &padded_[size_t(from) * c], c);
    } else {
      in_.Read(r, source_.data());
      for (int32_t k = 0; k < length_; ++k) {
        const int32_t j = first_ + k;
        if (j >= 0 && j < width_) std::memcpy(&padded_[size_t(k) * c], &source_[size_t(j) * c], c);
      }
      for (const auto& [k, from] : edges_)
        std::memcpy(&padded_[size_t(k) * c], &source_[size_t(from + first_) * c], c);
    }
    return padded_.data();
  }

private:
  TResampleInput& in_;
  int32_t first_, length_, channels_, width_;
  std::vector<uint8_t> padded_, source_;
  std::vector<std::pair<int32_t, int32_t>> edges_;  // padded pixel, the padded pixel it repeats
};

// The rows and weights of destination row y, zero weights left out.
void ColumnTaps(const TContributors& cy, int32_t y, int32_t h, std::vector<int32_t>& rows,
                std::vector<int16_t>& weights) {
  rows.clear();
  weights.clear();
  for (int32_t k = 0; k < cy.count[y]; ++k) {
    const int32_t weight = cy.Weights(y)[k];
    if (weight == 0) continue;
    rows.push_back(Reflect(cy.first + cy.start[y] + k, h));
    weights.push_back(static_cast<int16_t>(weight));
  }
}

template <int C>
void Convolve(TResampleInput& in, TResampleOutput& out, const TKVResampleKernel& kernel,
              const TKVProgressEvent& onProgress, void* sender, bool allowFastLoops) {
  const int32_t w = in.Width(), h = in.Height(), dw = out.Width(), dh = out.Height();
  const TContributors cx = MakeContributors(w, dw, kernel);
  const TContributors cy = MakeContributors(h, dh, kernel);
  const bool fast = allowFastLoops && KVHasAvx2();
  const bool fastRows = fast && C == 3 && SuitsFastLoops(cx);
  const bool fastColumns = fast && SuitsFastLoops(cy);
  const TPackedRowTaps rowTaps = fastRows ? PackRowTaps(cx, dw) : TPackedRowTaps{};

  // Rows needed by each destination row, for the window size.
  std::vector<int32_t> lo(dh), hi(dh);
  for (int32_t y = 0; y < dh; ++y) {
    lo[y] = h;
    hi[y] = -1;
    for (int32_t k = 0; k < cy.count[y]; ++k) {
      if (cy.Weights(y)[k] == 0) continue;
      const int32_t r = Reflect(cy.first + cy.start[y] + k, h);
      lo[y] = std::min(lo[y], r);
      hi[y] = std::max(hi[y], r);
    }
  }

  // Rows are laid out 32 bytes apart for the loads of the fast loops.
  const size_t rowBytes = size_t(dw) * C, rowStride = (rowBytes + 1 + 31) / 32 * 32;
  TPaddedRows source(in, cx, C, fastRows ? rowTaps.Spare() : 0);
  TWorkRows rows(int64_t(rowStride), WorkRowsCapacity(lo, hi), [&](int32_t r, uint8_t* row) {
    const uint8_t* padded = source.Read(r);
    if (fastRows)
      ConvolveRgbRowAvx2(padded, rowTaps, row, dw);
    else
      ConvolveRow<C>(padded, cx, row, dw);
  });

  std::vector<int32_t> acc(rowBytes), taps;
  std::vector<int16_t> weights;
  std::vector<const uint8_t*> tapRows;
  std::vector<uint8_t> result(rowStride);
  for (int32_t y = 0; y < dh; ++y) {
    ColumnTaps(cy, y, h, taps, weights);
    tapRows.clear();
    for (int32_t r : taps) tapRows.push_back(rows.Row(r));
    const TDivisor& d = cy.divisors[y];
    if (fastColumns) {
      ConvolveColumnsAvx2(tapRows.data(), weights.data(), int32_t(taps.size()), 1.0f / float(d.sum), result.data(),
                          rowBytes);
    } else {
      std::fill(acc.begin(), acc.end(), 0);
      for (size_t t = 0; t < taps.size(); ++t) {
        const int32_t weight = weights[t];
        const uint8_t* row = tapRows[t];
        int32_t* a = acc.data();
        for (size_t e = 0; e < rowBytes; ++e) a[e] += weight * row[e];
      }
      for (size_t e = 0; e < rowBytes; ++e) result[e] = d(acc[e]);
    }
    out.Write(y, result.data());
    ReportProgress(onProgress, sender, static_cast<int32_t>((rows.Made() + y + 1) * 100 / (h + dh + 0.5)));
  }
}

// A 1 x 1 source: every destination pixel is that pixel.
void FillWithPixel(TResampleInput& in, TResampleOutput& out) {
  const int32_t c = in.Channels();
  std::vector<uint8_t> pixel(c), row(size_t(out.Width()) * c);
  in.Read(0, pixel.data());
  for (int32_t x = 0; x < out.Width(); ++x) std::memcpy(&row[size_t(x) * c], pixel.data(), size_t(c));
  for (int32_t y = 0; y < out.Height(); ++y) out.Write(y, row.data());
}

}  // namespace

void ConvolutionResample(TResampleInput& in, TResampleOutput& out, const TKVResampleKernel& kernel,
                         const TKVProgressEvent& onProgress, void* sender, bool allowFastLoops) {
  if (in.Width() < 1 || in.Height() < 1 || out.Width() < 1 || out.Height() < 1) return;
  if (in.Width() < 2 && in.Height() < 2) {
    FillWithPixel(in, out);
  } else if (in.Channels() == 3) {
    Convolve<3>(in, out, kernel, onProgress, sender, allowFastLoops);
  } else {
    Convolve<1>(in, out, kernel, onProgress, sender, allowFastLoops);
  }
}
