/*
 * Balances a bitmap by turning three per-channel factors into three 256-entry tables and sending
 * the pixels through them. The grey-world, whitish-pixel and reference-point methods differ in how
 * they measure the picture; each ends in KVApplyCoefficients, which makes the change and reports
 * progress. The measuring passes run first, without progress reports, so the factors come from the
 * untouched pixels. Factor arrays run blue, green, red, and a bitmap that is null or not kv24RGB
 * is left as it is.
 */
#include "imaging/processing/white_balance.h"

#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/processing/channel_tables.h"
#include "imaging/processing/pixel_loops.h"

namespace {
bool IsRGB(TKVBitmap* bitmap) { return bitmap && bitmap->GetPixelFormat() == kv24RGB; }
}  // namespace

void KVApplyCoefficients(TKVBitmap* bitmap, const double (&coefficients)[3], const TKVProgressEvent& onProgress,
                         void* sender) {
  if (!IsRGB(bitmap)) return;
  TKVChannelTables tables;
  for (int i = 0; i < 256; ++i) {
    // Values past the byte range saturate: with a coefficient of 1.5, 101 becomes 151, and 200
    // would be 300, so it is stored as 255.
    tables.b[i] = KVClampByte(KVSafeTrunc(i * coefficients[0]));
    tables.g[i] = KVClampByte(KVSafeTrunc(i * coefficients[1]));
    tables.r[i] = KVClampByte(KVSafeTrunc(i * coefficients[2]));
  }
  KVApplyChannelTables(bitmap, tables, onProgress, sender);
}

void KVGetAverageValues(TKVBitmap* bitmap, double (&averages)[3]) {
  averages[0] = averages[1] = averages[2] = 0;
  if (!IsRGB(bitmap)) return;
  int64_t sums[3] = {}, counts[3] = {};
  KVForEachPixel(bitmap, nullptr, nullptr, [&](TRGB& p) {
    const uint8_t v[3] = {p.b, p.g, p.r};
    for (int c = 0; c < 3; ++c)
      if (v[c]) sums[c] += v[c], ++counts[c];
  });
  for (int c = 0; c < 3; ++c) averages[c] = counts[c] ? double(sums[c]) / double(counts[c]) : 0;
}

void KVWhiteBalance_grayworld(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(bitmap)) return;
  double means[3];
  KVGetAverageValues(bitmap, means);
  const double m = std::max({means[0], means[1], means[2]});
  double coefficients[3];
  // The largest mean gives 1 and smaller ones more, so no channel is darkened: means of 100, 150
  // and 120 give 1.5, 1 and 1.25.
  for (int c = 0; c < 3; ++c) coefficients[c] = means[c] > 0 ? m / means[c] : 1;
  KVApplyCoefficients(bitmap, coefficients, onProgress, sender);
}

namespace {
bool IsWhitish(const TRGB& p) {
  double h, s, l;
  RGB2HSL(p, h, s, l);
  const bool skinOrSky = (h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59);
  return !skinOrSky && s < 0.3 && l > 0.7;
}
}  // namespace

void KVWhiteBalance_2(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(bitmap)) return;
  int64_t sums[3] = {}, count = 0;
  KVForEachPixel(bitmap, nullptr, nullptr, [&](TRGB& p) {
    if (!IsWhitish(p)) return;
    sums[0] += p.b, sums[1] += p.g, sums[2] += p.r;
    ++count;
  });
  double coefficients[3];
  for (int c = 0; c < 3; ++c) {
    // Without a whitish pixel the mean counts as 255, which gives factors of 1 and an unchanged
    // picture.
    const double mean = count ? double(sums[c]) / double(count) : 255;
    coefficients[c] = mean > 0 ? 255 / mean : 1;
  }
  KVApplyCoefficients(bitmap, coefficients, onProgress, sender);
}

void KVWhiteBalance_3(TKVBitmap* bitmap, int32_t x, int32_t y, const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(bitmap) || x < 0 || y < 0 || x >= bitmap->GetWidth() || y >= bitmap->GetHeight()) return;
  uint8_t mx[3] = {};
  KVForEachPixel(bitmap, nullptr, nullptr, [&mx](TRGB& p) {
    mx[0] = std::max(mx[0], p.b), mx[1] = std::max(mx[1], p.g), mx[2] = std::max(mx[2], p.r);
  });
  const TRGB ref = bitmap->GetPixels_kv24RGB(x, y);
  const uint8_t refs[3] = {ref.b, ref.g, ref.r};
  double coefficients[3];
  // A maximum of 240 over a reference of 120 gives 2; a reference of 0 divides by 1 instead.
  for (int c = 0; c < 3; ++c) coefficients[c] = double(mx[c]) / std::max<int>(1, refs[c]);
  KVApplyCoefficients(bitmap, coefficients, onProgress, sender);
}
