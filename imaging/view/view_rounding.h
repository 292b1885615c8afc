// The two conversions of doubles to integers used by the view geometry, held within int32.
#pragma once
#include <cmath>
#include <cstdint>

// Round half to even.
inline int32_t KVRound(double x) {
  const double r = std::nearbyint(x);
  if (!(r >= INT32_MIN)) return INT32_MIN;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Toward zero.
inline int32_t KVTrunc(double x) {
  const double r = std::trunc(x);
  if (!(r >= INT32_MIN)) return INT32_MIN;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// A 64-bit coordinate held to the 32-bit range.
inline int32_t KVSaturate32(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }
