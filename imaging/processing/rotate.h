// Rotation by any angle, in degrees, positive counter-clockwise. The canvas grows so that nothing
// is cut off; the uncovered corners take the background. Exact quarter and half turns move whole
// pixels; NaN and infinite angles change nothing. A result too large to allocate raises
// std::bad_alloc, as every bitmap allocation does.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"
#include "platform/graphics_types.h"

class TBitmap;
class TKVBitmap;

enum TKVAntialiasMode : uint8_t { kvrFast, kvrBilinear, kvrBicubic };

// Rotates the bitmap and its alpha channel (uncovered alpha 0), by pixel format:
//   kv24RGB, kv8g   three shears, blended when antialias is set (kv8g takes the background's grey);
//   kv8p            the same shears unblended, palette kept, background the nearest entry;
//   kv1g            _rotate1bitEx, background white when its three channels are all non-zero;
//   other formats   nearest pixel with _rotate1bitEx's geometry, background stored as a colour.
void _RotateEx(TKVBitmap* bitmap, double angle, bool antialias, TRGB background,
               const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// Three shears on kv8g (blended when antialias is set) and kv8p (never blended); background is
// the byte stored. Other formats are left unchanged.
void _RotateEx8(TKVBitmap* bitmap, double angle, bool antialias, int32_t background,
                const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// Nearest-pixel rotation of a kv1g bitmap (background bit 0 or 1). The result replaces the bitmap
// without alpha channel.
void _rotate1bitEx(TKVBitmap* bitmap, double angle, int32_t background, TProgressRec& progress);
// The same for kv8g and kv8p (other formats unchanged), background the byte stored.
void _rotate8bit(TKVBitmap* bitmap, double angle, int32_t background);
// The same on a pf1bit class-library bitmap (other formats unchanged).
void _rotate1bit(TBitmap* bitmap, double angle, int32_t background, TProgressRec& progress);

// Quick rotate of a kv24RGB bitmap (other formats unchanged): inverse mapping with bilinear
// (kvrFast too) or bicubic sampling, background around. The alpha channel turns along with
// background 0. The result is at least 1 x 1.
void _KVQRotate(TKVBitmap* bitmap, double angle, TColor background, TKVAntialiasMode mode,
                const TKVProgressEvent& onProgress = nullptr, void* sender = nullptr);
// The same on kv8g and kv8p (other formats unchanged), background the byte stored, no alpha.
void _KVQRotate8(TKVBitmap* bitmap, double angle, int32_t background, TKVAntialiasMode mode);
