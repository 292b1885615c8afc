// Single pixels of 1-bit rows: the most significant bit of a byte is its leftmost pixel.
#pragma once
#include <cstdint>

inline bool KVGetRowBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

inline void KVSetRowBit(uint8_t* row, int64_t x, bool value) {
  const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
  if (value)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<uint8_t>(~mask);
}
