// Helpers shared by the object-drawing files of TKelvoraVect.
#pragma once
#include <cstdint>

#include "platform/graphics_types.h"

class TBitmap;
class TKVBitmap;

// The soft shadow of the graphic-render path; tests put a recording double here.
using TKVSoftShadowRectFn = int32_t (*)(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY,
                                        int32_t x1, int32_t y1, int32_t x2, int32_t y2);
extern TKVSoftShadowRectFn gKVSoftShadowRect;

// The extent grows to hold the point.
void KVGrowExtent(TRect& extent, int32_t x, int32_t y);
// The border of a bitmap object: penWidth passes over the outline of x1..y2 (ordered), each
// shrinking it by 1, straight into the work bitmap (alpha 255 there) or the destination. The
// rectangle is left shrunk, for the picture inside the border.
void KVPaintBitmapBorder(TBitmap* destination, TKVBitmap* workBitmap, TColor colour, int32_t& x1, int32_t& y1,
                         int32_t& x2, int32_t& y2, int32_t penWidth);
