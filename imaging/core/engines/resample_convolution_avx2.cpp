#include "imaging/core/engines/resample_convolution_avx2.h"

#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BRELLWICK_AVX2 __attribute__((target("avx2")))
#endif

#ifdef BRELLWICK_AVX2

bool KVHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {

// Lifts quotients that float rounding left just below a whole number; smaller than any true
// fraction 1 / sum can be short of one.
constexpr float kRoundUp = 1.0f / 8192;

// Truncated n / sum as bytes in the lowest four bytes (n x inverse, then packed with limits).
BRELLWICK_AVX2 inline __m128i DivideFour(__m128i n, __m128 inverse) {
  __m128 q = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(n), inverse), _mm_set1_ps(kRoundUp));
  q = _mm_min_ps(q, _mm_set1_ps(256));
  const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(q), _mm_setzero_si128());
  return _mm_packus_epi16(words, words);
}

BRELLWICK_AVX2 inline __m256i DivideEight(__m256i n, __m256 inverse) {
  const __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), inverse), _mm256_set1_ps(kRoundUp));
  return _mm256_cvttps_epi32(_mm256_min_ps(q, _mm256_set1_ps(256)));
}

}  // namespace

BRELLWICK_AVX2 void ConvolveRgbRowAvx2(const uint8_t* padded, const TPackedRowTaps& taps, uint8_t* out,
                                      int32_t dstLen) {
  // Sixteen bytes hold pixels k .. k+3 (and a bit more); lane 0 pairs the channels of k and k+1
  // as words, lane 1 those of k+2 and k+3, so that one multiply-add takes four taps.
  const __m256i order = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const int16_t* w = taps.weights.data();
  for (int32_t i = 0; i < dstLen; ++i) {
    const uint8_t* p = padded + size_t(taps.start[size_t(i)]) * 3;
    __m256i sum = _mm256_setzero_si256();
    for (int32_t g = 0; g < taps.groups; ++g, p += 12, w += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m256i pairs = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), order);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, weights));
    }
    const __m128i channels = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const int32_t pixel = _mm_cvtsi128_si32(DivideFour(channels, _mm_set1_ps(taps.inverse[size_t(i)])));
    std::memcpy(out + size_t(i) * 3, &pixel, 4);
  }
}

BRELLWICK_AVX2 void ConvolveColumnsAvx2(const uint8_t* const* rows, const int16_t* weights, int32_t taps,
                                       float inverse, uint8_t* out, size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 scale = _mm256_set1_ps(inverse);
  for (size_t e = 0; e < bytes; e += 32) {
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    // Two rows at a time: their bytes interleaved as words meet a (weight a, weight b) pair.
    for (int32_t t = 0; t < taps; t += 2) {
      const bool single = t + 1 == taps;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + e));
      const __m256i b = single ? zero : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + e));
      const uint32_t high = single ? 0 : uint16_t(weights[t + 1]);
      const __m256i pair = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(weights[t])) | high << 16));
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
    }
    // The packs work within each 128-bit half, which undoes the order of the unpacks.
    const __m256i low = _mm256_packs_epi32(DivideEight(s0, scale), DivideEight(s1, scale));
    const __m256i high = _mm256_packs_epi32(DivideEight(s2, scale), DivideEight(s3, scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm256_packus_epi16(low, high));
  }
}

#else

bool KVHasAvx2() { return false; }
void ConvolveRgbRowAvx2(const uint8_t*, const TPackedRowTaps&, uint8_t*, int32_t) {
  throw std::logic_error("built without the AVX2 loops");
}
void ConvolveColumnsAvx2(const uint8_t* const*, const int16_t*, int32_t, float, uint8_t*, size_t) {
  throw std::logic_error("built without the AVX2 loops");
}

#endif
