/*
 * Tells whether rows of a given size could come from the bytes left, within a fixed cap; dividing
 * by rows avoids an overflowing product.
 */
#include "imaging/formats/raster_bound.h"

#include <algorithm>

bool KVRasterFits(int64_t rowBytes, int64_t rows, int64_t bytesLeft, int64_t expansion) {
  if (rowBytes < 0 || rows < 1 || expansion < 1) return false;
  bytesLeft = std::clamp<int64_t>(bytesLeft, 0, kMaxRasterBytes);
  const int64_t budget = expansion * bytesLeft + kRasterAllowance;
  return rowBytes <= budget / rows && rowBytes <= kMaxRasterBytes / rows;
}
