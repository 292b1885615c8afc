/*
 * Converts pixels between RGB and HSL, CIE L*a*b*, CMYK and YCbCr, one at a time or in runs.
 * KVDefaultConvertColorFunction handles runs: it tries the ICC profiles when kvgEnableCMS is on
 * and both are valid, and otherwise falls back to ConvertBuiltIn, which loops over the
 * single-pixel functions. Its rules have BGR on at least one side, so two other layouts need two
 * calls with BGR between them. Callers reach the converter through the replaceable pointer
 * KVConvertColorFunction.
 */
#include "imaging/core/color_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/numeric_helpers.h"

namespace {
// Undoes the sRGB gamma, giving linear light in 0..1. Channel values up to 10 (10 / 255 = 0.0392)
// take the straight segment, 11 and above the power curve.
double Linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The straight line replaces the cube root near zero, where the root becomes infinitely steep;
// LabF(0) is 16 / 116.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// The low byte of the truncated value.
uint8_t TruncByte(double v) { return static_cast<uint8_t>(static_cast<int32_t>(std::trunc(v)) & 0xFF); }

// Brings a value into 0..1 with one correction, as hues and their offsets are.
double WrapOnce(double t) {
  if (t < 0) return t + 1;
  if (t > 1) return t - 1;
  return t;
}

// t is the hue shifted for one channel. The channel climbs from m1 to m2 over the first sixth of
// the turn, stays at m2 until one half, falls back by two thirds and then rests at m1.
double HueToChannel(double m1, double m2, double t) {
  t = WrapOnce(t);
  if (t < 1.0 / 6) return m1 + (m2 - m1) * t * 6;
  if (t < 0.5) return m2;
  if (t < 2.0 / 3) return m1 + (m2 - m1) * (2.0 / 3 - t) * 6;
  return m1;
}

}  // namespace

TCIELab KVRGB2CIELAB(TRGB rgb) {
  const double r = Linear(rgb.r), g = Linear(rgb.g), b = Linear(rgb.b);
  // Dividing x and z by the white point makes white 1 on both; the weights of y already add up to
  // 1.
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double lStar = y <= 0.008856 ? 903.3 * y : 116.0 * LabF(y) - 16.0;
  TCIELab lab;
  lab.l = TruncByte(lStar * 2.5);
  // The low byte read as signed restores a negative value: -20.7 is truncated to -20, stored as
  // 236 and read back as -20. Values outside -128..127 wrap.
  lab.a = static_cast<int8_t>(TruncByte((LabF(x) - LabF(y)) * 500.0));
  lab.b = static_cast<int8_t>(TruncByte((LabF(y) - LabF(z)) * 200.0));
  return lab;
}

TCMYK KVRGB2CMYK(TRGB rgb) {
  int32_t k = std::max({rgb.r, rgb.g, rgb.b});
  // Keeps black from dividing by zero. For R, G, B = 200, 100, 50 k is 200 and the others are 255,
  // 127 and 63; converting back gives G = 127 * 200 / 255 = 99, since both ways truncate.
  if (k == 0) k = 1;
  return TCMYK{static_cast<uint8_t>(rgb.r * 255 / k), static_cast<uint8_t>(rgb.g * 255 / k),
               static_cast<uint8_t>(rgb.b * 255 / k), static_cast<uint8_t>(k)};
}

TRGB KVCMYK2RGB(const TCMYK& cmyk) {
  return TRGB{static_cast<uint8_t>(cmyk.y * cmyk.k / 255), static_cast<uint8_t>(cmyk.m * cmyk.k / 255),
              static_cast<uint8_t>(cmyk.c * cmyk.k / 255)};
}

namespace {

// Inverse of LabF: the cube decides which segment applies, and 0.13793103448 is the 16 / 116 of
// the straight line.
double LabInverse(double f) {
  const double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}

uint8_t FromLinear(double c) {
  // Puts the sRGB gamma back. Negative input, which colours outside the RGB range produce, takes
  // the straight segment, so pow never gets a negative base.
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.41666666667) - 0.055;
  return static_cast<uint8_t>(std::clamp(std::nearbyint(c * 255), 0.0, 255.0));
}

// The inner clamp keeps the conversion to int32_t in range; the fraction is dropped, not rounded.
uint8_t ClampedByte(double v) { return static_cast<uint8_t>(blimit(static_cast<int32_t>(std::clamp(v, -1e6, 1e6)))); }

}  // namespace

uint8_t KVNearestByte(double x) {
  const double n = std::nearbyint(x);
  return n > 0 ? (n < 255 ? static_cast<uint8_t>(n) : 255) : 0;  // NaN gives 0
}

void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L) {
  const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  L = (mx + mn) / 2;
  // Grey has no hue, and leaving here avoids dividing by d = 0 below.
  if (mx == mn) {
    H = S = 0;
    return;
  }
  const double d = mx - mn;
  // The divisor is the largest spread possible at this lightness, which keeps S within 0..1.
  S = L >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  // Each sector is centred on its largest channel: red at 0, green at 2, blue at 4. Reds leaning
  // to blue come out negative and are moved up a turn at the end: R, G, B = 255, 0, 128 gives
  // -0.084, then 0.916.
  if (mx == r)
    h = (g - b) / d;
  else if (mx != g)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  H = h / 6;
  if (H < 0) H += 1;
}

void HSL2RGB(TRGB& rgb, double H, double S, double L) {
  H = WrapOnce(H);
  S = std::clamp(S, 0.0, 1.0);
  L = std::clamp(L, 0.0, 1.0);
  if (S == 0) {
    rgb.r = rgb.g = rgb.b = KVNearestByte(L * 255);
    return;
  }
  // m2 is the largest channel and m1 the smallest, with L halfway between. Pure red (H = 0, S = 1,
  // L = 0.5) gives m2 = 1 and m1 = 0.
  const double m2 = L > 0.5 ? S + L - S * L : L * (1 + S);
  const double m1 = 2 * L - m2;
  rgb.r = KVNearestByte(HueToChannel(m1, m2, H + 1.0 / 3) * 255);
  rgb.g = KVNearestByte(HueToChannel(m1, m2, H) * 255);
  rgb.b = KVNearestByte(HueToChannel(m1, m2, H - 1.0 / 3) * 255);
}

TRGB KVCIELAB2RGB(const TCIELab& lab) {
  const double fy = (lab.l * 0.39215686275 + 16) / 116;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double X = LabInverse(fx) * 0.95047, Y = LabInverse(fy), Z = LabInverse(fz) * 1.08883;
  const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  const double b = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  return TRGB{FromLinear(b), FromLinear(g), FromLinear(r)};
}

void KVRGB2YCbCr(const TRGB& rgb, int32_t& y, int32_t& cb, int32_t& cr) {
  const double r = rgb.r, g = rgb.g, b = rgb.b;
  y = ClampedByte(0.299 * r + 0.587 * g + 0.114 * b);
  // The chroma weights add up to zero, so greys lie at about 128, the midpoint that KVYCbCr2RGB
  // subtracts again.
  cb = ClampedByte(-0.16874 * r - 0.33126 * g + 0.5 * b + 128);
  cr = ClampedByte(0.5 * r - 0.41869 * g - 0.08131 * b + 128);
}

void KVYCbCr2RGB(TRGB& rgb, int32_t y, int32_t cb, int32_t cr) {
  rgb.r = ClampedByte(y + 1.402 * (cr - 128));
  rgb.g = ClampedByte(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
  rgb.b = ClampedByte(y + 1.772 * (cb - 128));
}

std::atomic<bool> kvgEnableCMS{false};
TKVConvertColorFunction KVConvertColorFunction = KVDefaultConvertColorFunction;

namespace {

// Built-in rules; false for a pair without one.
bool ConvertBuiltIn(const uint8_t* in, TKVColorSpace inSpace, uint8_t* out, TKVColorSpace outSpace, int32_t count) {
  auto* bgr = reinterpret_cast<TRGB*>(out);
  if (outSpace == kvcmsBGR) {
    switch (inSpace) {
      case kvcmsRGB:  // red and blue exchanged; in and out may be the same run
        // The temporary holds all three bytes before the write, so exchanging in place does not
        // read a byte already overwritten.
        for (int32_t i = 0; i < count; ++i, in += 3) bgr[i] = TRGB{in[2], in[1], in[0]};
        return true;
      case kvcmsBGR:
        std::memmove(out, in, static_cast<size_t>(count) * 3);
        return true;
      case kvcmsCMYK:
        for (int32_t i = 0; i < count; ++i) bgr[i] = KVCMYK2RGB(reinterpret_cast<const TCMYK*>(in)[i]);
        return true;
      case kvcmsCMYK6:  // ink amounts, complemented on a copy
        // Each pixel takes six bytes, of which the first four are used. No ink (0) becomes 255,
        // the form KVCMYK2RGB expects.
        for (int32_t i = 0; i < count; ++i, in += 6)
          bgr[i] = KVCMYK2RGB(TCMYK{uint8_t(255 - in[0]), uint8_t(255 - in[1]), uint8_t(255 - in[2]), uint8_t(255 - in[3])});
        return true;
      case kvcmsCIELab:
        for (int32_t i = 0; i < count; ++i) bgr[i] = KVCIELAB2RGB(reinterpret_cast<const TCIELab*>(in)[i]);
        return true;
      case kvcmsRGB48:  // little-endian words: the high byte is the second
        for (int32_t i = 0; i < count; ++i, in += 6) bgr[i] = TRGB{in[5], in[3], in[1]};
        return true;
      case kvcmsRGB48_SE:
        for (int32_t i = 0; i < count; ++i, in += 6) bgr[i] = TRGB{in[4], in[2], in[0]};
        return true;
      default:
        return false;
    }
  }
  if (inSpace != kvcmsBGR) return false;
  const auto* src = reinterpret_cast<const TRGB*>(in);
  switch (outSpace) {
    case kvcmsCMYK:
      for (int32_t i = 0; i < count; ++i) reinterpret_cast<TCMYK*>(out)[i] = KVRGB2CMYK(src[i]);
      return true;
    case kvcmsCIELab:
      for (int32_t i = 0; i < count; ++i) reinterpret_cast<TCIELab*>(out)[i] = KVRGB2CIELAB(src[i]);
      return true;
    case kvcmsGray8:
      for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(_RGBToGray(src[i]));
      return true;
    default:
      return false;
  }
}

}  // namespace

void KVDefaultConvertColorFunction(const void* input, TKVColorSpace inputSpace, void* output,
                                   TKVColorSpace outputSpace, int32_t count, TKVICC* inputICC, TKVICC* outputICC) {
  if (count <= 0 || !input || !output) return;
  // A Transform that returns false falls through to the built-in rules.
  if (kvgEnableCMS && inputICC && outputICC && inputICC->IsValid() && outputICC->IsValid() &&
      inputICC->Transform(*outputICC, inputSpace, outputSpace, 0, 0, input, output, count))
    return;
  ConvertBuiltIn(static_cast<const uint8_t*>(input), inputSpace, static_cast<uint8_t*>(output), outputSpace, count);
}
