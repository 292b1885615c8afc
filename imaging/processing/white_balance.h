// White balance of kv24RGB bitmaps: fixed coefficients, grey world, automatic white and white at
// a point. Other formats are left unchanged.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Coefficients in pixel byte order: blue, green, red. table[i] = clamp(Trunc(i x coefficient)).
void KVApplyCoefficients(TKVBitmap* bitmap, const double (&coefficients)[3], const TKVProgressEvent& onProgress,
                         void* sender);
// Per channel (blue, green, red) the mean of the non-zero values; zeros for other formats.
void KVGetAverageValues(TKVBitmap* bitmap, double (&averages)[3]);
// Scales every channel mean to the largest; a channel without non-zero values stays.
void KVWhiteBalance_grayworld(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender);
// Scales the mean of the whitish pixels to 255.
void KVWhiteBalance_2(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender);
// Makes the pixel at (x, y) as bright as the channel maxima; a point outside changes nothing.
void KVWhiteBalance_3(TKVBitmap* bitmap, int32_t x, int32_t y, const TKVProgressEvent& onProgress, void* sender);
