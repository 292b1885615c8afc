// Helpers shared by the object-drawing files of TKelvoraVect.
#pragma once
#include <cstdint>

#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
struct TKVVObject;
class TKVBitmap;

// The soft shadow of the graphic-render path; tests put a recording double here.
using TKVSoftShadowRectFn = int32_t (*)(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY,
                                        int32_t x1, int32_t y1, int32_t x2, int32_t y2);
extern TKVSoftShadowRectFn gKVSoftShadowRect;

// The square of a grip or point marker around (x, y), reaching half each way, counted in 64 bits;
// false when it lies wholly outside the canvas's picture (nothing is drawn then).
bool KVMarkerBox(TCanvas& canvas, int32_t x, int32_t y, int32_t half, TRect& box);
// Point i of a polyline mapped from its box to its rectangle (scale sx, sy), in bitmap pixels.
TPoint KVPolylineBitmapPoint(const TKVVObject& obj, size_t i, double sx, double sy);
// The extent grows to hold the point.
void KVGrowExtent(TRect& extent, int32_t x, int32_t y);
// The border of a bitmap object: penWidth passes over the outline of x1..y2 (ordered), each
// shrinking it by 1, straight into the work bitmap (alpha 255 there) or the destination. The
// rectangle is left shrunk, for the picture inside the border.
void KVPaintBitmapBorder(TBitmap* destination, TKVBitmap* workBitmap, TColor colour, int32_t& x1, int32_t& y1,
                         int32_t& x2, int32_t& y2, int32_t penWidth);
