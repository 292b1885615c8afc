#include "imaging/processing/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/avx2_clones.h"
#include "imaging/core/bitmap.h"

TKVGaussKernel KVGaussKernel(double sigma) {
  TKVGaussKernel kernel;
  double g[201], sum = 0;
  for (int i = 0; i <= 200; ++i) {
    const double t = (i - 100) / sigma;
    g[i] = std::exp(-t * t / 2);
    sum += g[i];
  }
  for (int i = 0; i <= 200; ++i) kernel.weights[size_t(i)] = static_cast<uint32_t>(std::nearbyint(g[i] * 65536 / sum));
  int32_t r = 100;
  while (r > 1 && kernel.weights[size_t(100 + r)] == 0 && kernel.weights[size_t(100 - r)] == 0) --r;
  kernel.radius = r;
  return kernel;
}

namespace {

// Bytes summed together: the loops over them have fixed lengths, so the compiler runs them in
// vector registers; the rest of a line goes in smaller blocks, then one byte at a time.
constexpr int32_t kBlockBytes = 256;
constexpr int32_t kSmallBlockBytes = 32;

// The kernel's weights from the centre out. Every weight fits 16 bits except a centre of 65536,
// which only a kernel of one tap has: that kernel leaves every value as it is.
struct TTaps {
  uint16_t weights[102];  // one 0 past the radius
  int32_t radius;
  bool identity;
};

TTaps MakeTaps(const TKVGaussKernel& kernel) {
  TTaps taps{};
  taps.radius = kernel.radius;
  taps.identity = kernel.weights[100] > 65535;
  for (int32_t k = 0; k <= kernel.radius; ++k) taps.weights[k] = uint16_t(kernel.weights[size_t(100 + k)]);
  return taps;
}

// One line of values: the centre value at i is centre[i], its k-th neighbours before and after are
// before[k][i] and after[k][i] (k = 1..radius).
struct TTapLines {
  const uint8_t* centre;
  const uint8_t* before[102];
  const uint8_t* after[102];
};

// sums[j] += w x (a[j] + b[j]) + v x (c[j] + d[j]): the two values at one distance are added
// first (the kernel is symmetric; their sum fits 16 bits), then multiplied 16 x 16 bits, which
// the vector units do directly. Kept out of line so that the compiler keeps this loop innermost
// (merging it with the loop over the distances leaves it unvectorised); built for AVX2 as well.
template <int32_t count>
[[gnu::noinline, KV_AVX2_CLONES]]
void AddTwoTaps(uint32_t* __restrict sums, uint16_t w, uint16_t v, const uint8_t* __restrict a,
                const uint8_t* __restrict b, const uint8_t* __restrict c, const uint8_t* __restrict d) {
  for (int32_t j = 0; j < count; ++j)
    sums[j] += uint32_t(w) * uint16_t(a[j] + b[j]) + uint32_t(v) * uint16_t(c[j] + d[j]);
}

// out[i] = (32768 + sum of w[k] x the values at distance k) shr 16 for i = at .. at + count - 1.
template <int32_t count>
inline void SumBlock(const TTaps& taps, const TTapLines& lines, int32_t at, uint8_t* __restrict out) {
  uint32_t sums[count];
  const uint16_t w0 = taps.weights[0];
  const uint8_t* __restrict centre = lines.centre + at;
  for (int32_t j = 0; j < count; ++j) sums[j] = 32768 + uint32_t(w0) * centre[j];
  // Two distances per step; the last one may have weight 0.
  for (int32_t k = 1; k <= taps.radius; k += 2)
    AddTwoTaps<count>(sums, taps.weights[k], taps.weights[k + 1], lines.before[k] + at, lines.after[k] + at,
                      lines.before[k + 1] + at, lines.after[k + 1] + at);
  for (int32_t j = 0; j < count; ++j) out[at + j] = uint8_t(sums[j] >> 16);
}

void SumLine(const TTaps& taps, const TTapLines& lines, int32_t count, uint8_t* out) {
  int32_t at = 0;
  for (; at + kBlockBytes <= count; at += kBlockBytes) SumBlock<kBlockBytes>(taps, lines, at, out);
  for (; at + kSmallBlockBytes <= count; at += kSmallBlockBytes) SumBlock<kSmallBlockBytes>(taps, lines, at, out);
  for (; at < count; ++at) SumBlock<1>(taps, lines, at, out);
}

// The row pass: n pixels of channels bytes, the end pixels standing in beyond the ends.
class TRowFilter {
public:
  TRowFilter(const TTaps& taps, int32_t n, int32_t channels)
      : taps_(taps), n_(n), channels_(channels), padded_(size_t(n + 2 * taps.radius + 2) * size_t(channels)) {
    const int32_t r = taps.radius;
    lines_.centre = &padded_[size_t(r + 1) * size_t(channels)];
    for (int32_t k = 1; k <= r + 1; ++k) {
      lines_.before[k] = lines_.centre - ptrdiff_t(k) * channels;
      lines_.after[k] = lines_.centre + ptrdiff_t(k) * channels;
    }
  }
  void Filter(const uint8_t* row, uint8_t* out) {
    const size_t pixel = size_t(channels_), edge = size_t(taps_.radius + 1) * pixel, bytes = size_t(n_) * pixel;
    std::memcpy(&padded_[edge], row, bytes);
    for (size_t i = 0; i < edge; ++i) {
      padded_[i] = row[i % pixel];
      padded_[edge + bytes + i] = row[bytes - pixel + i % pixel];
    }
    SumLine(taps_, lines_, n_ * channels_, out);
  }

private:
  const TTaps& taps_;
  int32_t n_, channels_;
  std::vector<uint8_t> padded_;
  TTapLines lines_{};
};

// Blurs pixels pixels of channels bytes from byte firstByte on, in rows firstRow .. firstRow +
// rows - 1, in place. The row pass fills a ring of the 2r + 1 rows the column pass of one output
// row needs, so each source row is read once and no whole-image buffer is made. afterRow(y) follows
// the output row y.
void BlurRows(TKVBitmap& bitmap, int32_t firstByte, int32_t pixels, int32_t channels, int32_t firstRow, int32_t rows,
              const TTaps& taps, const std::function<void(int32_t)>& afterRow) {
  const int32_t r = taps.radius, rowBytes = pixels * channels;
  const int32_t ringRows = std::min(2 * r + 1, rows);
  std::vector<uint8_t> ring(size_t(ringRows) * size_t(rowBytes));
  auto filtered = [&](int32_t y) { return &ring[size_t(std::clamp(y, 0, rows - 1) % ringRows) * size_t(rowBytes)]; };
  TRowFilter rowFilter(taps, pixels, channels);
  TTapLines lines{};
  int32_t next = 0;  // the next row for the row pass
  for (int32_t y = 0; y < rows; ++y) {
    for (; next <= std::min(y + r, rows - 1); ++next)
      rowFilter.Filter(bitmap.GetScanLine(firstRow + next) + firstByte, filtered(next));
    lines.centre = filtered(y);
    for (int32_t k = 1; k <= r + 1; ++k) {
      lines.before[k] = filtered(y - k);
      lines.after[k] = filtered(y + k);
    }
    SumLine(taps, lines, rowBytes, bitmap.GetScanLine(firstRow + y) + firstByte);
    afterRow(y);
  }
}

}  // namespace

void _KVGBlur(TKVBitmap* bitmap, double radius, const TKVProgressEvent& onProgress, void* sender) {
  if (!(radius > 0) || !bitmap || bitmap->IsEmpty()) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (format != kv8g && format != kv24RGB) return;
  const TTaps taps = MakeTaps(KVGaussKernel(radius));
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  // Reports after rows 0 .. height - 1, then after columns 0 .. width - 1: the rows and columns run
  // together here, so the same percentages follow in order at an even pace.
  const int64_t total = int64_t(width) + height;
  int64_t reported = 0;
  auto afterRow = [&](int32_t y) {
    for (const int64_t due = int64_t(y + 1) * total / height; reported < due; ++reported)
      if (onProgress) onProgress(sender, static_cast<int32_t>(reported * 100 / total));
  };
  if (taps.identity) {
    for (int32_t y = 0; y < height; ++y) afterRow(y);
    return;
  }
  BlurRows(*bitmap, 0, width, format == kv24RGB ? 3 : 1, 0, height, taps, afterRow);
}

void _KVGBlurRect8(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius) {
  if (!(radius > 0) || !bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv8g) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap->GetWidth() - 1);
  y2 = std::min(y2, bitmap->GetHeight() - 1);
  if (x1 > x2 || y1 > y2) return;
  const TTaps taps = MakeTaps(KVGaussKernel(radius));
  if (!taps.identity) BlurRows(*bitmap, x1, x2 - x1 + 1, 1, y1, y2 - y1 + 1, taps, [](int32_t) {});
}
