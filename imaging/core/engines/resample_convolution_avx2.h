// Whole-row convolution loops for processors with AVX2. They give exactly the results of the
// plain integer loops: the sums are the same integers, and the division by a weight sum of 1 to
// 4096 is done in float, where it is exact once the quotient is truncated (checked in the tests).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// True when the processor runs the loops below.
bool KVHasAvx2();

// The largest weight sum whose division the float path keeps exact.
constexpr int32_t kMaxFastWeightSum = 4096;

// The horizontal weights of one axis packed for ConvolveRgbRowAvx2: for destination i, `groups`
// blocks of 16 int16 weights, taps 4g, 4g+1 (four times), then 4g+2, 4g+3 (four times).
struct TPackedRowTaps {
  int32_t groups = 0;
  std::vector<int32_t> start;  // first source pixel of destination i, in the padded row
  std::vector<int16_t> weights;
  std::vector<float> inverse;  // 1 / weight sum
  // Bytes the padded row must have beyond its last pixel for the loads of the last groups.
  size_t Spare() const { return size_t(groups) * 12 + 32; }
};

// One row of 3-byte pixels: out[3i + c] = sum of weight x padded[3 (start[i] + k) + c], divided by
// the weight sum, limited to 0..255. out needs one spare byte after the last pixel.
void ConvolveRgbRowAvx2(const uint8_t* padded, const TPackedRowTaps& taps, uint8_t* out, int32_t dstLen);

// out[e] = sum over t of weights[t] x rows[t][e], divided by the weight sum (1 / inverse), limited
// to 0..255, for e < bytes rounded up to 32: rows and out need that many readable / writable bytes.
void ConvolveColumnsAvx2(const uint8_t* const* rows, const int16_t* weights, int32_t taps, float inverse,
                         uint8_t* out, size_t bytes);
