// Safe number conversions and row progress shared by the colour and tone routines.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>

#include "imaging/core/progress.h"

// Truncation toward zero held within +-2^62; NaN gives 0.
inline int64_t KVSafeTrunc(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 4.6e18) return int64_t(4600000000000000000);
  if (x <= -4.6e18) return -int64_t(4600000000000000000);
  return static_cast<int64_t>(x);
}
// Nearest integer, halves to even, held as KVSafeTrunc holds it.
inline int64_t KVSafeNearest(double x) { return KVSafeTrunc(std::nearbyint(x)); }

inline uint8_t KVClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint16_t KVClampWord(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Trunc(row x 100 / height) after the 0-based row of a whole bitmap.
inline void KVReportWholeRow(const TKVProgressEvent& onProgress, void* sender, int32_t row, int32_t height) {
  if (onProgress && height > 0) onProgress(sender, static_cast<int32_t>(int64_t(row) * 100 / height));
}

// Trunc((row - y1 + 1) x 100 / (lastRow - y1 + 0.5)) after a row of the rectangle y1..y2-1, at most 100.
inline void KVReportRectRow(const TKVProgressEvent& onProgress, void* sender, int32_t row, int32_t y1, int32_t y2) {
  if (!onProgress) return;
  const double percent = (row - y1 + 1) * 100.0 / (y2 - 1 - y1 + 0.5);
  onProgress(sender, percent >= 100 ? 100 : static_cast<int32_t>(percent));
}

// Limits the half-open rectangle to the bitmap (x2, y2 to its size, x1, y1 to 0); false when empty.
inline bool KVLimitRect(int32_t width, int32_t height, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > width) x2 = width;
  if (y2 > height) y2 = height;
  return x1 < x2 && y1 < y2;
}
