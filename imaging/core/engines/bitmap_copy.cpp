/*
 * Moves runs of bits between 1-bit rows whose byte alignment may differ, and exchanges red and
 * blue in 24- and 48-bit rows. _CopyBits gathers the source run in a buffer and then merges it
 * into dest byte by byte under a mask. The row copies move the pixels first and leave the exchange
 * to the in-place swaps, which can also be called on their own.
 */
#include "imaging/core/engines/bitmap_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The result is the masked bit itself, not 1: pixel 10 gives 0x20 when set.
int32_t _GetPixelbw(const uint8_t* row, int32_t x) { return row[x >> 3] & (0x80 >> (x & 7)); }

void _SetPixelbw(uint8_t* row, int32_t x, int32_t value) {
  const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (value != 0)
    row[x >> 3] |= bit;
  else
    row[x >> 3] &= static_cast<uint8_t>(~bit);
}

namespace {
// The 8 bits that start at bit index `start` (>= -7) of buf; bits outside buf are 0.
uint8_t BitsAt(const uint8_t* buf, int64_t size, int64_t start) {
  if (start < 0) return static_cast<uint8_t>(buf[0] >> -start);
  const int64_t i = start >> 3;
  const int shift = static_cast<int>(start & 7);
  const unsigned hi = i < size ? buf[i] : 0;
  const unsigned lo = i + 1 < size ? buf[i + 1] : 0;
  return static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
}
}  // namespace

void _CopyBits(uint8_t* dest, const uint8_t* source, int32_t destBitPos, int32_t sourceBitPos, int32_t bitCount,
               int32_t sourceLength) {
  if (bitCount < 1 || destBitPos < 0 || sourceBitPos < 0) return;
  const int sourceShift = sourceBitPos % 8;
  const int destShift = destBitPos % 8;
  const int64_t sourceBytes = (int64_t(bitCount) + sourceShift + 7) / 8;
  // Bytes of the run that lie before sourceLength; 0 when the run starts at or past the end.
  const int64_t readable = std::clamp<int64_t>(int64_t(sourceLength) - sourceBitPos / 8, 0, sourceBytes);

  // The source run goes through a copy first: dest and source may overlap.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* buf = small;
  if (sourceBytes > static_cast<int64_t>(sizeof small)) {
    large.resize(static_cast<size_t>(sourceBytes));
    buf = large.data();
  }
  if (readable > 0) std::memcpy(buf, source + sourceBitPos / 8, static_cast<size_t>(readable));
  std::memset(buf + readable, 0, static_cast<size_t>(sourceBytes - readable));

  uint8_t* out = dest + destBitPos / 8;
  const int64_t runEnd = int64_t(destShift) + bitCount;  // one past the last bit, from out's first bit
  const int64_t outBytes = (runEnd + 7) / 8;
  for (int64_t k = 0; k < outBytes; ++k) {
    unsigned mask = 0xFF;
    if (k == 0) mask &= 0xFFu >> destShift;
    // 10 bits written at bit 3 end at bit 13, so the low byte of the second mask is 0xF8 and the
    // last 3 bits of that byte stay.
    if (k == outBytes - 1 && runEnd % 8 != 0) mask &= 0xFFu << (8 - runEnd % 8);
    // For the first byte the start can be negative, down to -7; the mask then discards the
    // positions in front of the run.
    const uint8_t bits = BitsAt(buf, sourceBytes, k * 8 - destShift + sourceShift);
    out[k] = static_cast<uint8_t>((out[k] & ~mask) | (bits & mask));
  }
}

void _CopyBGR_RGB(TRGB* dest, const TRGB* source, int32_t n) {
  if (n <= 0) return;
  // memmove, because dest and source may overlap or be the same row.
  std::memmove(dest, source, static_cast<size_t>(n) * sizeof(TRGB));
  _BGR2RGB(dest, n);
}

void _CopyBGR_RGB48(TRGB48* dest, const TRGB48* source, int32_t n) {
  if (n <= 0) return;
  std::memmove(dest, source, static_cast<size_t>(n) * sizeof(TRGB48));
  _BGR2RGB48(dest, n);
}

void _BGR2RGB(TRGB* pixels, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t first = pixels[i].b;
    pixels[i].b = pixels[i].r;
    pixels[i].r = first;
  }
}

void _BGR2RGB48(TRGB48* pixels, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t first = pixels[i].r;
    pixels[i].r = pixels[i].b;
    pixels[i].b = first;
  }
}

// The exchange is its own inverse, so both directions share one loop.
void _RGB2BGR(TRGB* pixels, int32_t, int32_t n) { _BGR2RGB(pixels, n); }
