// Reduction to black and white, and 1-bit to 24-bit expansion.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TBitmap;
class TKVBitmap;

// kv24RGB in place to kv1g by 8 x 8 ordered dithering.
void _ConvertToBWOrdered(TKVBitmap* bitmap, TProgressRec& progress);
// kv24RGB in place to kv1g by a threshold (-1: the grey of the mean colour, -2: maximum entropy).
void _ConvertToBWThreshold(TKVBitmap* bitmap, int32_t threshold, TProgressRec& progress);
// Writes dest, an allocated kv1g of the source's size: white where the source grey is above the threshold.
void _ConvertToBWThresholdEx(TKVBitmap* source, TKVBitmap* dest, int32_t threshold, TProgressRec& progress);
// dest becomes a 24-bit black-and-white copy of the 1-bit source.
void _Conv1to24(TBitmap& source, TBitmap& dest, TProgressRec& progress);
