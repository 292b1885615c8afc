/*
 * Steps a 32-bit linear congruential state and scales it by the high half of a 64-bit product.
 */
#include "platform/random.h"

namespace {
thread_local uint32_t tSeed = 0;

uint32_t Next() {
  tSeed = tSeed * 134775813u + 1u;
  return tSeed;
}
}  // namespace

int32_t Random(int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>((uint64_t(Next()) * uint32_t(n)) >> 32);
}

uint32_t GetRandSeed() { return tSeed; }

void SetRandSeed(uint32_t seed) { tSeed = seed; }
