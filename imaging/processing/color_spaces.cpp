/*
 * Converts single colours between RGB bytes and integer hue, saturation and brightness on two
 * scales, and re-encodes the luma weights of whole images. Towards hue, the largest channel picks
 * a 120-degree base and the difference of the other two gives the offset. The way back splits the
 * hue into six sectors, computes three ramps and lets SectorChannels hand them out. The integer
 * divisions truncate, so a round trip can be off by a little.
 */
#include "imaging/processing/color_spaces.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"

namespace {

// Nearest integer, halves to the even neighbour.
double Nearest(double x) { return std::nearbyint(x); }

// The remainder of a negative number is negative in C++, so 360 is added before the second one:
// -30 becomes 330, 725 becomes 5.
int32_t WrapDegrees(int32_t h) { return ((h % 360) + 360) % 360; }

// Red, green, blue of one of the six hue sectors, from the value and the three ramps.
template <typename T>
void SectorChannels(int32_t sector, T v, T p, T q, T t, T& r, T& g, T& b) {
  // v is the largest channel and p the smallest; q falls and t rises across a sector. The default
  // branch serves sector 5.
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
}

}  // namespace

// Channels are reduced to 0..99 before anything else. Red 255, green 128, blue 0 become 99, 50, 0,
// which gives V = 99, S = 99 and H = 50 * 60 / 99 = 30.
void RGB2HSV(const TRGB& rgb, int32_t& H, int32_t& S, int32_t& V) {
  auto scale = [](uint8_t c) { return static_cast<int32_t>(Nearest(c / 255.0 * 99)); };
  const int32_t r = scale(rgb.r), g = scale(rgb.g), b = scale(rgb.b);
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  V = mx;
  S = mx == 0 ? 0 : (mx - mn) * 99 / mx;
  // As mx is at most 99, any difference between channels gives S of at least 1. S is therefore 0
  // only for greys, and this return keeps d below from being zero.
  if (S == 0) {
    H = 0;
    return;
  }
  const int32_t d = mx - mn;
  if (mx == r)
    H = (g - b) * 60 / d;
  else if (mx == g)
    H = (b - r) * 60 / d + 120;
  else
    H = (r - g) * 60 / d + 240;
  // A red maximum with more blue than green gives a negative angle: 99, 0, 50 yields -30, stored
  // as 330.
  if (H < 0) H += 360;
}

// Accepts any input: the hue is wrapped, saturation and value are clamped.
void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V) {
  H = WrapDegrees(H);
  S = std::clamp(S, 0, 99);
  V = std::clamp(V, 0, 99);
  auto toByte = [](int32_t c) { return static_cast<uint8_t>(Nearest(c / 99.0 * 255)); };
  if (S == 0) {
    rgb.r = rgb.g = rgb.b = toByte(V);
    return;
  }
  const int32_t f = H % 60;
  const int32_t p = V - S * V / 99;
  // 5940 is 99 * 60, the saturation scale times the sector width. For H = 30, S = V = 99 both q
  // and t are 99 - 49 = 50, so the result is red 255, green 129, blue 0.
  const int32_t q = V - S * V * f / 5940;
  const int32_t t = V - S * V * (60 - f) / 5940;
  int32_t r, g, b;
  SectorChannels(H / 60, V, p, q, t, r, g, b);
  rgb.r = toByte(r);
  rgb.g = toByte(g);
  rgb.b = toByte(b);
}

// Same method as RGB2HSV but directly on the bytes, so brightness is exactly the largest channel.
void KVRGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br) {
  const int32_t mx = std::max({R, G, B}), mn = std::min({R, G, B});
  Br = static_cast<uint16_t>(mx);
  S = static_cast<uint16_t>(mx == 0 ? 0 : (mx - mn) * 255 / mx);
  if (S == 0) {
    H = 0;
    return;
  }
  const int32_t d = mx - mn;
  int32_t h;
  if (R == mx)
    h = (G - B) * 60 / d;
  else if (G == mx)
    h = (B - R) * 60 / d + 120;
  else
    h = (R - G) * 60 / d + 240;
  if (h < 0) h += 360;
  H = static_cast<uint16_t>(h);
}

void KVHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B) {
  S = std::min<uint16_t>(S, 255);  // saturation and brightness run to 255
  Br = std::min<uint16_t>(Br, 255);
  if (S == 0) {
    R = G = B = static_cast<uint8_t>(Br);
    return;
  }
  // The hue is unsigned here, so a plain remainder is enough.
  const int32_t h = H % 360;
  const int32_t f = h % 60;
  const int32_t br = Br, n = br * S;
  const int32_t p = br - n / 255;
  // 15300 is 255 * 60, the counterpart of 5940 in HSV2RGB.
  const int32_t q = br - n * f / 15300;
  const int32_t t = br - n * (60 - f) / 15300;
  int32_t r, g, b;
  SectorChannels(h / 60, br, p, q, t, r, g, b);
  R = static_cast<uint8_t>(r);
  G = static_cast<uint8_t>(g);
  B = static_cast<uint8_t>(b);
}

void KVChangeYCbCrCoefficients(TKVBitmap* bitmap, double KrFrom, double KgFrom, double KbFrom, double KrTo,
                               double KgTo, double KbTo) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  if (KrFrom == 1 || KbFrom == 1 || KgTo == 0) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const double r = row[x].r / 255.0, g = row[x].g / 255.0, b = row[x].b / 255.0;
      // Luma and both colour differences are taken with the old weights and then turned back into
      // RGB with the new ones.
      const double luma = KrFrom * r + KgFrom * g + KbFrom * b;
      const double cb = (b - luma) / (2 - 2 * KbFrom);
      const double cr = (r - luma) / (2 - 2 * KrFrom);
      const double r2 = luma + (2 - 2 * KrTo) * cr;
      const double b2 = luma + (2 - 2 * KbTo) * cb;
      // Solves the new luma equation for green, so the new weights give the same luma as before,
      // up to rounding.
      const double g2 = (luma - KrTo * r2 - KbTo * b2) / KgTo;
      row[x] = TRGB{KVNearestByte(b2 * 255), KVNearestByte(g2 * 255), KVNearestByte(r2 * 255)};
    }
  }
}
