/*
 * Counts how often each byte value occurs in red, green, blue and grey over a clipped, optionally
 * masked rectangle, in one pass over the rows.
 */
#include "imaging/processing/histogram.h"

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

void _GetHistogram(TKVBitmap* bitmap, THistogram* histogram, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TKVMask* mask) {
  if (!bitmap || !histogram || bitmap->GetPixelFormat() != kv24RGB) return;
  THistogramItem* h = *histogram;
  // Cleared before the clipping, so an area that misses the bitmap gives zeros, not old counts.
  std::memset(h, 0, sizeof(THistogram));
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  if (mask && mask->IsEmpty()) mask = nullptr;
  for (int32_t y = y1; y < y2; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      if (mask && !mask->IsPointInside(x, y)) continue;
      const TRGB& p = row[x];
      ++h[p.r].red;
      ++h[p.g].green;
      ++h[p.b].blue;
      ++h[KVClampByte(_RGBToGray(p))].grey;
    }
  }
}
