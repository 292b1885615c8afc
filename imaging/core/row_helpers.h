// Row lengths, bitmap depths, colour-mask widths, 64-bit arithmetic on halves, checked writes.
#pragma once
#include <cstdint>

#include "platform/graphics_types.h"
#include "platform/stream.h"

enum TKVPixelFormat : uint8_t;

// Bytes per row; raises Exception for a negative width or bit count, an alignment that is not a
// positive multiple of 8, or a row length beyond int32.
int32_t KVBitmapRowLen(int32_t width, int32_t bitsPerPixel, int32_t alignment);
int32_t _PixelFormat2RowLen(int32_t width, TPixelFormat format);
int32_t _Pixelformat2BitCount(TPixelFormat format);
TPixelFormat _Bitcount2Pixelformat(int32_t bits);
TKVPixelFormat KVVCLPixelFormat2KelvoraPixelFormat(TPixelFormat format);

// Width of the run of set bits from the lowest set bit (bounded by 32).
int32_t _GetBitCount(int32_t mask);
// Bits needed to index count colours; -1 for 0.
int32_t _NColToBitsPixel(int32_t count);

bool KVAdd64(uint32_t aLo, uint32_t aHi, uint32_t bLo, uint32_t bHi, uint32_t& lo, uint32_t& hi);
bool KVGreater64(uint32_t aLo, uint32_t aHi, uint32_t bLo, uint32_t bHi);
void KVMul64(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi);

// Writes count bytes; a short write or a negative count sets failed, which is never reset.
void SafeStreamWrite(TStream& stream, bool& failed, const void* buffer, int32_t count);

// Copies pixels of three bytes with the first and third exchanged (RGB to BGR and back); in and
// out do not overlap.
void KVCopySwapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);
