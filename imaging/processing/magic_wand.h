// Magic wand: the pixels around a seed whose red, green and blue each lie within the tolerance of
// the seed's (any pixel format, read as colours). The region is 4-connected. A negative tolerance
// counts as 0; a seed outside the image gives nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/graphics_types.h"

class TKVBitmap;
class TKVMask;

// The region's outline on pixel edges (a pixel at column c spans edges c and c + 1), clockwise
// from its top-left, one vertex per change of direction. With maxFilter the region first grows by
// one pixel within its own box. Empty when the seed is outside or the outline does not fit in memory.
std::vector<TPoint> _MakeMagicWandPoints(TKVBitmap* bitmap, int32_t x, int32_t y, bool maxFilter,
                                         int32_t tolerance);
// Sets the region's pixels in the mask to value; with maxFilter their 3 x 3 neighbourhoods too.
void _MakeMagicWandPointsEx(TKVBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance,
                            TKVMask* mask, int32_t value);
// Sets every pixel of the image similar to the seed, connected or not.
void _MakeMagicWandPointsEx2(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t tolerance, TKVMask* mask,
                             int32_t value);
