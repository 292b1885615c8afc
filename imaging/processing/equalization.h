// Level remapping from image statistics: automatic and two-step equalisation, saturation and
// brightness histograms, per-channel gain and offset, and comparing or matching two images.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TKVBitmap;

// Each input grey level owns an equal share of the output levels; a pixel moves within its
// level's range towards its 3 x 3 mean. Rectangle of a kv24RGB bitmap, the histogram of all of it.
void _HistAutoEqualize(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TKVProgressEvent& onProgress, void* sender);
// Stretches low..255, then 0..high, per channel; kv24RGB rectangle.
void _HistEqualize(TKVBitmap* bitmap, TRGB low, TRGB high, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   const TKVProgressEvent& onProgress, void* sender);
// Histogram contrast of saturation and brightness; a weight total that is not a finite positive
// number leaves the pixels. Whole kv24RGB bitmap.
void KVAutoSBHist(TKVBitmap* bitmap, float saturationAmount, float brightnessAmount,
                  const TKVProgressEvent& onProgress, void* sender);
// Stretches each channel of a kv24RGB or kv48RGB bitmap to the full range; a channel with one
// value stays.
void KVAdjustGainOffset(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender);
// Differences of the channel means (first - second); 0 unless both are kv24RGB or both kv48RGB
// of one size.
void KVGetLuminosityDiff(TKVBitmap* first, TKVBitmap* second, int32_t& dRed, int32_t& dGreen, int32_t& dBlue);
// Matches the histograms of the target's channels to the kv24RGB reference's (kv24RGB or kv48RGB
// targets; others unchanged).
void KVAdjustColors(TKVBitmap* reference, TKVBitmap* target);
