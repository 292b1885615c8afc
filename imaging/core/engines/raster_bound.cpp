/*
 * Decides whether a raster is plausible for the data left in a stream, by comparing its row size
 * with a budget capped by a process-wide ceiling.
 */
#include "imaging/core/engines/raster_bound.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int64_t> gCeiling{int64_t(16) << 30};
}  // namespace

int64_t KVRasterCeiling() { return gCeiling.load(std::memory_order_relaxed); }

void KVSetRasterCeiling(int64_t bytes) { gCeiling.store(std::max<int64_t>(0, bytes), std::memory_order_relaxed); }

bool KVRasterFits(int64_t rowBytes, int64_t rows, int64_t bytesLeft, int64_t expansion) {
  if (rowBytes < 0 || rows < 1 || expansion < 1) return false;
  const int64_t ceiling = KVRasterCeiling();
  // beyond this the budget exceeds any ceiling anyway
  const int64_t left = std::clamp<int64_t>(bytesLeft, 0, (int64_t(1) << 62) / expansion);
  const int64_t budget = std::min(expansion * left + kRasterAllowance, ceiling);
  // Rounding down loses nothing, as rowBytes is whole: with no data left, 1000 rows may take
  // 16777216 / 1000 = 16777 bytes each.
  return rowBytes <= budget / rows;
}

bool KVRunLengthFrameFits(int64_t width, int64_t height, int64_t dataBytes) {
  constexpr int64_t kRunLengthExpansion = 1 << 10;
  // The width limit keeps width x 4 from overflowing before KVRasterFits sees it.
  return width > 0 && width <= (int64_t(1) << 40) && KVRasterFits(width * 4, height, dataBytes, kRunLengthExpansion);
}
