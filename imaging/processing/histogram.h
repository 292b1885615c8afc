// The 256-level histogram of the red, green, blue and grey values of an area.
#pragma once
#include <cstdint>

class TKVBitmap;
class TKVMask;

struct THistogramItem {
  uint32_t red, green, blue, grey;
};
using THistogram = THistogramItem[256];

// Counts the pixels of columns x1..x2-1 and rows y1..y2-1 (limited to the bitmap) that the mask
// holds (every pixel without a mask or with an empty one). Grey uses the library's weights. A
// bitmap that is not kv24RGB leaves the histogram untouched.
void _GetHistogram(TKVBitmap* bitmap, THistogram* histogram, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TKVMask* mask);
