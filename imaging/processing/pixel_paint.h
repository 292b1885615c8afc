// Small pixel operations: red-eye removal, fill, marks, merge and the pen marker. The routines
// work on the half-open rectangle x1..x2-1, y1..y2-1, limited to the bitmap.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TKVBitmap;

// Pixels redder than 0.7 lose red towards (0, 3/4 green, 1/2 blue); kv24RGB only.
void _KVRemoveRedEyes(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKVProgressEvent& onProgress, void* sender);
// Every pixel takes the colour in the bitmap's format (grey formats its grey value); kv1g is set
// when the red byte is non-zero, kv8p is left alone.
void _Fill(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB colour,
           const TKVProgressEvent& onProgress, void* sender);
// A pixel on every (gap + 1)-th row and column from the corner takes the colour; kv24RGB only.
void _PaintMark(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t gap, TRGB colour,
                const TKVProgressEvent& onProgress, void* sender);
// Blends the source, stretched to the rectangle (nearest pixel), under the image: percent is the
// image's weight. The image must be kv24RGB; other sources are read as their kv24RGB conversion;
// an empty source changes nothing.
void _Merge(TKVBitmap* bitmap, TKVBitmap* source, int32_t percent, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
            const TKVProgressEvent& onProgress, void* sender);
// Pixels within tolerance of the colour to replace, on rings around (x, y) up to radius
// width div 2, take the pen colour and alpha 255; kv24RGB only. False when (x, y) is outside.
bool _PaintPenMarker(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t width, TRGB pen, TRGB replace,
                     int32_t tolerance);
