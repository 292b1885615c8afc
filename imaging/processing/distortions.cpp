// The lens, the wave, bump mapping and the radial stretch.
#include "imaging/processing/distortions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

namespace {

// The arithmetic is done in 64 bits, so a centre plus or minus half a size cannot overflow before
// it is limited. lo must not exceed hi, which holds for the callers because they have already
// rejected empty bitmaps.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }

TRGB* Row(TKVBitmap& bitmap, int32_t y) { return reinterpret_cast<TRGB*>(bitmap.GetScanLine(y)); }

// The pixel bytes of a kv24RGB bitmap in memory, rows top to bottom.
class TPixelCopy {
public:
  // Rows are packed at 3 bytes a pixel with no padding, so offsets here must not be mixed with
  // those of the bitmap. The effects read original pixels from this copy while they overwrite the
  // bitmap.
  explicit TPixelCopy(TKVBitmap& bitmap) : stride_(3 * size_t(bitmap.GetWidth())) {
    bytes_.resize(stride_ * size_t(bitmap.GetHeight()));
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
      std::memcpy(&bytes_[stride_ * size_t(y)], bitmap.GetScanLine(y), stride_);
  }
  const uint8_t* Row(int64_t y) const { return &bytes_[stride_ * size_t(y)]; }
  // There is no range check: x and y must already lie inside the image.
  const TRGB& At(int64_t x, int64_t y) const { return reinterpret_cast<const TRGB*>(Row(y))[x]; }

private:
  size_t stride_;
  std::vector<uint8_t> bytes_;
};

// u moved by the refraction of a surface of height z: u - z tan(alpha - beta) with
// sin(alpha) = u / sqrt(u^2 + z^2) and sin(beta) = sin(alpha) / refraction.
double Refract(double u, double z, double refraction) {
  // z must not be 0, and a refraction above 1 keeps sinBeta below 1, so the root stays real. With
  // u = 3, z = 4 and refraction 1.5, the tangents are 0.75 and about 0.436 and the result is about
  // 2.06: the pixel is read nearer the centre, which magnifies.
  const double tanAlpha = u / z;
  const double sinBeta = u / std::sqrt(u * u + z * z) / refraction;
  const double tanBeta = sinBeta / std::sqrt(1 - sinBeta * sinBeta);
  return u - z * (tanAlpha - tanBeta) / (1 + tanAlpha * tanBeta);
}

}  // namespace

void _lens(TKVBitmap* bitmap, int32_t centreX, int32_t centreY, int32_t width, int32_t height, double refraction,
           TProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || bitmap->IsEmpty()) return;
  // Below 1 is taken as 1, which leaves every pixel where it is.
  if (!(refraction > 1)) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  // The ellipse is fitted to the clipped box, not to the requested one. With W = 100, centreX = 10
  // and width = 60, the edges -20 and 40 become 0 and 40, so the lens is 40 wide and centred on
  // column 20.
  const int32_t left = Clamp(int64_t(centreX) - width / 2, 0, W - 1);
  const int32_t top = Clamp(int64_t(centreY) - height / 2, 0, H - 1);
  const int32_t right = Clamp(int64_t(centreX) + width / 2, 0, W - 1);
  const int32_t bottom = Clamp(int64_t(centreY) + height / 2, 0, H - 1);
  const int32_t workW = right - left, workH = bottom - top;
  // A box wholly outside the image collapses to zero size, and a or b would then be a zero
  // divisor.
  if (workW < 1 || workH < 1) return;
  const double a = workW / 2.0, b = workH / 2.0, rmin = std::min(a, b);
  const TPixelCopy source(*bitmap);
  std::vector<TRGB> result(size_t(workW) * size_t(workH));
  for (int32_t c = 0; c < workW; ++c) {
    // Offsets are taken at pixel centres: for workW = 4 they run from -1.5 to 1.5. An unmoved
    // pixel gives c + 0.5 after a is added back, which truncates to c again.
    const double xr = c - a + 0.5;
    const double ex = xr * xr / (a * a);
    for (int32_t r = 0; r < workH; ++r) {
      // yr grows upwards, so the source row below is found as b minus the refracted value.
      const double yr = b - r - 0.5;
      const double ey = yr * yr / (b * b);
      int32_t sx = left + c, sy = top + r;
      // Only pixels strictly inside the ellipse are refracted; the corners of the box keep their
      // own position.
      if (b * b - b * b * ex > yr * yr) {
        // The surface is a half ellipsoid over the box, rmin high at its centre and falling to 0
        // at the rim.
        const double z = std::sqrt((1 - ex - ey) * rmin * rmin);
        sx = Clamp(left + KVSafeTrunc(Refract(xr, z, refraction) + a), 0, W - 1);
        sy = Clamp(top + KVSafeTrunc(b - Refract(yr, z, refraction)), 0, H - 1);
      }
      result[size_t(r) * size_t(workW) + size_t(c)] = source.At(sx, sy);
    }
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(c + 1) * 100 / workW));
  }
  for (int32_t r = 0; r < workH; ++r)
    std::copy_n(&result[size_t(r) * size_t(workW)], workW, Row(*bitmap, top + r) + left);
}

void _wave(TKVBitmap* bitmap, int32_t amplitude, int32_t wavelength, int32_t phase, bool reflect,
           TProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || bitmap->IsEmpty()) return;
  // A wavelength of 0 would be a divisor, and with reflect an amplitude of 0 would send every
  // pixel to the centre.
  if (amplitude == 0 || wavelength == 0) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  // The shorter axis is scaled up to the longer one, so the rings follow the shape of the image.
  // For 200 x 100, sx is 1 and sy is 2.
  const double sx = H > W ? double(H) / W : 1, sy = W > H ? double(W) / H : 1;
  // phase is in degrees. The sine repeats every L scaled pixels, so wavelength 10 gives a period
  // of 20.
  const double phaseRad = phase * std::numbers::pi / 180, L = 2.0 * wavelength;
  const TPixelCopy source(*bitmap);
  // Rows counted from the bottom; outside pixels are 0.
  const auto at = [&](int64_t x, int64_t y, int c) -> double {
    // Since P and R are limited below, this test matters only for an image one pixel wide or high,
    // where P + 1 or R + 1 falls outside.
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    return source.Row(H - 1 - y)[3 * x + c];
  };
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* out = bitmap->GetScanLine(H - 1 - y);
    const double dy = (y - cy) * sy;
    for (int32_t x = 0; x < W; ++x) {
      const double dx = (x - cx) * sx;
      const double s = std::sin(std::sqrt(dx * dx + dy * dy) / L * 2 * std::numbers::pi + phaseRad);
      double srcX, srcY;
      if (reflect) {
        // Here the wave scales the distance from the centre; in the other branch it shifts x and y
        // by the same amount. Dividing by sx and sy returns to pixel units.
        const double k = std::abs(s) * amplitude;
        srcX = cx + dx * k / sx;
        srcY = cy + dy * k / sy;
      } else {
        const double k = s * amplitude;
        srcX = (k + dx) / sx + cx;
        srcY = (k + dy) / sy + cy;
      }
      const int64_t tx = KVSafeTrunc(srcX), ty = KVSafeTrunc(srcY);
      const int64_t P = std::max<int64_t>(std::min<int64_t>(tx, W - 2), 0);
      const int64_t R = std::max<int64_t>(std::min<int64_t>(ty, H - 2), 0);
      // For a negative position the fraction is negative too; adding 1 turns -0.25 into 0.75 and
      // keeps the weights between 0 and 1.
      double fx = srcX - std::trunc(srcX), fy = srcY - std::trunc(srcY);
      if (fx < 0) fx += 1;
      if (fy < 0) fy += 1;
      for (int c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * at(P, R, c) + fx * at(P + 1, R, c)) +
                         fy * ((1 - fx) * at(P, R + 1, c) + fx * at(P + 1, R + 1, c));
        out[3 * x + c] = KVClampByte(KVSafeTrunc(v));
      }
    }
    KVReportWholeRow(progress.OnProgress, progress.Sender, y, H);
  }
}

namespace {
// n / d rounded to the nearest integer, halves to even; d > 0.
int64_t RoundedQuotient(int64_t n, int64_t d) {
  // Division truncates towards zero, so a negative remainder is first moved to the floor. 5 / 2
  // gives 2, 7 / 2 gives 4 and -7 / 2 gives -4.
  int64_t q = n / d, r = n % d;
  if (r < 0) {
    --q;
    r += d;
  }
  return 2 * r > d || (2 * r == d && (q & 1)) ? q + 1 : q;
}
}  // namespace

void _BumpMapping(TKVBitmap* bitmap, int32_t lightX, int32_t lightY, int32_t lightWidth, int32_t lightHeight,
                  int32_t sourcePercent, TRGB colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  TProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || lightWidth == 0 || lightHeight == 0) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  // Built on the first call and shared by later ones: a cone of light, brightest at (128, 128) and
  // fading to 0 at 128 steps. Entry (64, 128) is 128.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) {
        const double u = (i - 128) / 128.0, v = (j - 128) / 128.0;
        const double l = std::max(0.0, 1 - std::sqrt(u * u + v * v));
        // The peak computes to 256, which would wrap to 0 in a byte without the limit.
        t[size_t(i * 256 + j)] = uint8_t(std::min<int64_t>(255, int64_t(l * 256)));
      }
    return t;
  }();
  const int32_t w = x2 - x1, h = y2 - y1;
  // The relief is taken before any pixel is lit, because the loop below overwrites the rows it
  // would otherwise measure.
  std::vector<int32_t> grey(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* row = Row(*bitmap, y1 + y) + x1;
    for (int32_t x = 0; x < w; ++x)
      grey[size_t(y) * w + x] =
          (row[x].r * gRedToGrayCoef + row[x].g * gGreenToGrayCoef + row[x].b * gBlueToGrayCoef) / 100;
  }
  // Neighbours beyond the rectangle repeat its edge, so slopes there are one-sided and never look
  // at pixels outside it.
  const auto g = [&](int32_t x, int32_t y) {
    return grey[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
  };
  // Each byte is (source x sourcePercent x 255 + light x (100 - sourcePercent) x channel) / 25500,
  // rounded half to even, in integers.
  const int64_t keep = int64_t(sourcePercent) * 255, lit = 100 - int64_t(sourcePercent);
  const std::array<int64_t, 3> channel = {colour.b, colour.g, colour.r};
  // The divisor is half a row short of the height, so the last row comes out above 100 and is cut
  // to 100 when reported.
  progress.Factor = 100 / (y2 - 1 - y1 + 0.5);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->GetScanLine(y1 + y);
    const int64_t ly = KVSafeTrunc((double(y1) + y - lightY) / lightHeight * 128);
    for (int32_t x = 0; x < w; ++x) {
      const int64_t lx = KVSafeTrunc((double(x1) + x - lightX) / lightWidth * 128);
      // On flat ground the index is 128 at the light's centre and 0 one lightWidth to its right; a
      // slope moves the index and so bends the light.
      const uint8_t i = KVClampByte(g(x + 1, y) - g(x - 1, y) - lx + 128);
      const uint8_t j = KVClampByte(g(x, y + 1) - g(x, y - 1) - ly + 128);
      const int64_t light = table[size_t(i) * 256 + j] * lit;
      uint8_t* p = row + 3 * int64_t(x1 + x);
      for (int c = 0; c < 3; ++c) p[c] = KVClampByte(RoundedQuotient(p[c] * keep + light * channel[c], 25500));
    }
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, int32_t(std::min<int64_t>(KVSafeTrunc((y + 1) * progress.Factor), 100)));
  }
}

void _KVRadialStretch(TKVBitmap* bitmap, double redA, double redB, double redC, double redD, double greenA,
                      double greenB, double greenC, double greenD, double blueA, double blueB, double blueC,
                      double blueD, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || bitmap->IsEmpty()) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  const int32_t cx = W / 2, cy = H / 2;
  const double r0 = std::min(W, H) / 2.0;
  // Ordered blue, green, red, so that k is also the byte offset within a pixel.
  const std::array<std::array<double, 4>, 3> coefficients = {{
      {blueA, blueB, blueC, blueD}, {greenA, greenB, greenC, greenD}, {redA, redB, redC, redD}}};
  const TPixelCopy source(*bitmap);
  TKVBitmap result(W, H, kv24RGB);
  for (int k = 0; k < 3; ++k) {
    const auto& [a, b, c, d] = coefficients[size_t(k)];
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* out = result.GetScanLine(y);
      const double dy = y - cy;
      for (int32_t x = 0; x < W; ++x) {
        const double dx = x - cx;
        const double r = std::sqrt(dx * dx + dy * dy) / r0;
        // d alone set to 1 is the identity. With r0 = 100, c = 0.2, d = 1 and a = b = 0, a pixel
        // 50 right of the centre has r = 0.5 and f = 1.1, and reads 55 right of it.
        const double f = ((a * r + b) * r + c) * r + d;
        const int64_t sx = KVSafeNearest(dx * f) + cx, sy = KVSafeNearest(dy * f) + cy;
        // Each channel tests its own source position, so near the border one channel may be 0
        // while the others are not.
        out[3 * x + k] = sx < 0 || sy < 0 || sx >= W || sy >= H ? 0 : source.Row(sy)[3 * sx + k];
      }
      // The three channel passes share one scale, so the reported value stays below 100.
      if (onProgress) onProgress(sender, int32_t((int64_t(k) * H + y) * 100 / (3 * int64_t(H))));
    }
  }
  bitmap->AssignImage(&result);
}
