// Area-weighted sampling: both axes are cut at every source and destination pixel boundary; each
// cell adds its area times its value to its destination pixel. Along an enlarged axis the value is
// the source interpolated at the cell's far end (linear or cubic), along a reduced one the pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/engines/resample_engines.h"

namespace {

// Guards truncation against sums that should be whole but come out a hair below.
constexpr double kTruncGuard = 1e-6;

struct TCell {
  int32_t src;    // source pixel the cell lies in
  int32_t dst;    // destination pixel it belongs to
  double length;
  double t;       // 1 when the cell ends at a source boundary, else where in the source pixel it ends
};

std::vector<TCell> MakeCells(int32_t srcLen, int32_t dstLen) {
  const double b = double(srcLen) / dstLen;
  std::vector<TCell> cells;
  double p = 0;
  int32_t k = 0;
  while (k < dstLen) {
    const double pixel = std::floor(p);
    const double s = pixel + 1;
    const double d = (k + 1) * b;
    const int32_t src = std::clamp(static_cast<int32_t>(pixel), 0, srcLen - 1);
    if (s + 1e-4 >= d) {
      cells.push_back({src, k, d - p, d - pixel});
      p = d;
      ++k;
    } else {
      cells.push_back({src, k, s - p, 1});
      p = s;
    }
  }
  return cells;
}

// Cubic convolution kernel with a = -1.
double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1) return x * x * x - 2 * x * x + 1;
  if (x < 2) return -x * x * x + 5 * x * x - 8 * x + 4;
  return 0;
}

// The four neighbours -1 .. +2 of pixel i of a line of length n, edges repeated.
inline int32_t Neighbour(int32_t i, int32_t m, int32_t n) { return std::clamp(i + m, 0, n - 1); }

struct TInterpolator {
  int32_t mode;
  // Value at t past pixel i of line v (stride C, length n), channel ch.
  template <int C>
  double At(const double* v, int32_t i, double t, int32_t n, int ch) const {
    if (mode == 0) {
      const double a = v[i * C + ch], b = v[Neighbour(i, 1, n) * C + ch];
      return a + (b - a) * t;
    }
    double s = 0;
    for (int32_t m = -1; m <= 2; ++m) s += Cubic(t - m) * v[Neighbour(i, m, n) * C + ch];
    return std::clamp(s, 0.0, 255.0);
  }
};

template <int C>
void Area(TResampleInput& in, TResampleOutput& out, int32_t mode, const TKVProgressEvent& onProgress,
          void* sender) {
  const int32_t w = in.Width(), h = in.Height(), dw = out.Width(), dh = out.Height();
  const double bx = double(w) / dw, by = double(h) / dh;
  const bool enlargeX = bx < 1, enlargeY = by < 1;
  const std::vector<TCell> cx = MakeCells(w, dw), cy = MakeCells(h, dh);
  const TInterpolator interp{mode};
  const auto cells = static_cast<int32_t>(cx.size());

  // Source rows seen through the horizontal cells, four of them kept.
  struct TCachedRow {
    int32_t row = -1;
    std::vector<double> values;  // one per horizontal cell and channel
  };
  TCachedRow cache[4];
  int32_t next = 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * C);
  std::vector<double> line(static_cast<size_t>(w) * C);
  auto cellRow = [&](int32_t r) -> const double* {
    for (auto& c : cache)
      if (c.row == r) return c.values.data();
    TCachedRow& c = cache[next];
    next = (next + 1) % 4;
    in.Read(r, bytes.data());
    for (size_t e = 0; e < bytes.size(); ++e) line[e] = bytes[e];
    c.row = r;
    c.values.resize(static_cast<size_t>(cells) * C);
    for (int32_t k = 0; k < cells; ++k) {
      const TCell& cell = cx[k];
      for (int ch = 0; ch < C; ++ch) {
        double v = line[static_cast<size_t>(cell.src) * C + ch];
        if (enlargeX) {
          v = interp.At<C>(line.data(), cell.src, cell.t, w, ch);
          if (mode == 1 && enlargeY) v = std::trunc(v + kTruncGuard);
        }
        c.values[static_cast<size_t>(k) * C + ch] = v;
      }
    }
    return c.values.data();
  };

  const double scale = 1 / (bx * by);
  std::vector<double> acc(static_cast<size_t>(dw) * C), column(4 * C);
  std::vector<uint8_t> result(static_cast<size_t>(dw) * C);
  size_t v = 0;
  for (int32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (; v < cy.size() && cy[v].dst == y; ++v) {
      const TCell& vc = cy[v];
      const double* rows[4];
      if (enlargeY)
        for (int32_t m = -1; m <= 2; ++m) rows[m + 1] = cellRow(Neighbour(vc.src, m, h));
      else
        rows[1] = cellRow(vc.src);
      for (int32_t k = 0; k < cells; ++k) {
        const TCell& hc = cx[k];
        const double area = hc.length * vc.length;
        for (int ch = 0; ch < C; ++ch) {
          double value = rows[1][static_cast<size_t>(k) * C + ch];
          if (enlargeY) {
            // The four rows' values of this cell as one short line around index 1.
            for (int32_t m = 0; m < 4; ++m) column[static_cast<size_t>(m) * C + ch] = rows[m][static_cast<size_t>(k) * C + ch];
            value = interp.At<C>(column.data(), 1, vc.t, 4, ch);
          }
          acc[static_cast<size_t>(hc.dst) * C + ch] += area * value;
        }
      }
    }
    for (size_t e = 0; e < acc.size(); ++e)
      result[e] = static_cast<uint8_t>(std::clamp(std::trunc(acc[e] * scale + kTruncGuard), 0.0, 255.0));
    out.Write(y, result.data());
    ReportProgress(onProgress, sender, static_cast<int32_t>(int64_t(y + 1) * 100 / dh));
  }
}

}  // namespace

void AreaResample(TResampleInput& in, TResampleOutput& out, int32_t mode, const TKVProgressEvent& onProgress,
                  void* sender) {
  if (in.Width() < 1 || in.Height() < 1 || out.Width() < 1 || out.Height() < 1) return;
  if (in.Channels() == 3)
    Area<3>(in, out, mode, onProgress, sender);
  else
    Area<1>(in, out, mode, onProgress, sender);
}
