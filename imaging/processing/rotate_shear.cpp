// Rotation by three shears (horizontal, vertical, horizontal) with optional linear blending.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/flip_rotate90.h"
#include "imaging/processing/rotate_engines.h"

namespace {

// Halves go to the even neighbour: 0.5 gives 0 and 1.5 gives 2. The part left over therefore lies
// in -0.5 .. 0.5 and can be negative.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// previous x f + current x g, g = 4096 - f, rounded to nearest and limited to a byte, so that
// blending equal values keeps them.
inline uint8_t Blend(int32_t previous, int32_t current, int32_t f) {
  // 100 and 200 with f = 1024 give (102400 + 614400 + 2048) >> 12 = 175. f is negative where the
  // shift was rounded up; the result can then leave 0 .. 255, hence the clamp.
  const int32_t v = (previous * f + current * (4096 - f) + 2048) >> 12;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// One shear line: pixel k of the source line (at in + k x inStep) goes to position n + k of the
// target line (out + position x outStep) when that lies in 0 .. outLen - 1. Only written pixels
// become the previous pixel of the next blend.
template <int C>
void ShearLine(const uint8_t* in, size_t inStep, int32_t inLen, uint8_t* out, size_t outStep, int32_t outLen,
               int32_t n, int32_t f, bool blend, const uint8_t* background) {
  // Starts as background, so the first written pixel blends with what lies before the line.
  uint8_t previous[C];
  std::memcpy(previous, background, C);
  for (int32_t k = 0; k < inLen; ++k) {
    const int32_t pos = n + k;
    if (pos < 0 || pos >= outLen) continue;
    const uint8_t* current = in + size_t(k) * inStep;
    uint8_t* target = out + size_t(pos) * outStep;
    for (int ch = 0; ch < C; ++ch) target[ch] = blend ? Blend(previous[ch], current[ch], f) : current[ch];
    std::memcpy(previous, current, C);
  }
  const int32_t after = n + inLen;
  // With a positive f the last pixel spills over into the next position, which gets its share
  // mixed with background. For f of 0 or less nothing is carried past the end.
  if (blend && f > 0 && after >= 0 && after < outLen) {
    uint8_t* target = out + size_t(after) * outStep;
    for (int ch = 0; ch < C; ++ch) target[ch] = Blend(previous[ch], background[ch], f);
  }
}

// The buffer's size must be a multiple of unit, or the last copy would run past its end.
void FillPixels(std::vector<uint8_t>& buffer, const uint8_t* background, int32_t unit) {
  for (size_t i = 0; i < buffer.size(); i += size_t(unit)) std::memcpy(&buffer[i], background, size_t(unit));
}

template <int C>
void Shear(TKVBitmap& bitmap, double degrees, bool blend, const uint8_t* background,
           const TKVProgressEvent& onProgress, void* sender) {
  const TKVShearGeometry g(bitmap.GetWidth(), bitmap.GetHeight(), degrees);
  // One step for each row of pass 1, column of pass 2 and row of pass 3; the reports number them
  // on from pass to pass.
  const double factor = 100.0 / (double(g.h) + g.w1 + g.h2);
  auto report = [&](int64_t step) {
    if (onProgress) onProgress(sender, static_cast<int32_t>(step * factor));
  };

  // Pass 1: rows sheared horizontally into W1 x H.
  std::vector<uint8_t> pass1(size_t(g.w1) * size_t(g.h) * C);
  FillPixels(pass1, background, C);
  for (int32_t r = 0; r < g.h; ++r) {
    // A positive angle moves lower rows further, a negative one upper rows. With h = 4, t = 0.5
    // and r = 1 the skew is 0.5 (n = 0, f = 2048) or 1.5 (n = 2, f = -2048).
    const double skew = g.positive ? r * g.t : (g.h - r) * g.t;
    const int32_t n = RoundEven(skew);
    const auto f = static_cast<int32_t>((skew - n) * 4096);
    ShearLine<C>(bitmap.GetScanLine(r), C, g.w, &pass1[size_t(r) * size_t(g.w1) * C], C, g.w1, n, f, blend, background);
    report(r);
  }

  // Pass 2: columns sheared vertically into W1 x H2.
  std::vector<uint8_t> pass2(size_t(g.w1) * size_t(std::max(g.h2, 0)) * C);
  FillPixels(pass2, background, C);
  for (int32_t x = 0; x < g.w1; ++x) {
    const double skew = g.positive ? (g.w1 - x) * g.s : x * g.s;
    int32_t n = RoundEven(skew);
    const int32_t f = RoundEven((skew - n) * 4096);
    // Taken off after f is computed: dy is a whole number of pixels and must not enter the
    // fraction. ShearLine drops what now falls outside the target.
    n -= g.dy;
    // A column is walked as a line whose pixels lie one row of w1 pixels apart, in both buffers.
    ShearLine<C>(&pass1[size_t(x) * C], size_t(g.w1) * C, g.h, &pass2[size_t(x) * C], size_t(g.w1) * C, g.h2, n, f,
                 blend, background);
    report(int64_t(g.h) + x);
  }
  // Frees the first buffer before the result is allocated, which lowers the peak memory use.
  pass1 = {};

  // Pass 3: rows sheared horizontally into the W3 x H2 result.
  TKVBitmap result(std::max(g.w3, 1), std::max(g.h2, 1), bitmap.GetPixelFormat());
  for (int32_t i = 0; i < bitmap.GetPaletteLen(); ++i) result.SetPalette(i, bitmap.GetPalette(i));
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRowLen()), 0);
  for (int32_t r = 0; r < result.GetHeight(); ++r) {
    // Zeroes the padding; the next loop sets the pixels to background, which stays wherever
    // ShearLine writes nothing.
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < result.GetWidth(); ++x) std::memcpy(&row[size_t(x) * C], background, C);
    if (r < g.h2) {
      const double skew = g.positive ? r * g.t : (g.h2 - r) * g.t;
      int32_t n = RoundEven(skew);
      const int32_t f = RoundEven((skew - n) * 4096);
      n -= g.dx;
      ShearLine<C>(&pass2[size_t(r) * size_t(g.w1) * C], C, g.w1, row.data(), C, result.GetWidth(), n, f, blend,
                   background);
    }
    std::memcpy(result.GetScanLine(r), row.data(), row.size());
    report(int64_t(g.h) + g.w1 + r);
  }
  // The bitmap is replaced after the last pass, as pass 1 reads its rows and the palette is copied
  // from it.
  bitmap.AssignImage(&result);
}

}  // namespace

TKVShearGeometry::TKVShearGeometry(int32_t width, int32_t height, double degrees) : w(width), h(height) {
  const double theta = degrees * std::numbers::pi / 180;
  positive = theta > 0;
  // The tangent of half the angle for both horizontal shears and the sine for the vertical one:
  // together the three make a rotation.
  t = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
  s = std::fabs(std::sin(theta));
  // 100 x 50 at 30 degrees (t = 0.268, s = 0.5): w1 = 114, dy = 7, h2 = 108, dx = 14, then h2 = 94
  // and w3 = 112. The order matters: dx needs h2 before 2 * dy is taken off, w3 needs it after.
  w1 = RoundEven(h * t + w + 1);
  dy = RoundEven((w1 - w) * s);
  h2 = RoundEven(w1 * s + h + 1);
  dx = RoundEven((h2 - h - dy) * t);
  h2 -= 2 * dy;
  w3 = RoundEven(h2 * t + w1 + 1 - 2 * dx);
}

// These three repeat the whole-pixel shifts n of the passes in Shear; a change to one side has to
// be made on the other.
int32_t TKVShearGeometry::Shift1(int32_t r) const { return RoundEven(positive ? r * t : (h - r) * t); }
int32_t TKVShearGeometry::Shift2(int32_t x) const { return RoundEven(positive ? (w1 - x) * s : x * s) - dy; }
int32_t TKVShearGeometry::Shift3(int32_t r) const { return RoundEven(positive ? r * t : (h2 - r) * t) - dx; }

void ShearRotate(TKVBitmap& bitmap, double degrees, bool blend, const uint8_t* background,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (bitmap.IsEmpty()) return;
  int32_t quarters = 0;
  // 225 becomes 45 with 2 quarters, -100 becomes -10 with -1. Exactly 45 or -45 is left to the
  // shears.
  while (degrees > 45) {
    ++quarters;
    degrees -= 90;
  }
  while (degrees < -45) {
    --quarters;
    degrees += 90;
  }
  // May swap the sides, so it has to come before Shear reads width and height.
  KVTurnPixels(&bitmap, quarters);
  // A whole number of quarter turns ends here without resampling; TKVShearGeometry is not meant
  // for 0.
  if (degrees == 0) return;
  if (bitmap.GetBitCount() == 24)
    Shear<3>(bitmap, degrees, blend, background, onProgress, sender);
  else if (bitmap.GetBitCount() == 8)
    Shear<1>(bitmap, degrees, blend, background, onProgress, sender);
}
