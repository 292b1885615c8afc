// Automatic enhancement of kv24RGB images: colour equalisation on a reduced copy carried back by
// a local look-up, multi-scale retinex with colour restoration, and edge-weighted sharpening.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// A size below 1 changes nothing.
void KVACE(TKVBitmap* bitmap, int32_t size, int32_t angle, int32_t limit, int32_t radius,
           const TKVProgressEvent& onProgress, void* sender);
// Carries the mapping smallSource -> smallResult onto the image, in place. Nothing unless the
// two small images are kv24RGB of one size and the image is kv24RGB.
void KVLLLUT(TKVBitmap* smallSource, TKVBitmap* smallResult, TKVBitmap* image, int32_t radius,
             const TKVProgressEvent& onProgress, void* sender, int32_t progressBase, int32_t progressSpan);
// scales < 1, or more than two scales with maxScale below 3, change nothing.
void KVRetinex(TKVBitmap* bitmap, int32_t scales, int32_t scaleMode, float dynamic, int32_t maxScale,
               bool luminanceOnly, const TKVProgressEvent& onProgress, void* sender);
// Raises while the edge detection or the blur is not available, before any pixel changes.
void KVAutoSharp(TKVBitmap* bitmap, int32_t intensity, double rate, const TKVProgressEvent& onProgress,
                 void* sender);

// The recursive Gaussian of the retinex on one sequence of n samples (in and out may be the same).
void KVRecursiveGaussian1D(const float* in, float* out, int32_t n, float sigma);
// The same over every row, then every column, of a width x height plane, in place.
void KVRecursiveGaussian2D(float* plane, int32_t width, int32_t height, float sigma);
