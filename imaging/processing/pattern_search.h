// Finding a smaller picture, also enlarged, in an image by grey differences.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/graphics_types.h"

class TKVBitmap;

struct TKVPatternMatch {
  double score;   // 1 - mean |difference| / 255
  int32_t x, y;   // top-left corner in the image
  int32_t inc;    // added to the pattern's width and height
};

// Every placement of the pattern, enlarged by the increments 0, max(maxInc div steps, 1), ... below
// maxInc = min(image width - pattern width, image height - pattern height) (only 0 when steps is
// 0), that scores at least minEquality; best first, equal scores in search order. Both kv8g.
std::vector<TKVPatternMatch> PatternSearchAll(TKVBitmap* image, TKVBitmap* pattern, double minEquality,
                                              int32_t steps);

// Outlines every match on the image in red and gives the best one's rectangle (right and bottom
// exclusive). False, found (0, 0, 0, 0) and the image untouched when nothing matches.
bool KVPatternSearch(TKVBitmap* image, TKVBitmap* pattern, TRect& found, double minEquality, int32_t steps);
