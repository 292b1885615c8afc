/*
 * Converts between pixels per metre and dots per inch, rounding to nearest and capping at
 * kKVMaxDpi: 72 dpi gives 2835, which reads back as 72.
 */
#include "imaging/formats/resolution.h"

#include <algorithm>
#include <cmath>

int32_t KVDpiOfPixelsPerMetre(int64_t pixelsPerMetre, int32_t fallback) {
  if (pixelsPerMetre <= 0) return fallback;
  const double dpi = std::min(std::nearbyint(double(pixelsPerMetre) * 2.54 / 100), double(kKVMaxDpi));
  return dpi < 1 ? fallback : static_cast<int32_t>(dpi);
}

uint32_t KVPixelsPerMetreOfDpi(int32_t dpi) {
  return static_cast<uint32_t>(std::nearbyint(std::clamp(dpi, 0, kKVMaxDpi) * 100 / 2.54));
}
