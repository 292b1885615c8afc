// Bit-run copies of 1-bit rows and red/blue swaps of 24- and 48-bit rows.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"

// 1-bit rows: pixel x is bit 7 - (x mod 8) of byte x div 8.
// Non-zero when pixel x is set.
int32_t _GetPixelbw(const uint8_t* row, int32_t x);
void _SetPixelbw(uint8_t* row, int32_t x, int32_t value);
// Copies bitCount bits from source bit sourceBitPos to dest bit destBitPos; the bits around the
// run keep their values. Reads no source byte at or past sourceLength (those bits count as 0);
// source and dest may overlap. Nothing for bitCount < 1 or a negative position.
void _CopyBits(uint8_t* dest, const uint8_t* source, int32_t destBitPos, int32_t sourceBitPos, int32_t bitCount,
               int32_t sourceLength);

// Copies n pixels, exchanging the first and third sample of each.
void _CopyBGR_RGB(TRGB* dest, const TRGB* source, int32_t n);
void _CopyBGR_RGB48(TRGB48* dest, const TRGB48* source, int32_t n);
// Exchange the first and third sample of n pixels in place.
void _BGR2RGB(TRGB* pixels, int32_t n);
void _BGR2RGB48(TRGB48* pixels, int32_t n);
void _RGB2BGR(TRGB* pixels, int32_t ignored, int32_t n);
