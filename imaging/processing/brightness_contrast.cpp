/*
 * Changes tone by computing 256-entry tables first and then mapping kv24RGB pixels in place.
 * _ContrastRGB and KVContrast3 treat the channels independently and leave the pixel loop to
 * KVApplyChannelTables. KVAdjustBrightnessContrastSaturation needs the sum of all three channels
 * for each pixel and so runs its own loop. KVContrast2 makes two passes, one to count levels and
 * one to remap them through the cumulative weights of KVWeightedCumulative.
 */
#include "imaging/processing/brightness_contrast.h"

#include <cmath>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/channel_tables.h"
#include "imaging/processing/color_spaces.h"
#include "imaging/core/engines/rgb_rows.h"
#include "imaging/processing/tone_math.h"

// ---- brightness, contrast and saturation ----

int64_t KVPercentToFactor(int32_t percent) { return KVSafeTrunc((percent / 100.0 + 1) * 256); }

namespace {

// Slope around level 170; contrast 100 counts as 99.
void ContrastTable170(int32_t contrast, uint8_t (&table)[256]) {
  // At 100 the cosine would be practically zero and the slope enormous; 99 gives a slope of about
  // 64.
  if (contrast == 100) contrast = 99;
  // Both branches meet at slope 1 for contrast 0. Contrast 50 gives about 1.414, so level 200
  // becomes 30 x 1.414 + 170, rounded to 212; contrast -50 gives about 0.707.
  const double k = contrast > 0 ? 1 / std::cos(contrast * 0.015707963267948966) : std::cos(contrast * 0.015708);
  for (int i = 0; i < 256; ++i) table[i] = KVClampByte(KVSafeNearest((i - 170) * k + 170));
}

// Largest factor that keeps every product of the tables within 64 bits.
int64_t LimitFactor(int64_t f) { return f > (int64_t(1) << 40) ? int64_t(1) << 40 : f < -(int64_t(1) << 40) ? -(int64_t(1) << 40) : f; }

}  // namespace

void KVAdjustBrightnessContrastSaturation(TKVBitmap* bitmap, int64_t brightnessFactor, int32_t contrast,
                                          int64_t saturationFactor, const TKVProgressEvent& onProgress,
                                          void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int64_t bf = LimitFactor(brightnessFactor), sf = LimitFactor(saturationFactor);
  uint8_t contrastTable[256], toneTable[256];
  ContrastTable170(contrast, contrastTable);
  // Brightness comes first and contrast second, folded into one look-up. Level 1 is the fixed
  // point of the brightness step: with factor 512, level 100 becomes (51200 + 256 - 512) / 256 =
  // 199 before contrast.
  for (int64_t j = 0; j < 256; ++j) toneTable[j] = contrastTable[KVClampByte((bf * j + 256 - bf) / 256)];
  int64_t satTable[256];
  for (int64_t v = 0; v < 256; ++v) satTable[v] = ((v + 1) * sf) >> 8;
  int64_t greyTable[768];
  // Holds the grey level minus its own scaled value, so adding satTable[c] moves a channel away
  // from grey or towards it. At factor 256 the entry is -1, which cancels the v + 1 above and
  // leaves the channel unchanged; at factor 0 all three channels become the grey.
  for (int s = 0; s < 768; ++s) greyTable[s] = s / 3 - satTable[s / 3];
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      TRGB& p = row[x];
      // Must be read before any channel is written, as it depends on all three. The sum is at most
      // 765, within the table.
      const int64_t base = greyTable[p.r + p.g + p.b];
      p.r = toneTable[KVClampByte(base + satTable[p.r])];
      p.g = toneTable[KVClampByte(base + satTable[p.g])];
      p.b = toneTable[KVClampByte(base + satTable[p.b])];
    }
    KVReportWholeRow(onProgress, sender, y, height);
  }
}

// ---- mean-pivot contrast ----

void _ContrastRGB(TKVBitmap* bitmap, int32_t contrast, int32_t pivotR, int32_t pivotG, int32_t pivotB, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  // Slope in 65536ths: contrast 5 gives 1.5, contrast -25 gives 0.5, and -100 gives 0, which
  // flattens a channel to its pivot.
  const int64_t f = contrast >= 0 ? KVSafeTrunc((1 + contrast / 10.0) * 65536)
                                  : KVSafeTrunc((1 - std::sqrt(-double(contrast)) / 10) * 65536);
  auto fill = [f](int64_t pivot, uint8_t (&table)[256]) {
    // With pivot 128 and slope 1.5, level 150 becomes 22 x 1.5 + 128 = 161.
    for (int64_t i = 0; i < 256; ++i) table[i] = KVClampByte((i - pivot) * f / 65536 + pivot);
  };
  TKVChannelTables tables;
  fill(pivotR, tables.r);
  fill(pivotG, tables.g);
  fill(pivotB, tables.b);
  KVApplyChannelTables(bitmap, tables, x1, y1, x2, y2, onProgress, sender, kvrpRect);
}

// ---- histogram contrast ----

bool KVWeightedCumulative(const uint32_t (&counts)[256], float amount, float (&cumulative)[256], float& total) {
  float weights[256];
  total = 0;
  for (int i = 0; i < 256; ++i) {
    // An empty bin weighs nothing: 0^negative would make the total infinite.
    weights[i] = amount == 0 ? 1.0f : counts[i] == 0 ? 0.0f : static_cast<float>(KVPower(counts[i], amount));
    total += weights[i];
  }
  float sum = 0;
  for (int i = 0; i < 256; ++i) cumulative[i] = sum += weights[i];
  // The total is 0 when no pixel was counted and amount is not 0, and it can overflow to infinity
  // for a large amount. Callers divide by it, so they must heed the result.
  return std::isfinite(total) && total > 0;
}

namespace {
uint16_t CumulativeLevel(float total, const float (&cumulative)[256], uint16_t v) {
  // With amount 0 each bin weighs 1 and the total is 256, so level 100 gives 255 / 256 x 101 =
  // 100.6, cut to 100: the mapping is the identity. v indexes the table and must stay below 256.
  return static_cast<uint16_t>(KVClampByte(KVSafeTrunc(255 / total * cumulative[v])));
}
}  // namespace

void KVContrast2(TKVBitmap* bitmap, float amount, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  uint32_t counts[256] = {};
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    // Counts each pixel once, by its largest channel.
    for (int32_t x = 0; x < width; ++x) ++counts[std::max({row[x].r, row[x].g, row[x].b})];
  }
  float cumulative[256], total;
  // The bitmap has only been read so far, so a failure here leaves it untouched.
  if (!KVWeightedCumulative(counts, amount, cumulative, total)) return;
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      TRGB& p = row[x];
      uint16_t h, s, v;
      KVRGBtoHSB(p.r, p.g, p.b, h, s, v);
      KVHSBtoRGB(h, s, CumulativeLevel(total, cumulative, v), p.r, p.g, p.b);
    }
    KVReportWholeRow(onProgress, sender, y, height);
  }
}

// ---- table contrast ----

void KVContrast3(TKVBitmap* bitmap, int32_t contrast, int32_t centre, bool red, bool green, bool blue,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || contrast == 0) return;
  contrast = std::clamp(contrast, -255, 255);
  centre = std::clamp(centre, -100, 100);
  // The slope runs through 1 at contrast 0: 50 gives 2, -25 gives 1 / 2 and -100 gives 1 / 5. For
  // negative contrast the divisor stays above 1, so it cannot reach zero.
  const double k = contrast > 0 ? contrast / 50.0 + 1 : 1 / (5 - (contrast + 100) / 25.0);
  const int32_t pivot = centre + 100;
  uint8_t table[256];
  // With contrast 50 and centre 0 the pivot is 100, so level 120 becomes 20 x 2 + 100 = 140.
  for (int i = 0; i < 256; ++i) table[i] = KVClampByte(KVSafeTrunc((i - pivot) * k + pivot));
  KVApplyChannelTables(bitmap, TKVChannelTables::Chosen(table, red, green, blue), onProgress, sender);
}
