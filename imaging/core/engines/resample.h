// Resampling: kernel filters, the engines that change an image's pixel size and their dispatchers.
// Every routine works on bitmaps that the calling thread owns and keeps no state between calls.
// A source or destination 0 wide or 0 high leaves the destination untouched.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TBitmap;
class TKVBaseBitmap;
class TKVBitmap;

enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
};

// ---- kernels ----
double SincFunction(double x);
double HermiteFilter(double x);
double BoxFilter(double x);
double TriangleFilter(double x);
double BellFilter(double x);
double SplineFilter(double x);
double Lanczos3Filter(double x);
double MitchellFilter(double x);
double LinearFilter(double x);

struct TKVResampleKernel {
  double (*Filter)(double x);
  double Support;  // half-width
};
// Indexed by filter ordinal; entries 1 (rfTriangle) to 8 (rfLinear) are set.
extern const TKVResampleKernel KVResampleKernels[9];

// ---- dispatchers ----
// Resamples source into dest's size, alpha channel included. rfNone stretches in the source's
// format; kv1g gives kv1g for the projections and grey kv24RGB otherwise; kv8g stays kv8g; every
// other format comes out kv24RGB. Fully transparent source pixels are read as grey 128; the
// source is not changed.
void _KVResampleKVBitmap(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter,
                         const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// In place: the bitmap becomes width x height, resampled from a copy of itself.
void _KVResampleKVBitmap2(TKVBitmap* bitmap, TResampleFilter filter, int32_t width, int32_t height,
                          const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// kv24RGB: every pixel whose alpha is 0 takes color; other formats and bitmaps without alpha
// channel are left alone.
void _KVSetAlpha0Color(TKVBitmap* bitmap, TRGB color);
// Any source read as kv24RGB into a kv24RGB dest (kv1g for the projections).
void _ResampleEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, TResampleFilter filter,
                 const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// kv1g source into kv1g (projections) or grey kv24RGB.
void _Resample1bitEx(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter);
// One byte per pixel (an alpha channel) into one byte per pixel.
void _ResampleAlphaEx(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter);

// ---- engines ----
// Fast linear: 17-bit fixed-point blending when enlarging, shared-border box averages when reducing.
void _ResampleLinearEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress = nullptr,
                       void* sender = nullptr);
void _ResampleLinearAlpha(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress = nullptr,
                          void* sender = nullptr);
// kv1g into grey kv24RGB.
void _ResampleLinear1BitEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress = nullptr,
                           void* sender = nullptr);
// Area-weighted sampling; mode 0 bilinear, 1 bicubic.
void _KVQResample(TKVBaseBitmap* source, TKVBaseBitmap* dest, int32_t mode,
                  const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// Keep thin lines: with whiteWins false any black source pixel makes its destination pixel black,
// with true any white one makes it white. dest becomes kv1g.
void _ResampleProject1Bit(TKVBaseBitmap* source, TKVBaseBitmap* dest, bool whiteWins,
                          const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
void _ResampleProject24Bit(TKVBaseBitmap* source, TKVBaseBitmap* dest, bool whiteWins,
                           const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// The grey average of the kv1g rectangle (corners included) under each pixel of the kv24RGB dest.
void _SubResample1bitFilteredEx(TKVBaseBitmap* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                TKVBitmap* dest);
// Nearest pixel, any pixel format (dest in the source's format): column x reads source column
// trunc(W / W' x x), rows alike. Access is read-only on source, write-only on dest meanwhile.
void _KVBmpStretchEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress = nullptr,
                     void* sender = nullptr);
// Nearest pixel between class-library bitmaps: dest keeps its size and takes the source's format.
void _KVBmpStretch(TBitmap* source, TBitmap* dest);
