// Row kernels of the pixel-format conversion: one row of one format into one row of another.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8], values 0..63.
extern const int32_t KVOrderedDitherMatrix[8][8];

// True when target has a row rule for source pixels. Pairs without one go through kv24RGB;
// kv1g targets and kv8p from kv24RGB are handled by the bitmap (dithering, quantiser).
bool KVHasRowConversion(TKVPixelFormat source, TKVPixelFormat target);

// Converts width pixels of row y. palette is the source's palette (kv8p sources). Float
// samples are clamped into the target's range.
// Never raises: it runs on worker threads.
void KVConvertRow(TKVPixelFormat source, const void* sourceRow, const TRGB* palette, TKVPixelFormat target,
                  void* targetRow, int32_t width) noexcept;

// Ordered dithering of one row into kv1g: a pixel is white when its 0..63 level is above the
// matrix entry. Sources kv8p, kv8g, kv16g, kv24RGB, kv32f and kv48RGB.
void KVDitherRowOrdered(TKVPixelFormat source, const void* sourceRow, const TRGB* palette, uint8_t* targetRow,
                        int32_t width, int32_t y) noexcept;

// The 8-bit and 16-bit values of a float sample (0.0 black .. 1.0 white), clamped.
uint8_t KVFloatToByte(float v);
uint16_t KVFloatToWord(float v);
