// Colour statistics of a bitmap area: distinct colours, density totals and the dominant colour.
#pragma once
#include <cstdint>
#include <span>

#include "imaging/core/progress.h"
#include "imaging/core/pixel_format.h"

class TKVBitmap;

// Distinct colours of columns x1..x2-1 and rows y1..y2-1 (limited to the bitmap) of a kv24RGB
// bitmap; 0 for other formats and empty areas.
int32_t _GetImageNumColors(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Row and column totals of grey values (kv24RGB) or set bits (kv1g) of the area, each array then
// scaled so that its largest entry becomes its norm. Other formats, and arrays shorter than the
// area, are left untouched. Progress after each row, ending at 100.
void _CalcDensityHistogram(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const TKVProgressEvent& onProgress, void* sender, std::span<int32_t> rowTotals,
                           std::span<int32_t> columnTotals, int32_t rowNorm, int32_t columnNorm);

// The most frequent colour of a kv1g or kv24RGB bitmap and its share in percent; -1, colour
// untouched, for other formats and empty bitmaps. kv1g ties give white; kv24RGB ties go to the
// smaller key (R x 65536 + G x 256 + B) mod 8192, then to the colour met first in row order.
double KVDominantColor(TKVBitmap* bitmap, TRGB& colour);
