/*
 * Computes padded row lengths, translates between bit depths and pixel formats, and offers small
 * bit, 64-bit and byte-swapping routines for bitmap code. The row length functions meet in
 * KVBitmapRowLen, which does the checking and raises on bad sizes, while the format translations
 * answer unknown input with a default value. The functions keep no state between calls.
 */
#include "imaging/core/row_helpers.h"

#include "imaging/core/pixel_format.h"
#include "platform/exceptions.h"

int32_t KVBitmapRowLen(int32_t width, int32_t bitsPerPixel, int32_t alignment) {
  if (width < 0 || bitsPerPixel < 0) throw Exception("Invalid row size");
  if (alignment <= 0 || alignment % 8 != 0) throw Exception("Invalid row alignment");
  const int64_t bits = int64_t(width) * bitsPerPixel;
  // Rounds up to whole alignment units, then turns units into bytes. Five pixels of 24 bits at
  // alignment 32 are 120 bits, (120 + 31) / 32 = 4 units, so 16 bytes. The 64-bit arithmetic lets
  // the check below see a length that int32 could not hold.
  const int64_t len = (bits + alignment - 1) / alignment * (alignment / 8);
  if (len > INT32_MAX) throw Exception("Row too long");
  return static_cast<int32_t>(len);
}

int32_t _Pixelformat2BitCount(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    // Formats without a fixed depth here count as 0 bits, which makes _PixelFormat2RowLen return 0
    // instead of raising.
    default: return 0;
  }
}

int32_t _PixelFormat2RowLen(int32_t width, TPixelFormat format) {
  return KVBitmapRowLen(width, _Pixelformat2BitCount(format), 32);
}

TPixelFormat _Bitcount2Pixelformat(int32_t bits) {
  switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: return pfCustom;
  }
}

TKVPixelFormat KVVCLPixelFormat2KelvoraPixelFormat(TPixelFormat format) {
  switch (format) {
    case pf1bit: return kv1g;
    case pf4bit:
    // Four-bit images share the 8-bit palette format; 15, 16 and 32-bit ones fall to kv24RGB
    // below.
    case pf8bit: return kv8p;
    default: return kv24RGB;
  }
}

int32_t _GetBitCount(int32_t mask) {
  const uint32_t m = static_cast<uint32_t>(mask);
  // For 0x07E0 the search stops at bit 5 and the run counts 6. For 0 it stops at bit 31, finds
  // that bit clear and counts 0.
  int start = 0;
  while (start < 31 && !(m & (1u << start))) ++start;
  int32_t count = 0;
  for (int bit = start; bit < 32 && (m & (1u << bit)); ++bit) ++count;
  return count;
}

int32_t _NColToBitsPixel(int32_t count) {
  if (count == 0) return -1;
  const uint32_t c = static_cast<uint32_t>(count);  // a negative count is read as its bit pattern
  int32_t highest = 31;
  while (!(c & (1u << highest))) --highest;
  // An exact power of two needs no extra bit: 16 gives 4, 17 gives 5, and 1 gives 0.
  return (c & (c - 1)) == 0 ? highest : highest + 1;
}

bool KVAdd64(uint32_t aLo, uint32_t aHi, uint32_t bLo, uint32_t bHi, uint32_t& lo, uint32_t& hi) {
  const uint64_t a = (uint64_t(aHi) << 32) | aLo;
  const uint64_t b = (uint64_t(bHi) << 32) | bLo;
  const uint64_t sum = a + b;
  lo = static_cast<uint32_t>(sum);
  hi = static_cast<uint32_t>(sum >> 32);
  // Unsigned addition wraps, so a sum below one operand means a carry out of bit 63. lo and hi
  // hold the wrapped sum even then.
  return sum < a;
}

bool KVGreater64(uint32_t aLo, uint32_t aHi, uint32_t bLo, uint32_t bHi) {
  return ((uint64_t(aHi) << 32) | aLo) > ((uint64_t(bHi) << 32) | bLo);
}

void KVMul64(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi) {
  const uint64_t product = uint64_t(a) * b;
  lo = static_cast<uint32_t>(product);
  hi = static_cast<uint32_t>(product >> 32);
}

void SafeStreamWrite(TStream& stream, bool& failed, const void* buffer, int32_t count) {
  // A negative count is caught before the stream is called. The sticky flag lets a caller make
  // several writes and test once at the end.
  if (count < 0 || stream.Write(buffer, count) < count) failed = true;
}

namespace {
// Built for AVX2 as well, where the compiler vectorises the 3-byte stride; not under the thread
// sanitizer, whose load-time resolvers run before it is ready.
#if defined(__SANITIZE_THREAD__)
#define KV_SWAP_KERNEL
#else
#define KV_SWAP_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
KV_SWAP_KERNEL void SwapRedBlueKernel(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels) {
  for (size_t i = 0; i < pixels * 3; i += 3) {
    // out[i] is written before in[i] is read, so calling this in place would lose the first byte
    // of each pixel.
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
  }
}
}  // namespace

void KVCopySwapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) { SwapRedBlueKernel(in, out, pixels); }
