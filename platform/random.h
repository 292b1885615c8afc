// Random: the run time's pseudo-random numbers, one generator per thread.
#pragma once
#include <cstdint>

// A uniform integer in 0 .. n-1; 0 when n <= 0.
int32_t Random(int32_t n);
// The current thread's generator state; setting it repeats the sequence.
uint32_t GetRandSeed();
void SetRandSeed(uint32_t seed);
