// Copies of class-library bitmaps: whole, a rectangle, or polygon-shaped areas.
#pragma once
#include <cstdint>
#include <memory>

#include "imaging/core/numeric_helpers.h"  // kvPolygonSeparator
#include "platform/graphics_types.h"

class TBitmap;

// dest := a copy of source: size, pixel format, colour table and pixels. An empty source makes
// dest 1 x 1 in the source's format.
void KVCopyBitmap(TBitmap* source, TBitmap* dest);
// A new bitmap filled by KVCopyBitmap.
std::unique_ptr<TBitmap> KVCloneBitmap(TBitmap* source);
// dest := the half-open rectangle [x1, x2) x [y1, y2) of source, clipped to it (x2 or y2 of 0
// reach the right or bottom edge); an empty rectangle gives dest 1 x 1. Every pixel format.
void _CopyBitmapRect(TBitmap* source, TBitmap* dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Polygon copies; each polygon clips by the even-odd rule, and fewer than 3 points copy nothing.
// The part of source inside the polygons goes to dest so that their bounding box starts at point;
// dest grows to hold it.
void _CopyPolygonToPoint(TBitmap* source, const TPoint* polygon, int32_t count, TBitmap* dest, TPoint point);
// The box-sized area of source at point goes into the polygons' shape in dest.
void _CopyPointToPolygon(TBitmap* source, const TPoint* polygon, int32_t count, TBitmap* dest, TPoint point);
// source drawn at (x, y) into dest, clipped to the polygons.
void _CopyPolygonBitmap(TBitmap* dest, TBitmap* source, int32_t x, int32_t y, const TPoint* polygon, int32_t count);
