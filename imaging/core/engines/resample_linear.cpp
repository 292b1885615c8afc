// Fast linear resampling: 17-bit fixed-point blends when enlarging, box averages whose neighbours
// share their border pixel when reducing; rows first, then columns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/engines/resample_engines.h"

namespace {

// Resizes in two separable steps driven by one table per axis. MakeAxis works out for each
// destination position either two source indices with a blend weight or the ends of a box, and
// each axis chooses its mode by its own scale, so an image can be blended across and averaged
// down. Linear takes horizontally resized rows from a TWorkRows window, whose callback reads a
// source row and runs HorizontalPass, and combines them into one output row.
constexpr int32_t kFractionBits = 17;
// Must equal 2^kFractionBits: MakeAxis scales fractions by it and Blend shifts the same factor
// out.
constexpr double kOne = 131072;

// Where destination position i reads along one axis of scale s = dst / src.
struct TLinearAxis {
  std::vector<int32_t> first;     // x0, or the first pixel of the box
  std::vector<int32_t> second;    // the neighbour to blend with, or the last pixel of the box
  std::vector<int32_t> fraction;  // 17-bit weight of the neighbour
  bool blend = false;
};

TLinearAxis MakeAxis(int32_t src, int32_t dst, bool blend, double boxEpsilon) {
  const double s = double(dst) / src;
  TLinearAxis a;
  a.blend = blend || s > 1;
  for (int32_t i = 0; i < dst; ++i) {
    // Position i / s, truncated. Enlarging 4 to 8 gives s = 2, so i = 3 reads at 1.5: x0 = 1,
    // neighbour 2, fraction 65536.
    const auto x0 = std::min(static_cast<int32_t>(i / s), src - 1);
    a.first.push_back(x0);
    if (a.blend) {
      // At the far edge the neighbour is the pixel itself, so the blend returns it unchanged.
      a.second.push_back(std::min(x0 + 1, src - 1));
      a.fraction.push_back(static_cast<int32_t>((i / s - x0) * kOne));
    } else {
      // Reducing 8 to 4 gives s = 0.5, so i = 1 covers pixels 2 .. 4 and i = 2 covers 4 .. 6. The
      // epsilon lifts a quotient that rounding left just below a whole number.
      const auto end = static_cast<int32_t>(std::min(i + 1, dst - 1) / s + boxEpsilon);
      // Keeps the box at one pixel or more, so the averages never divide by 0.
      a.second.push_back(std::clamp(end, x0, src - 1));
      a.fraction.push_back(0);
    }
  }
  return a;
}

// The shift rounds down for falling values too: a = 10, b = 7 at one half gives 10 - 2 = 8. The
// product stays below 2^25 and the result lies between a and b, so no limiting is needed.
inline uint8_t Blend(int32_t a, int32_t b, int32_t fraction) {
  return static_cast<uint8_t>(a + (((b - a) * fraction) >> kFractionBits));
}

template <int C>
void HorizontalPass(const uint8_t* in, const TLinearAxis& ax, uint8_t* out, int32_t dw) {
  for (int32_t x = 0; x < dw; ++x) {
    const int32_t x0 = ax.first[x], x1 = ax.second[x];
    if (ax.blend) {
      const int32_t f = ax.fraction[x];
      for (int ch = 0; ch < C; ++ch) out[x * C + ch] = Blend(in[x0 * C + ch], in[x1 * C + ch], f);
    } else {
      int32_t s[C] = {};
      for (int32_t k = x0; k <= x1; ++k)
        for (int ch = 0; ch < C; ++ch) s[ch] += in[k * C + ch];
      for (int ch = 0; ch < C; ++ch) out[x * C + ch] = static_cast<uint8_t>(s[ch] / (x1 - x0 + 1));
    }
  }
}

template <int C>
void Linear(TResampleInput& in, TResampleOutput& out, bool blendOnly, const TKVProgressEvent& onProgress,
            void* sender) {
  const int32_t w = in.Width(), h = in.Height(), dw = out.Width(), dh = out.Height();
  const TLinearAxis ax = MakeAxis(w, dw, blendOnly, 1e-10);
  // Rows use no epsilon, unlike columns, so equal lengths can still end a box differently on the
  // two axes.
  const TLinearAxis ay = MakeAxis(h, dh, blendOnly, 0);
  std::vector<uint8_t> source(static_cast<size_t>(w) * C);
  TWorkRows rows(int64_t(dw) * C, WorkRowsCapacity(ay.first, ay.second), [&](int32_t r, uint8_t* row) {
    in.Read(r, source.data());
    HorizontalPass<C>(source.data(), ax, row, dw);
  });
  const size_t rowBytes = static_cast<size_t>(dw) * C;
  std::vector<uint8_t> result(rowBytes);
  std::vector<int32_t> sum(rowBytes);
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t y0 = ay.first[y], y1 = ay.second[y];
    if (ay.blend) {
      // Both pointers are in use at once, so the window must still hold row y0 after row y1 is
      // fetched; its capacity is computed from these same index lists.
      const uint8_t* a = rows.Row(y0);
      const uint8_t* b = rows.Row(y1);
      const int32_t f = ay.fraction[y];
      for (size_t e = 0; e < rowBytes; ++e) result[e] = Blend(a[e], b[e], f);
    } else {
      std::fill(sum.begin(), sum.end(), 0);
      for (int32_t r = y0; r <= y1; ++r) {
        const uint8_t* row = rows.Row(r);
        for (size_t e = 0; e < rowBytes; ++e) sum[e] += row[e];
      }
      const int32_t n = y1 - y0 + 1;
      for (size_t e = 0; e < rowBytes; ++e) result[e] = static_cast<uint8_t>(sum[e] / n);
    }
    out.Write(y, result.data());
    ReportProgress(onProgress, sender, static_cast<int32_t>((rows.Made() + y + 1) * 100 / (h + dh + 0.5)));
  }
}

}  // namespace

void CopyRows(TResampleInput& in, TResampleOutput& out) {
  std::vector<uint8_t> row(static_cast<size_t>(in.Width()) * in.Channels());
  for (int32_t y = 0; y < in.Height(); ++y) {
    in.Read(y, row.data());
    out.Write(y, row.data());
  }
}

void FastLinearResample(TResampleInput& in, TResampleOutput& out, bool blendOnly, const TKVProgressEvent& onProgress,
                        void* sender) {
  if (in.Width() < 1 || in.Height() < 1 || out.Width() < 1 || out.Height() < 1) return;
  // Equal sizes must be caught here: at scale 1 without blendOnly, the box of pixel i would reach
  // i + 1 and average the two.
  if (in.Width() == out.Width() && in.Height() == out.Height()) {
    CopyRows(in, out);
  } else if (in.Channels() == 3) {
    Linear<3>(in, out, blendOnly, onProgress, sender);
  } else {
    Linear<1>(in, out, blendOnly, onProgress, sender);
  }
}
