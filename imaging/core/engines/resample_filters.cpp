// The resampling kernels and their table.
#include <cmath>
#include <numbers>

#include "imaging/core/engines/resample.h"

// Weighting curves for convolution, each a function of the signed distance from the sampling
// point. The table at the end pairs a curve with the half width that MakeContributors uses to pick
// source indices; it then divides by the summed integer weights, so a curve need not add up to
// exactly 1.
double SincFunction(double x) {
  // Without this case the centre would be 0 / 0, a NaN weight.
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double HermiteFilter(double x) {
  x = std::fabs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

// Half open, so a point midway between two pixels counts one of them: 0.5 is in, -0.5 is out.
double BoxFilter(double x) { return x > -0.5 && x <= 0.5 ? 1 : 0; }

double TriangleFilter(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double BellFilter(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}

double SplineFilter(double x) {
  x = std::fabs(x);
  if (x < 1) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}

double Lanczos3Filter(double x) {
  if (std::fabs(x) >= 3) return 0;
  return SincFunction(x) * SincFunction(x / 3);
}

double MitchellFilter(double x) {
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6;
  if (x < 2) return (-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6;
  return 0;
}

double LinearFilter(double x) {
  if (x >= -1 && x < 0) return x + 1;
  if (x >= 0 && x < 1) return 1 - x;
  return 0;
}

// Entry 0 has no function, so callers must not convolve with it. A support narrower than its curve
// would cut off weights.
const TKVResampleKernel KVResampleKernels[9] = {
    {nullptr, 0},          {TriangleFilter, 1}, {HermiteFilter, 1}, {BellFilter, 1.5}, {SplineFilter, 2},
    {Lanczos3Filter, 3},   {MitchellFilter, 2}, {BoxFilter, 1},     {LinearFilter, 1},
};
