// Rank filters and 1-bit clean-up: colour maximum, minimum, opening and closing by grey value,
// 1-bit dilation and erosion, removal of isolated pixels and kFill salt-and-pepper removal.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Colour morphology of the half-open rectangle of a kv24RGB bitmap: type 0 maximum, 1 minimum,
// 2 opening, 3 closing, over a (2 windowSize + 1) square window clamped to the rectangle. A pixel
// takes the whole colour of the window's brightest (darkest) grey, the first in row order.
void _MorphFilter(TKVBitmap* bitmap, int32_t windowSize, int32_t type, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  const TKVProgressEvent& onProgress, void* sender);
// 1-bit morphology of the whole kv1g bitmap: operation 1 or 3 dilates set bits, 2 or 4 erodes
// them (3 and 4 swap after each iteration). The outer windowSize div 2 rows and columns end clear.
void KVmorph1bit(TKVBitmap* bitmap, int32_t iterations, int32_t operation, int32_t windowSize, bool invert,
                 const TKVProgressEvent& onProgress, void* sender);
// Pixels of the value (set bits when value is non-zero) with at most maxCount such pixels in
// their 3 x 3 neighbourhood (themselves included, the rectangle only) take the other value.
void _KVRemoveIsolatedPixels1Bit(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value,
                                 int32_t maxCount);
// kFill noise removal of a whole kv1g bitmap; only k = 3 and maxPasses >= 1 do anything. The
// outermost rows and columns are not changed.
void _kf_kfill(TKVBitmap* bitmap, bool checkConnectivity, bool strictRemoval, int32_t maxPasses, int32_t k,
               bool invert);
