/*
 * Divides magnitudes and puts the sign back, so halves round away from zero: -7 * 1 / 2 gives (7 +
 * 1) / 2 = 4, then -4.
 */
#include "platform/mul_div.h"

#include <cstdlib>
#include <limits>

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = int64_t(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const uint64_t num = static_cast<uint64_t>(std::llabs(product));
  const uint64_t den = static_cast<uint64_t>(std::llabs(int64_t(c)));
  const uint64_t q = (num + den / 2) / den;
  // A negative result may reach one further, to -2147483648.
  if (q > uint64_t(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0)) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}
