// Feature-line field warping: the in-between frames of a morph.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TKVBitmap;

// A directed segment from (x1, y1) to (x2, y2).
struct TKVLine {
  int32_t x1, y1, x2, y2;
};

// Appends steps - 1 frames (the caller owns them) of the bitmap's size and format, frame k at
// t = k / steps, the lines moving from source to destination. min(count, sizes) lines are used; a
// line of length 0 is skipped, and with none left a frame is a copy.
void KVFields_warp(TKVBitmap* bitmap, std::span<const TKVLine> source, std::span<const TKVLine> destination,
                   int32_t count, int32_t steps, std::vector<std::unique_ptr<TKVBitmap>>& frames);
