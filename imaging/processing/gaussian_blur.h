// Neighbourhood filters: the separable Gaussian blur in 16.16 fixed point, the sliding-histogram
// median filter, the Wallis local-contrast filter and unsharp sharpening.
#pragma once
#include <array>
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Weights w[-100..100] (index + 100) in 16.16 and the radius beyond which they are 0.
struct TKVGaussKernel {
  std::array<uint32_t, 201> weights{};
  int32_t radius = 0;
};
// The kernel of a sigma > 0.
TKVGaussKernel KVGaussKernel(double sigma);

// Rows, then columns of a whole kv8g or kv24RGB bitmap; nothing unless radius > 0.
void _KVGBlur(TKVBitmap* bitmap, double radius, const TKVProgressEvent& onProgress, void* sender);
// The rectangle x1..x2, y1..y2 (corners included, clipped to the bitmap) of a kv8g bitmap; pixels
// outside it are neither read nor written.
void _KVGBlurRect8(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius);

enum TKVMedFilType : uint8_t { mfMedianFilter, mfSharpen, mfEdgeExtract };

// Whether a median filter of a width x height picture is within its budget: the representative
// colours (all modes but edge extraction) look at every window pixel of every inner pixel, and
// the ranks at two window columns; at most 2^32 looks in all (about 2 seconds of a release build
// at half a nanosecond a look: a 69 x 69 window on 1000 x 1000, not 101 x 101), or 17 x 17 looks
// a pixel of a larger picture (0.15 microseconds a pixel: a 17 x 17 window on a 24-megapixel
// photo in about 4 seconds).
bool KVMedianFilterWithinBudget(int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight,
                                TKVMedFilType mode);
// The whole kv24RGB bitmap. A window below 1 x 1 pixel or of one pixel, or past the budget,
// changes nothing.
void _KVMedianFilter(TKVBitmap* bitmap, int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain,
                     int32_t sharpenAmount, int32_t threshold, TKVMedFilType mode, const TKVProgressEvent& onProgress,
                     void* sender);
// The whole kv24RGB bitmap; windows in percent of the smaller side plus 29, at least 21 pixels.
void _KVWallisFilter(TKVBitmap* bitmap, int32_t windowWidthPercent, int32_t windowHeightPercent, int32_t targetMean,
                     int32_t targetContrast, int32_t gain, int32_t brightnessForcing, int32_t contrastLimit,
                     bool blackWhite, const TKVProgressEvent& onProgress, void* sender);
// Each byte of the half-open rectangle moves away from the mean of its neighbourhood (size
// square, without its own row and column) by amount / 10.
void _Sharpen(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t amount, int32_t size,
              const TKVProgressEvent& onProgress, void* sender);
