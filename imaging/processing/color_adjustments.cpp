#include "imaging/processing/color_adjustments.h"

#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"

int32_t _GetSimilColor(const TRGB* palette, int32_t count, const TRGB& colour) {
  int32_t best = 0, bestDistance = 1000;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = std::abs(palette[i].r - colour.r) + std::abs(palette[i].g - colour.g) +
                      std::abs(palette[i].b - colour.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void _NegativeBuffer(uint8_t* buffer, int64_t length) {
  for (int64_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

void _Negative1Bit(TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) _NegativeBuffer(bitmap->ScanLine(y), bitmap->RowLen());
}

void _Negative1BitEx(TKVBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty()) return;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) _NegativeBuffer(bitmap->GetScanLine(y), bitmap->GetRowLen());
}
