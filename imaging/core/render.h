// Drawing a TKVBitmap into a 24-bit destination: the arguments of the per-format slots and the
// display adjustments they share.
#pragma once
#include <cstdint>

#include "imaging/core/blend.h"
#include "imaging/core/pixel_format.h"

class TKVBitmap;

// Steps are source pixels per destination pixel in 1/16384 units.
inline constexpr int32_t KVRenderStepOne = 16384;

// What a Render_* slot draws: destination rows y1..y2 and columns x1..x2 (inclusive), the
// source pixel of (X, Y) being column XLookup[X - x1] of row YLookup[Y - y1]. Without tables
// (the 1:1 copy) source row Y - yDst + ySrc from column x1 - xDst + xSrc.
struct TKVRenderSlotArgs {
  uint8_t* const* RowCache = nullptr;  // destination rows by row number
  TKVBitmap* dest = nullptr;
  const int32_t* XLookup = nullptr;
  const int32_t* YLookup = nullptr;
  int32_t xSrc = 0, ySrc = 0, xDst = 0, yDst = 0;
  int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  int32_t xStep = KVRenderStepOne, yStep = KVRenderStepOne;
  // Copy the previous destination row when a row shows the same source row again.
  bool ReuseRows = false;
  // _alpha slots: a pixel's weight is min(Transparency, source alpha when useAlpha).
  int32_t Transparency = 255;
  bool useAlpha = false;
  TKVRenderOperation operation = kvlNormal;
};

enum TResampleFilter : uint8_t;
// Whether the filter is one of the two projections, which keep 1-bit images 1-bit.
bool KVIsProjectionFilter(TResampleFilter filter);

// Display contrast factor: 1 - sqrt(-contrast) / 10 below 0, else contrast / 10 + 1.
double KVContrastFactor(int32_t contrast);
