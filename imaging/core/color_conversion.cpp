#include "imaging/core/color_conversion.h"

#include <algorithm>
#include <cmath>

namespace {
double Linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// The low byte of the truncated value.
uint8_t TruncByte(double v) { return static_cast<uint8_t>(static_cast<int32_t>(std::trunc(v)) & 0xFF); }
}  // namespace

TCIELab KVRGB2CIELAB(TRGB rgb) {
  const double r = Linear(rgb.r), g = Linear(rgb.g), b = Linear(rgb.b);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double lStar = y <= 0.008856 ? 903.3 * y : 116.0 * LabF(y) - 16.0;
  TCIELab lab;
  lab.l = TruncByte(lStar * 2.5);
  lab.a = static_cast<int8_t>(TruncByte((LabF(x) - LabF(y)) * 500.0));
  lab.b = static_cast<int8_t>(TruncByte((LabF(y) - LabF(z)) * 200.0));
  return lab;
}

TCMYK KVRGB2CMYK(TRGB rgb) {
  int32_t k = std::max({rgb.r, rgb.g, rgb.b});
  if (k == 0) k = 1;
  return TCMYK{static_cast<uint8_t>(rgb.r * 255 / k), static_cast<uint8_t>(rgb.g * 255 / k),
               static_cast<uint8_t>(rgb.b * 255 / k), static_cast<uint8_t>(k)};
}
