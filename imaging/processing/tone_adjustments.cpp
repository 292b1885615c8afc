// Saturation, tint, tent offset, per-channel offsets and gamma.
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/channel_tables.h"
#include "imaging/processing/pixel_loops.h"
#include "imaging/processing/tone_math.h"

namespace {

// Y and the two chroma differences of the saturation and tint adjustments, x 100 before rounding.
struct TLumaChroma {
  // u is the blue and v the red difference from y; the tint ignores g and derives green from the
  // rotated pair.
  int64_t y, u, v, g;  // g: the green difference used by saturation
};

// The luma weights add up to 100, so y plus a channel's difference gives that channel back, to
// within one level of rounding. For r, g, b = 200, 100, 50, y is 124.5, held as 124, and v, g and
// u come to 76, -24 and -74, which rebuild 200, 100 and 50.
TLumaChroma SplitPixel(const TRGB& p) {
  const int32_t r = p.r, g = p.g, b = p.b;
  return {KVSafeNearest((59 * g + 30 * r + 11 * b) / 100.0), KVSafeNearest((89 * b - 30 * r - 59 * g) / 100.0),
          KVSafeNearest((70 * r - 59 * g - 11 * b) / 100.0), KVSafeNearest((41 * g - 30 * r - 11 * b) / 100.0)};
}

}  // namespace

// Scales each channel's distance from y: 0 gives grey, 100 keeps the pixel to within rounding, and
// a negative factor turns the colours to their opposites. At 200 the pixel 200, 100, 50 becomes
// 276, 76, -24 and is held to 255, 76, 0.
void KVAdjustSaturation(TKVBitmap* bitmap, int64_t factorPercent, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const double a = static_cast<double>(factorPercent);
  KVForEachPixel(bitmap, onProgress, sender, [a](TRGB& p) {
    const TLumaChroma c = SplitPixel(p);
    p.r = KVClampByte(c.y + KVSafeNearest(a * c.v / 100));
    p.g = KVClampByte(c.y + KVSafeNearest(a * c.g / 100));
    p.b = KVClampByte(c.y + KVSafeNearest(a * c.u / 100));
  });
}

void KVAdjustTint(TKVBitmap* bitmap, int32_t angle, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const float theta = static_cast<float>(angle) * 3.14159f / 180;
  // The factor 256 is divided out again after the rotation.
  const float sn = std::sin(theta) * 256, cs = std::cos(theta) * 256;
  KVForEachPixel(bitmap, onProgress, sender, [sn, cs](TRGB& p) {
    const TLumaChroma c = SplitPixel(p);
    const float u = static_cast<float>(c.u), v = static_cast<float>(c.v);
    // Rotates the (u, v) pair about grey, leaving y alone: angle 0 changes neither difference, 180
    // negates both.
    const int64_t v2 = KVSafeNearest((u * sn + cs * v) / 256);
    const int64_t u2 = KVSafeNearest((u * cs - sn * v) / 256);
    p.r = KVClampByte(c.y + v2);
    p.b = KVClampByte(c.y + u2);
    // Green follows from keeping the luma: 30 v + 59 g + 11 u = 0 gives g = -(30 v + 11 u) / 59,
    // about -0.51 v - 0.19 u.
    p.g = KVClampByte(c.y + KVSafeNearest((-51 * v2 - 19 * u2) / 100.0));
  });
}

namespace {

// The tent of the intensity offset over low..high, written only for levels 0..255.
struct TTent {
  int64_t level[256], offset[256];
};

// Needs high - low of at least 2, or mid equals low and the step divides by zero. For low 0, high
// 4 and amount 10 the step is 5 and the offsets are 5, 10, 15, 10, 5: level low already takes a
// step, so the peak lies one step above amount.
TTent MakeTent(int64_t low, int64_t high, int64_t amount) {
  TTent t;
  // Levels outside low..high keep their value.
  for (int k = 0; k < 256; ++k) t.level[k] = k, t.offset[k] = 0;
  const int64_t mid = KVSafeTrunc(low + (high - low) / 2.0);
  const double step = double(amount) / double(mid - low);
  double accumulator = 0;
  // Steps that lie before level 0 are taken at once when there are very many of them.
  auto advance = [&accumulator](int64_t from, int64_t to, double delta) {
    const int64_t n = std::min<int64_t>(to, 0) - from;
    if (n <= 0) return from;
    // A low near the int32 minimum would otherwise cost about two billion additions.
    if (n > 65536)
      accumulator += delta * double(n);
    else
      for (int64_t i = 0; i < n; ++i) accumulator += delta;
    return from + n;
  };
  auto run = [&](int64_t from, int64_t to, double delta) {
    for (int64_t k = advance(from, to, delta); k <= to && k <= 255; ++k) {
      accumulator += delta;
      // Reached below 0 only when the whole side ends there; its last step still counts for the
      // falling side.
      if (k < 0) continue;
      t.level[k] = KVSafeTrunc(k + accumulator);
      t.offset[k] = KVSafeTrunc(accumulator);
    }
  };
  run(low, mid, step);
  // The falling side starts where the rising one stopped, even past level 255.
  if (mid > 255) return t;
  run(mid + 1, high, -step);
  return t;
}

}  // namespace

void KVIntensity(TKVBitmap* bitmap, int32_t low, int32_t high, int32_t amount, bool luminosity, bool red, bool green,
                 bool blue, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  // Compared in 64 bits, since high - low can exceed an int32.
  if (low == 255 || high == 0 || low >= high || amount == 0 || int64_t(high) - low < 2) return;
  const TTent tent = MakeTent(low, high, amount);
  if (luminosity) {
    KVForEachPixel(bitmap, onProgress, sender, [&](TRGB& p) {
      // The mean stays within 0..255, and one offset for the chosen channels keeps their
      // differences until a channel is clamped.
      const int64_t offset = tent.offset[(p.r + p.g + p.b) / 3];
      if (red) p.r = KVClampByte(p.r + offset);
      if (green) p.g = KVClampByte(p.g + offset);
      if (blue) p.b = KVClampByte(p.b + offset);
    });
    return;
  }
  uint8_t table[256];
  // Without luminosity each channel is looked up by its own value, so the channels of one pixel
  // may shift by different amounts.
  for (int k = 0; k < 256; ++k) table[k] = KVClampByte(tent.level[k]);
  KVApplyChannelTables(bitmap, TKVChannelTables::Chosen(table, red, green, blue), onProgress, sender);
}

void _IntensityRGBall(TKVBitmap* bitmap, int32_t r, int32_t g, int32_t b, int32_t x1, int32_t y1, int32_t x2,
                      int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  TKVChannelTables tables;
  // The 64-bit index keeps i + r from overflowing for offsets near the int32 limits.
  for (int64_t i = 0; i < 256; ++i) {
    tables.r[i] = KVClampByte(i + r);
    tables.g[i] = KVClampByte(i + g);
    tables.b[i] = KVClampByte(i + b);
  }
  KVApplyChannelTables(bitmap, tables, x1, y1, x2, y2, onProgress, sender, kvrpRect);
}

void _KVGammaCorrect(TKVBitmap* bitmap, double gamma, TKVChannels channels, const TKVProgressEvent& onProgress,
                     void* sender) {
  // Written as a negated comparison so that NaN is turned away too.
  if (!bitmap || !(gamma > 0)) return;
  uint8_t table[256];
  // A gamma above 1 lifts the middle levels: with gamma 2, level 64 becomes sqrt(64 / 255) x 255 =
  // 127.75, stored as 128.
  for (int i = 0; i < 255; ++i)
    table[i] = KVClampByte(KVSafeNearest(static_cast<double>(KVPower(i / 255.0L, 1 / (long double)gamma) * 255)));
  table[255] = 255;  // 1^x, also where 1 / gamma overflows
  KVApplyChannelTables(bitmap,
                       TKVChannelTables::Chosen(table, channels.Contains(kvcRed), channels.Contains(kvcGreen),
                                                channels.Contains(kvcBlue)),
                       onProgress, sender);
}
