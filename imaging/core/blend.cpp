/*
 * Computes a new destination pixel in place from a source pixel and the old destination. KVBlend
 * copies the pixel or a single channel itself, sends four operations through hue, saturation and
 * lightness in HslBlend, and leaves the rest to ArithmeticBlend, which applies one integer
 * function to blue, green and red through EachChannel. KVBlendRGBA wraps it for pixels with alpha.
 * The interpolation table is the one shared state, built once and then read.
 */
#include "imaging/core/blend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "imaging/core/color_conversion.h"

namespace {

// Rises from 0 at index 0 to 128 at index 255 along half a cosine wave, so two entries add up to
// at most 256.
std::array<int32_t, 256> MakeInterpolationTable() {
  std::array<int32_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<int32_t>(std::nearbyint(64 - 64 * std::cos(std::numbers::pi * i / 255)));
  return t;
}

// f gets the source value first and the destination value second, both widened to int. Its result
// is cut to a byte without clamping, so f itself must return 0 to 255.
template <typename F>
void EachChannel(const TRGB& s, TRGB& d, F f) {
  d.b = static_cast<uint8_t>(f(s.b, d.b));
  d.g = static_cast<uint8_t>(f(s.g, d.g));
  d.r = static_cast<uint8_t>(f(s.r, d.r));
}

// The shift divides by 256, not 255: two zeros give 255 - 254 = 1, while a 255 on either side
// gives 255.
int Screen(int s, int d) { return 255 - (((255 - d) * (255 - s)) >> 8); }

// 255 - ((255 - a) << 7) div b, not below 0; b > 0.
int BurnBy(int a, int b, int shift) { return std::max(255 - (((255 - a) << shift) / b), 0); }
// (a << shift) div (255 - b), not above 255; b < 255.
int DodgeBy(int a, int b, int shift) { return std::min((a << shift) / (255 - b), 255); }

int SoftLight(int s, int d) {
  const double a = s / 255.0, b = d / 255.0;
  // Both formulas give b at a = 0.5, so the curve has no jump there. s = 0, d = 128 gives 64.25,
  // cut to 64.
  const double r = a < 0.5 ? b * b * (1 - 2 * a) + 2 * a * b : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
  return std::clamp(static_cast<int>(255 * r), 0, 255);
}

int XFader(int s, int d) {
  // c is the gap between screen and product, and d sets how much of it is added to the product.
  // For s = d = 128: product 64, screen 192, c 128, result 64 + 64 = 128.
  const int c = Screen(s, d) - ((s * d) >> 8);
  return ((s * d) >> 8) + ((d * c) >> 8);
}

int SoftDodge(int s, int d) {
  // In this branch s = 255 means d = 0, and the test keeps DodgeBy from dividing by zero. Past it
  // s + d is at least 256, so d is at least 1 and BurnBy can divide by it: s = 200, d = 100 gives
  // 255 - 70 = 185.
  if (s + d < 256) return s == 255 ? 255 : DodgeBy(d, s, 7);
  return BurnBy(s, d, 7);
}

// SoftDodge with source and destination exchanged.
int SoftBurn(int s, int d) {
  if (s + d < 256) return d == 255 ? 255 : DodgeBy(s, d, 7);
  return BurnBy(d, s, 7);
}

struct THsl {
  double h, s, l;
};

THsl ToHsl(const TRGB& c) {
  THsl v{};
  RGB2HSL(c, v.h, v.s, v.l);
  return v;
}

void HslBlend(const TRGB& source, TRGB& dest, TKVRenderOperation operation) {
  // Both pixels are converted before the switch because HSL2RGB overwrites dest. A grey source has
  // hue 0, so kvlHue turns a coloured pixel red.
  const THsl s = ToHsl(source), d = ToHsl(dest);
  switch (operation) {
    case kvlHue: HSL2RGB(dest, s.h, d.s, d.l); break;
    case kvlSaturation: HSL2RGB(dest, d.h, s.s, d.l); break;
    case kvlColor: HSL2RGB(dest, s.h, s.s, d.l); break;
    default: HSL2RGB(dest, s.h, d.s, s.l); break;  // kvlLuminosity
  }
}

void ArithmeticBlend(const TRGB& source, TRGB& dest, TKVRenderOperation operation) {
  const int32_t* t = KVInterpolationTable();
  switch (operation) {
    case kvlAdd: return EachChannel(source, dest, [](int s, int d) { return std::min(d + s, 255); });
    case kvlSub: return EachChannel(source, dest, [](int s, int d) { return std::abs(d - s); });
    case kvlDiv: return EachChannel(source, dest, [](int s, int d) { return d / std::max(s, 1); });
    case kvlMul: return EachChannel(source, dest, [](int s, int d) { return (d * s) >> 8; });
    case kvlOR: return EachChannel(source, dest, [](int s, int d) { return d | s; });
    case kvlAND: return EachChannel(source, dest, [](int s, int d) { return d & s; });
    case kvlXOR: return EachChannel(source, dest, [](int s, int d) { return d ^ s; });
    case kvlMAX: return EachChannel(source, dest, [](int s, int d) { return std::max(d, s); });
    case kvlMIN: return EachChannel(source, dest, [](int s, int d) { return std::min(d, s); });
    case kvlAverage: return EachChannel(source, dest, [](int s, int d) { return (d + s) >> 1; });
    case kvlScreen: return EachChannel(source, dest, Screen);
    case kvlNegation: return EachChannel(source, dest, [](int s, int d) { return 255 - std::abs(255 - s - d); });
    case kvlExclusion: return EachChannel(source, dest, [](int s, int d) { return s + d - ((s * d) >> 7); });
    // Shifting by 7 instead of 8 doubles the product, so d = 127 with s = 255 still reaches 253.
    // kvlHardLight has the same formulas but lets s choose.
    case kvlOverlay:
      return EachChannel(source, dest, [](int s, int d) {
        return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
      });
    case kvlHardLight:
      return EachChannel(source, dest, [](int s, int d) {
        return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
      });
    case kvlSoftLight: return EachChannel(source, dest, SoftLight);
    case kvlXFader: return EachChannel(source, dest, XFader);
    // The test for 255 guards the division by 255 - s; s = 128, d = 100 gives 25600 / 127 = 201.
    case kvlColorEdge:
      return EachChannel(source, dest, [](int s, int d) { return s == 255 ? 255 : DodgeBy(d, s, 8); });
    case kvlColorBurn: return EachChannel(source, dest, [](int s, int d) { return s == 0 ? 0 : BurnBy(d, s, 8); });
    case kvlInverseColorDodge:
      return EachChannel(source, dest, [](int s, int d) { return d == 255 ? 255 : DodgeBy(s, d, 8); });
    case kvlInverseColorBurn:
      return EachChannel(source, dest, [](int s, int d) { return d == 0 ? 0 : BurnBy(s, d, 8); });
    case kvlSoftDodge: return EachChannel(source, dest, SoftDodge);
    case kvlSoftBurn: return EachChannel(source, dest, SoftBurn);
    case kvlReflect:
      return EachChannel(source, dest, [](int s, int d) { return s == 255 ? 255 : std::min(d * d / (255 - s), 255); });
    case kvlGlow:
      return EachChannel(source, dest, [](int s, int d) { return d == 255 ? 255 : std::min(s * s / (255 - d), 255); });
    case kvlFreeze:
      return EachChannel(source, dest,
                         [](int s, int d) { return s == 0 ? 0 : std::max(255 - (255 - d) * (255 - d) / s, 0); });
    case kvlEat:
      return EachChannel(source, dest,
                         [](int s, int d) { return d == 0 ? 0 : std::max(255 - (255 - s) * (255 - s) / d, 0); });
    case kvlSubtractive: return EachChannel(source, dest, [](int s, int d) { return std::max(d + s - 256, 0); });
    // Two entries of 128 make 256, one more than a byte holds.
    case kvlInterpolation:
      return EachChannel(source, dest, [t](int s, int d) { return std::min(t[s] + t[d], 255); });
    case kvlStamp:
      return EachChannel(source, dest, [](int s, int d) { return std::clamp(d + 2 * s - 256, 0, 255); });
    default: return;
  }
}

}  // namespace

const int32_t* KVInterpolationTable() {
  // Initialised once even when threads arrive together; the pointer stays valid for the rest of
  // the program.
  static const std::array<int32_t, 256> table = MakeInterpolationTable();
  return table.data();
}

void KVBlend(const TRGB& source, TRGB& dest, TKVRenderOperation operation) {
  switch (operation) {
    case kvlNormal: dest = source; return;
    case kvlRed: dest.r = source.r; return;
    case kvlGreen: dest.g = source.g; return;
    case kvlBlue: dest.b = source.b; return;
    case kvlHue:
    case kvlSaturation:
    case kvlColor:
    case kvlLuminosity: return HslBlend(source, dest, operation);
    default: return ArithmeticBlend(source, dest, operation);
  }
}

void KVBlendRGBA(const TRGBA& source, TRGBA& dest, TKVRenderOperation operation) {
  const TRGB s{source.b, source.g, source.r};
  TRGB d{dest.b, dest.g, dest.r};
  KVBlend(s, d, operation);
  dest.b = d.b;
  dest.g = d.g;
  dest.r = d.r;
}
