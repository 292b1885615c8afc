#include "platform/smooth_stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/row_bands.h"

namespace {
constexpr int32_t kOne = 1 << 14;  // the weight of a whole source pixel
constexpr int32_t kChunk = 32;     // bytes a vectorised step of a row loop handles

// Each destination pixel of one axis reads count source pixels from first, with weights that sum
// to kOne.
struct TAxis {
  std::vector<int32_t> first, count, offset;
  std::vector<uint16_t> weights;
};

void AddPixel(TAxis& axis, int32_t first, const std::vector<uint16_t>& weights) {
  axis.first.push_back(first);
  axis.count.push_back(int32_t(weights.size()));
  axis.offset.push_back(int32_t(axis.weights.size()));
  axis.weights.insert(axis.weights.end(), weights.begin(), weights.end());
}

// Destination pixel j covers [j s, (j + 1) s) in units of 1 / d source pixel, source pixel i
// covers [i d, (i + 1) d): each weighs its overlap.
void AddAreaPixel(TAxis& axis, int32_t s, int32_t d, int32_t j, std::vector<uint16_t>& w) {
  const int64_t lo = int64_t(j) * s, hi = lo + s;
  const int32_t i0 = int32_t(lo / d), i1 = int32_t((hi - 1) / d);
  w.clear();
  int32_t sum = 0;
  size_t biggest = 0;
  for (int32_t i = i0; i <= i1; ++i) {
    const int64_t overlap = std::min(hi, int64_t(i + 1) * d) - std::max(lo, int64_t(i) * d);
    w.push_back(uint16_t((overlap * kOne + s / 2) / s));
    sum += w.back();
    if (w.back() > w[biggest]) biggest = w.size() - 1;
  }
  w[biggest] = uint16_t(w[biggest] + kOne - sum);
  AddPixel(axis, i0, w);
}

// Bilinear between the two source pixels about the destination pixel's centre, the edges held.
void AddBilinearPixel(TAxis& axis, int32_t s, int32_t d, int32_t j) {
  const int64_t num = int64_t(2 * j + 1) * s - d, den = 2 * int64_t(d);
  if (num <= 0) return AddPixel(axis, 0, {kOne});
  const int32_t i0 = int32_t(num / den);
  const int32_t frac = int32_t(((num % den) * kOne + d) / den);
  if (i0 >= s - 1) return AddPixel(axis, s - 1, {kOne});
  if (frac == 0) return AddPixel(axis, i0, {kOne});
  if (frac == kOne) return AddPixel(axis, i0 + 1, {kOne});
  AddPixel(axis, i0, {uint16_t(kOne - frac), uint16_t(frac)});
}

TAxis MakeAxis(int32_t s, int32_t d) {
  TAxis axis;
  std::vector<uint16_t> w;
  for (int32_t j = 0; j < d; ++j) {
    if (s == d)
      AddPixel(axis, j, {kOne});
    else if (d < s)
      AddAreaPixel(axis, s, d, j, w);
    else
      AddBilinearPixel(axis, s, d, j);
  }
  return axis;
}

// acc += w x row, byte by byte.
void Accumulate(uint32_t* __restrict acc, const uint8_t* __restrict row, uint32_t w, int32_t n) {
  int32_t i = 0;
  for (; i + kChunk <= n; i += kChunk)
    for (int32_t k = 0; k < kChunk; ++k) acc[i + k] += w * row[i + k];
  for (; i < n; ++i) acc[i] += w * row[i];
}

// The source row mix of a destination row, with 8 bits below the byte: (acc + 32) >> 6.
void Narrow(const uint32_t* __restrict acc, uint16_t* __restrict mid, int32_t n) {
  int32_t i = 0;
  for (; i + kChunk <= n; i += kChunk)
    for (int32_t k = 0; k < kChunk; ++k) mid[i + k] = uint16_t((acc[i + k] + 32) >> 6);
  for (; i < n; ++i) mid[i] = uint16_t((acc[i] + 32) >> 6);
}

// The taps of the visible columns, each padded with zero weights to the most any column has, so
// that every column runs the same loop; a zero weight adds nothing, so the sums are the axis's own.
struct TColumnTaps {
  int32_t count = 1;
  std::vector<int32_t> offset;    // from the first column held to a column's first tap, in pixels
  std::vector<uint16_t> weights;  // count for each column
};

// columns[x] is the axis pixel of output pixel x; the source columns held are [c0, c1).
TColumnTaps PadColumns(const TAxis& axis, const std::vector<int32_t>& columns, int32_t c0, int32_t c1) {
  TColumnTaps taps;
  for (const int32_t t : columns) taps.count = std::max(taps.count, axis.count[t]);
  taps.offset.reserve(columns.size());
  taps.weights.assign(columns.size() * size_t(taps.count), 0);
  uint16_t* w = taps.weights.data();
  for (const int32_t t : columns) {
    // A column near the end starts early with zeros, so that no tap reads past c1.
    const int32_t first = std::min(axis.first[t], c1 - taps.count);
    taps.offset.push_back(first - c0);
    std::copy_n(axis.weights.data() + axis.offset[t], axis.count[t], w + (axis.first[t] - first));
    w += taps.count;
  }
  return taps;
}

// One destination row from a row of source columns (bytes, or mixes with 8 bits below the byte)
// starting at the first column held; Count is the taps a column, or 0 for taps.count.
template <typename In, int Shift, int Count>
void HorizontalTaps(const In* __restrict in, const TColumnTaps& taps, uint8_t* __restrict out) {
  const int32_t count = Count ? Count : taps.count;
  const uint16_t* w = taps.weights.data();
  for (const int32_t offset : taps.offset) {
    const In* s = in + 3 * offset;
    uint32_t b = 1u << (Shift - 1), g = b, r = b;
    for (int32_t k = 0; k < count; ++k, s += 3) {
      b += w[k] * uint32_t(s[0]);
      g += w[k] * uint32_t(s[1]);
      r += w[k] * uint32_t(s[2]);
    }
    w += count;
    out[0] = uint8_t(b >> Shift);
    out[1] = uint8_t(g >> Shift);
    out[2] = uint8_t(r >> Shift);
    out += 3;
  }
}

template <typename In, int Shift>
void Horizontal(const In* in, const TColumnTaps& taps, uint8_t* out) {
  switch (taps.count) {
    case 1: return HorizontalTaps<In, Shift, 1>(in, taps, out);
    case 2: return HorizontalTaps<In, Shift, 2>(in, taps, out);
    case 3: return HorizontalTaps<In, Shift, 3>(in, taps, out);
    case 4: return HorizontalTaps<In, Shift, 4>(in, taps, out);
    default: return HorizontalTaps<In, Shift, 0>(in, taps, out);
  }
}
}  // namespace

void SmoothStretch24(TRows24 src, const QRect& from, uint8_t* dst, int64_t dstStride, const QRect& to, bool mirrorX,
                     bool mirrorY, const QRect& visible, bool sameRows) {
  if (visible.isEmpty() || from.isEmpty()) return;
  const TAxis across = MakeAxis(from.width(), to.width());
  const TAxis down = MakeAxis(from.height(), to.height());
  // The axis pixel of each visible column, and the source columns they read.
  std::vector<int32_t> columns;
  columns.reserve(size_t(visible.width()));
  int32_t c0 = from.width(), c1 = 0;
  for (int32_t x = visible.left(); x <= visible.right(); ++x) {
    const int32_t t = mirrorX ? to.right() - x : x - to.left();
    columns.push_back(t);
    c0 = std::min(c0, across.first[t]);
    c1 = std::max(c1, across.first[t] + across.count[t]);
  }
  const int32_t n = 3 * (c1 - c0);
  const TColumnTaps taps = PadColumns(across, columns, c0, c1);
  const uint8_t* srcColumns = src.bits + 3 * int64_t(from.left() + c0);
  ForRowBands(visible.top(), visible.bottom() + 1, int64_t(visible.width()) * visible.height(),
              [&](int32_t first, int32_t end) {
                std::vector<uint32_t> acc(static_cast<size_t>(n));
                std::vector<uint16_t> mid(static_cast<size_t>(n));
                std::vector<uint8_t> line(sameRows ? static_cast<size_t>(n) : 0);
                for (int32_t y = first; y < end; ++y) {
                  const int32_t t = mirrorY ? to.bottom() - y : y - to.top();
                  const uint8_t* row = srcColumns + src.stride * (from.top() + down.first[t]);
                  if (sameRows) row = static_cast<const uint8_t*>(std::memcpy(line.data(), row, size_t(n)));
                  uint8_t* out = dst + dstStride * y + 3 * int64_t(visible.left());
                  if (down.count[t] == 1) {
                    Horizontal<uint8_t, 14>(row, taps, out);
                    continue;
                  }
                  std::fill(acc.begin(), acc.end(), 0u);
                  const uint16_t* w = down.weights.data() + down.offset[t];
                  for (int32_t k = 0; k < down.count[t]; ++k, row += src.stride) Accumulate(acc.data(), row, w[k], n);
                  Narrow(acc.data(), mid.data(), n);
                  Horizontal<uint16_t, 22>(mid.data(), taps, out);
                }
              });
}

struct TRowStretch24::TTaps {
  int32_t first = 0;  // the first source column read
  TColumnTaps columns;
};

TRowStretch24::TRowStretch24(int32_t fromWidth, int32_t toWidth) : taps_(std::make_unique<TTaps>()) {
  const TAxis across = MakeAxis(fromWidth, toWidth);
  std::vector<int32_t> columns(static_cast<size_t>(toWidth));
  int32_t c1 = 0;
  taps_->first = fromWidth;
  for (int32_t t = 0; t < toWidth; ++t) {
    columns[t] = t;
    taps_->first = std::min(taps_->first, across.first[t]);
    c1 = std::max(c1, across.first[t] + across.count[t]);
  }
  taps_->columns = PadColumns(across, columns, taps_->first, c1);
}

TRowStretch24::~TRowStretch24() = default;

void TRowStretch24::Row(const uint8_t* src, uint8_t* dst) const {
  Horizontal<uint8_t, 14>(src + 3 * taps_->first, taps_->columns, dst);
}
