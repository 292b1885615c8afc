#include "imaging/processing/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// out[i] = (sum over k of w[k] x line[i + k x step] + 32768) shr 16 for count values; line is
// padded by radius pixels (step bytes each) on both sides. The kernel is symmetric, so the two
// sides share each weight.
void FilterLine(const TKVGaussKernel& kernel, const uint8_t* padded, int32_t step, int32_t count, uint8_t* out,
                std::vector<uint32_t>& acc) {
  const int32_t r = kernel.radius;
  acc.resize(size_t(count));
  uint32_t* __restrict sums = acc.data();
  const uint8_t* __restrict centre = padded + int64_t(r) * step;
  const uint32_t w0 = kernel.weights[100];
  for (int32_t i = 0; i < count; ++i) sums[i] = 32768 + w0 * centre[i];
  for (int32_t k = 1; k <= r; ++k) {
    const uint32_t w = kernel.weights[size_t(100 + k)];
    if (w == 0) continue;
    const uint8_t* __restrict before = centre - int64_t(k) * step;
    const uint8_t* __restrict after = centre + int64_t(k) * step;
    for (int32_t i = 0; i < count; ++i) sums[i] += w * uint32_t(before[i] + after[i]);
  }
  for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(sums[i] >> 16);
}

// Filters n pixels of channels bytes in place, the end pixels standing in beyond the ends.
void FilterRow(const TKVGaussKernel& kernel, uint8_t* row, int32_t n, int32_t channels, std::vector<uint8_t>& padded,
               std::vector<uint32_t>& acc) {
  const int32_t r = kernel.radius;
  const size_t pixel = size_t(channels), edge = size_t(r) * pixel;
  padded.resize(size_t(n + 2 * r) * pixel);
  std::memcpy(&padded[edge], row, size_t(n) * pixel);
  for (size_t i = 0; i < edge; ++i) {
    padded[i] = row[i % pixel];
    padded[edge + size_t(n) * pixel + i] = row[size_t(n - 1) * pixel + i % pixel];
  }
  FilterLine(kernel, padded.data(), channels, n * channels, row, acc);
}

// The column pass over whole rows: output row y sums rows y - r .. y + r of the buffer (rows of
// rowBytes, height rows), each clamped to the buffer.
void FilterColumns(const TKVGaussKernel& kernel, const std::vector<uint8_t>& rows, int32_t rowBytes, int32_t height,
                   int32_t y, uint8_t* out, std::vector<uint32_t>& acc) {
  const int32_t r = kernel.radius;
  acc.resize(size_t(rowBytes));
  uint32_t* __restrict sums = acc.data();
  auto row = [&](int32_t at) { return &rows[size_t(std::clamp(at, 0, height - 1)) * size_t(rowBytes)]; };
  const uint8_t* __restrict centre = row(y);
  const uint32_t w0 = kernel.weights[100];
  for (int32_t i = 0; i < rowBytes; ++i) sums[i] = 32768 + w0 * centre[i];
  for (int32_t k = 1; k <= r; ++k) {
    const uint32_t w = kernel.weights[size_t(100 + k)];
    if (w == 0) continue;
    const uint8_t* __restrict above = row(y - k);
    const uint8_t* __restrict below = row(y + k);
    for (int32_t i = 0; i < rowBytes; ++i) sums[i] += w * uint32_t(above[i] + below[i]);
  }
  for (int32_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(sums[i] >> 16);
}

}  // namespace

void _KVGBlur(TKVBitmap* bitmap, double radius, const TKVProgressEvent& onProgress, void* sender) {
  if (!(radius > 0) || !bitmap || bitmap->IsEmpty()) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (format != kv8g && format != kv24RGB) return;
  const TKVGaussKernel kernel = KVGaussKernel(radius);
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const int32_t channels = format == kv24RGB ? 3 : 1, rowBytes = width * channels;
  const int64_t total = int64_t(width) + height;
  auto report = [&](int64_t done) {
    if (onProgress) onProgress(sender, static_cast<int32_t>(done * 100 / total));
  };
  std::vector<uint8_t> rows(size_t(rowBytes) * size_t(height)), padded;
  std::vector<uint32_t> acc;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = &rows[size_t(y) * size_t(rowBytes)];
    std::memcpy(row, bitmap->GetScanLine(y), size_t(rowBytes));
    FilterRow(kernel, row, width, channels, padded, acc);
    report(y);
  }
  // The columns run together, one output row at a time; the column percentages follow in order.
  int32_t column = 0;
  for (int32_t y = 0; y < height; ++y) {
    FilterColumns(kernel, rows, rowBytes, height, y, bitmap->GetScanLine(y), acc);
    for (const int32_t done = int32_t(int64_t(y + 1) * width / height); column < done; ++column)
      report(int64_t(height) + column);
  }
}

void _KVGBlurRect8(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius) {
  if (!(radius > 0) || !bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv8g) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap->GetWidth() - 1);
  y2 = std::min(y2, bitmap->GetHeight() - 1);
  if (x1 > x2 || y1 > y2) return;
  const TKVGaussKernel kernel = KVGaussKernel(radius);
  const int32_t n = x2 - x1 + 1, rowsCount = y2 - y1 + 1;
  std::vector<uint8_t> rows(size_t(n) * size_t(rowsCount)), padded;
  std::vector<uint32_t> acc;
  for (int32_t y = 0; y < rowsCount; ++y) {
    uint8_t* row = &rows[size_t(y) * size_t(n)];
    std::memcpy(row, bitmap->GetScanLine(y1 + y) + x1, size_t(n));
    FilterRow(kernel, row, n, 1, padded, acc);
  }
  for (int32_t y = 0; y < rowsCount; ++y) FilterColumns(kernel, rows, n, rowsCount, y, bitmap->GetScanLine(y1 + y) + x1, acc);
}
