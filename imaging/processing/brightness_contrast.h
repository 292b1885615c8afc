// Brightness, contrast and saturation: the tone tables of the brightness dialog, the contrast
// variants, saturation, tint, the tent offset, per-channel offsets and gamma. Every routine works
// on kv24RGB rows; out-of-range arguments go through the same formulas with clamped results.
#pragma once
#include <cstdint>

#include "imaging/core/engines/color_basics.h"
#include "imaging/core/progress.h"
#include "platform/set.h"

class TKVBaseBitmap;
class TKVBitmap;

enum TKVChannel : uint8_t { kvcRed, kvcGreen, kvcBlue };
using TKVChannels = TSet<TKVChannel>;

// Factors of 256 = unchanged; contrast in percent around level 170. Whole bitmap.
void KVAdjustBrightnessContrastSaturation(TKVBitmap* bitmap, int64_t brightnessFactor, int32_t contrast,
                                          int64_t saturationFactor, const TKVProgressEvent& onProgress,
                                          void* sender);
// The method's percent-to-factor step: Trunc((percent / 100 + 1) x 256).
int64_t KVPercentToFactor(int32_t percent);

// Slope 1 + contrast / 10 (1 - sqrt(-contrast) / 10 below 0) around the pivots; rectangle.
void _ContrastRGB(TKVBitmap* bitmap, int32_t contrast, int32_t pivotR, int32_t pivotG, int32_t pivotB, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender);
// Brightness histogram contrast: 0 almost nothing, 1 full equalisation. Whole bitmap.
void KVContrast2(TKVBitmap* bitmap, float amount, const TKVProgressEvent& onProgress, void* sender);
// Cumulative weights of a 256-bin histogram, each bin weighing count^amount (an empty bin 0
// unless amount is 0); false when the total is not a finite positive number.
bool KVWeightedCumulative(const uint32_t (&counts)[256], float amount, float (&cumulative)[256], float& total);
// Table contrast on the chosen channels; contrast 0 changes nothing. Whole bitmap.
void KVContrast3(TKVBitmap* bitmap, int32_t contrast, int32_t centre, bool red, bool green, bool blue,
                 const TKVProgressEvent& onProgress, void* sender);
// Weighted-grey saturation; factorPercent 0 grey, 100 unchanged. Whole bitmap.
void KVAdjustSaturation(TKVBitmap* bitmap, int64_t factorPercent, const TKVProgressEvent& onProgress, void* sender);
// Rotation of the chroma by the angle in degrees. Whole bitmap.
void KVAdjustTint(TKVBitmap* bitmap, int32_t angle, const TKVProgressEvent& onProgress, void* sender);
// Tent-shaped offset over low..high peaking at amount. Whole bitmap.
void KVIntensity(TKVBitmap* bitmap, int32_t low, int32_t high, int32_t amount, bool luminosity, bool red, bool green,
                 bool blue, const TKVProgressEvent& onProgress, void* sender);
// Adds r, g and b to the channels of the rectangle.
void _IntensityRGBall(TKVBitmap* bitmap, int32_t r, int32_t g, int32_t b, int32_t x1, int32_t y1, int32_t x2,
                      int32_t y2, const TKVProgressEvent& onProgress, void* sender);
// Gamma on the chosen channels; gamma <= 0 or NaN changes nothing. Whole bitmap.
void _KVGammaCorrect(TKVBitmap* bitmap, double gamma, TKVChannels channels, const TKVProgressEvent& onProgress,
                     void* sender);
