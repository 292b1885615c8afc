// Row copies of the transition engine's pictures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// dst rows [d, d + n) = src rows [s, s + n), rowLen bytes each. Rows that follow one another in
// memory in both go in one copy, which the C library does best for large blocks.
void CopyRowRun(const std::vector<uint8_t*>& dst, int32_t d, const std::vector<uint8_t*>& src, int32_t s, int32_t n,
                size_t rowLen);
// out = base where mask is 0, b where it is 0xFF; n bytes.
void SelectRow(uint8_t* __restrict out, const uint8_t* __restrict base, const uint8_t* __restrict b,
               const uint8_t* __restrict mask, int32_t n);
// The same with row as base and out.
void SelectInPlace(uint8_t* __restrict row, const uint8_t* __restrict b, const uint8_t* __restrict mask, int32_t n);

// Asks for the bytes [p, p + n) ahead of their copy. A frame row made of pieces of two pictures
// jumps between them at every row, where the processor's own look-ahead starts over.
inline void PrefetchBytes(const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; k += 64) __builtin_prefetch(p + k);
}
