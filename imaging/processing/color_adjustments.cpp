/*
 * Adjusts kv24RGB colours in place and finds nearest palette entries. Changes that need the whole
 * pixel, such as hue, grey or a colour range, pass a small function to the shared pixel loops; the
 * thresholds depend on one channel at a time and become tables for KVApplyChannelTables.
 * TKVNearestPaletteIndex works apart from these: Index finds the grid cell of a colour, Candidates
 * fills that cell's list on first use, and only the listed entries are compared. Because look-ups
 * write to this cache, one object must not serve several threads without a lock.
 */
#include "imaging/processing/color_adjustments.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/channel_tables.h"
#include "imaging/processing/color_spaces.h"
#include "imaging/processing/pixel_loops.h"
#include "platform/bitmap.h"

namespace {
constexpr int32_t kCellShift = 3, kCellSide = 1 << kCellShift, kCellsPerAxis = 256 >> kCellShift;

// Red is the most significant digit in base 32: (200, 100, 50) gives 25, 12 and 6, so cell 25990.
// Candidates reverses this, and the two must change together.
int32_t CellOf(const TRGB& c) {
  return ((c.r >> kCellShift) * kCellsPerAxis + (c.g >> kCellShift)) * kCellsPerAxis + (c.b >> kCellShift);
}

// Distance from a level to the nearest and the farthest level of the cell [lo, lo + side).
int32_t NearOnAxis(int32_t v, int32_t lo) { return v < lo ? lo - v : v > lo + kCellSide - 1 ? v - lo - kCellSide + 1 : 0; }
// The farthest level is always one end of the cell: for the cell 96 to 103, level 100 gives 4 and
// level 110 gives 14.
int32_t FarOnAxis(int32_t v, int32_t lo) { return std::max(std::abs(v - lo), std::abs(v - lo - kCellSide + 1)); }
}  // namespace

// The palette is copied, so the caller's array need not outlive the call; a negative count gives
// an empty palette. built_ takes its size from cells_, which relies on cells_ being declared
// first.
TKVNearestPaletteIndex::TKVNearestPaletteIndex(const TRGB* palette, int32_t count)
    : palette_(palette, palette + std::max(count, 0)),
      cells_(size_t(kCellsPerAxis) * kCellsPerAxis * kCellsPerAxis),
      built_(cells_.size(), 0) {}

// An entry can be nearest to a colour of the cell only when its nearest distance to the cell is
// within the smallest farthest distance of any entry.
const std::vector<int32_t>& TKVNearestPaletteIndex::Candidates(int32_t cell) {
  std::vector<int32_t>& list = cells_[size_t(cell)];
  if (built_[size_t(cell)]) return list;
  // Recovers the lowest level of the cell on each axis: cell 25990 gives 200, 96 and 48.
  const int32_t r = (cell / (kCellsPerAxis * kCellsPerAxis)) << kCellShift;
  const int32_t g = (cell / kCellsPerAxis % kCellsPerAxis) << kCellShift, b = (cell % kCellsPerAxis) << kCellShift;
  int32_t bound = INT32_MAX;
  // The entry that sets the bound lies within it for every colour of the cell, so an entry whose
  // nearest distance is larger loses everywhere in the cell.
  for (const TRGB& p : palette_) bound = std::min(bound, FarOnAxis(p.r, r) + FarOnAxis(p.g, g) + FarOnAxis(p.b, b));
  for (size_t i = 0; i < palette_.size(); ++i) {
    const TRGB& p = palette_[i];
    // Equality is kept because such an entry can still tie. Entries are added in palette order, on
    // which the tie rule in Index depends.
    if (NearOnAxis(p.r, r) + NearOnAxis(p.g, g) + NearOnAxis(p.b, b) <= bound) list.push_back(int32_t(i));
  }
  built_[size_t(cell)] = 1;
  return list;
}

int32_t TKVNearestPaletteIndex::Index(const TRGB& colour) {
  // The largest possible distance is 765, so the first candidate always beats 1000. An empty
  // palette has no candidates and gives index 0.
  int32_t best = 0, bestDistance = 1000;
  for (int32_t i : Candidates(CellOf(colour))) {
    const TRGB& p = palette_[size_t(i)];
    const int32_t d = std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b);
    // The strict comparison leaves a tie with the lowest palette index.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void _HSLvar(TKVBitmap* bitmap, int32_t dHue, int32_t dSaturation, int32_t dLightness, int32_t x1, int32_t y1,
             int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  // The offsets become fractions, with a full turn of hue as 1: 90 degrees is 0.25.
  const double dh = dHue / 360.0, ds = dSaturation / 100.0, dl = dLightness / 100.0;
  KVForEachRectPixel(bitmap, x1, y1, x2, y2, onProgress, sender, [=](TRGB& p) {
    double h, s, l;
    RGB2HSL(p, h, s, l);
    HSL2RGB(p, h + dh, s + ds, l + dl);
  });
}

void _HSVvar(TKVBitmap* bitmap, int32_t dHue, int32_t dSaturation, int32_t dValue, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  // HSV2RGB wraps the hue and clamps the rest: keep the sums inside int32.
  auto add = [](int32_t a, int32_t d) { return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + d, -1000, 1000)); };
  // Dropping whole turns keeps the later sum with h small for any dHue. The sign survives: -450
  // becomes -90, which HSV2RGB wraps.
  const int32_t hueTurns = dHue % 360;
  KVForEachRectPixel(bitmap, x1, y1, x2, y2, onProgress, sender, [=](TRGB& p) {
    int32_t h, s, v;
    RGB2HSV(p, h, s, v);
    HSV2RGB(p, h + hueTurns, add(s, dSaturation), add(v, dValue));
  });
}

void _ConvertToGray(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TKVProgressEvent& onProgress, void* sender) {
  KVForEachRectPixel(bitmap, x1, y1, x2, y2, onProgress, sender, [](TRGB& p) {
    // The grey is computed from the old pixel before any channel is assigned.
    p.r = p.g = p.b = KVClampByte(_RGBToGray(p));
  });
}

void _CastColorRange(TKVBitmap* bitmap, TRGB lowColour, TRGB highColour, TRGB newColour, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  KVForEachRectPixel(bitmap, x1, y1, x2, y2, onProgress, sender, [=](TRGB& p) {
    // Both ends are inclusive and all three channels must match; a low limit above its high limit
    // in one channel matches nothing.
    if (p.r >= lowColour.r && p.r <= highColour.r && p.g >= lowColour.g && p.g <= highColour.g &&
        p.b >= lowColour.b && p.b <= highColour.b)
      p = newColour;
  });
}

void _Threshold(TKVBitmap* bitmap, TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue, int32_t x1,
                int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender) {
  // These limits count as no threshold at all, so even level 0 keeps its value instead of taking
  // downValue.
  if (downLimit == TRGB{0, 0, 0} && upLimit == TRGB{255, 255, 255}) return;
  // The second test sees the result of the first: with limits 50 and 200, downValue 210 and
  // upValue 255, level 30 becomes 210 and then 255.
  auto channel = [](uint8_t c, uint8_t downLimit, uint8_t upLimit, uint8_t downValue, uint8_t upValue) {
    if (c <= downLimit) c = downValue;
    return c > upLimit ? upValue : c;
  };
  TKVChannelTables tables;
  for (int i = 0; i < 256; ++i) {
    const uint8_t c = static_cast<uint8_t>(i);
    tables.r[i] = channel(c, downLimit.r, upLimit.r, downValue.r, upValue.r);
    tables.g[i] = channel(c, downLimit.g, upLimit.g, downValue.g, upValue.g);
    tables.b[i] = channel(c, downLimit.b, upLimit.b, downValue.b, upValue.b);
  }
  KVApplyChannelTables(bitmap, tables, x1, y1, x2, y2, onProgress, sender, kvrpRect);
}

void KVThreshold2(TKVBitmap* bitmap, int32_t p1, int32_t p2, bool red, bool green, bool blue,
                  const TKVProgressEvent& onProgress, void* sender) {
  // A limit of 0 gets a divisor of 255, since 255.0 / 0 has no usable value.
  const double k1 = p1 == 0 ? 255 : 255.0 / p1, k2 = p2 == 0 ? 255 : 255.0 / p2;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    // Raises the dark end, then scales down what lies above p1. With p1 = 51 and p2 = 102 the
    // divisors are 5 and 2.5: level 100 becomes 31 + 100 = 131, then 52, while level 0 becomes 51,
    // which is not above p1 and stays.
    int64_t t = KVClampByte(KVSafeTrunc((255 - i) / k1 + i));
    if (t > p1) t = KVSafeTrunc(t / k2);
    table[i] = KVClampByte(t);
  }
  KVApplyChannelTables(bitmap, TKVChannelTables::Chosen(table, red, green, blue), onProgress, sender);
}

void KVColorize(TKVBitmap* bitmap, int32_t hue, int32_t saturation, double luminosity,
                const TKVProgressEvent& onProgress, void* sender) {
  // One step beyond 0..99 is let through on either side; HSV2RGB clamps it.
  const int32_t s = std::clamp(saturation, -1, 100);
  KVForEachPixel(bitmap, onProgress, sender, [=](TRGB& p) {
    // The shift divides by 256, so the grey coefficients count as 256ths.
    const int32_t sum = (p.r * gRedToGrayCoef + p.g * gGreenToGrayCoef + p.b * gBlueToGrayCoef) >> 8;
    const int64_t v = KVSafeTrunc(luminosity * sum);
    // v is limited while still 64 bits wide, so a large luminosity cannot overflow the cast.
    // Luminosity 0.25 with grey 200 gives a value of 50.
    HSV2RGB(p, hue, s, static_cast<int32_t>(std::clamp<int64_t>(v, -1, 100)));
  });
}
