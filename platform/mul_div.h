// MulDiv: a * b / c over a 64-bit product.
#pragma once
#include <cstdint>

// Rounded half away from zero; -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
