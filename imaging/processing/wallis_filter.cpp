// The Wallis local-contrast filter on the HSL lightness.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/tone_math.h"

namespace {

// The image seen with 15 pixels of border: bordered position c reads image column c - 15, clamped.
constexpr int32_t kBorder = 15;

// Lightness x 510 (the largest plus the smallest byte) of each image pixel.
std::vector<uint16_t> Lightness510(TKVBitmap* bitmap) {
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  std::vector<uint16_t> lum(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const TRGB& p = row[x];
      lum[size_t(y) * size_t(width) + size_t(x)] =
          uint16_t(std::max({p.r, p.g, p.b}) + std::min({p.r, p.g, p.b}));
    }
  }
  return lum;
}

// Running sums of the lightness and its square per bordered column over a span of bordered rows.
struct TColumnSums {
  int32_t width, height, borderedWidth;
  const std::vector<uint16_t>& lum;
  std::vector<int64_t> s1, s2;
  int64_t top = 0, bottom = 0;  // rows top .. bottom - 1 are in

  TColumnSums(int32_t w, int32_t h, const std::vector<uint16_t>& l)
      : width(w), height(h), borderedWidth(w + 2 * kBorder), lum(l), s1(size_t(borderedWidth)), s2(size_t(borderedWidth)) {}

  void AddRow(int64_t r, int64_t sign) {
    const uint16_t* row = &lum[size_t(std::clamp<int64_t>(r - kBorder, 0, height - 1)) * size_t(width)];
    for (int32_t c = 0; c < borderedWidth; ++c) {
      const int64_t v = row[std::clamp(c - kBorder, 0, width - 1)];
      s1[size_t(c)] += sign * v;
      s2[size_t(c)] += sign * v * v;
    }
  }
  // Moves the span to rows from .. from + count - 1.
  void MoveTo(int64_t from, int64_t count) {
    if (from >= bottom || from + count <= top) {
      std::fill(s1.begin(), s1.end(), 0);
      std::fill(s2.begin(), s2.end(), 0);
      top = bottom = from;
    }
    while (top < from) AddRow(top++, -1);
    while (bottom < from + count) AddRow(bottom++, 1);
  }
};

}  // namespace

void _KVWallisFilter(TKVBitmap* bitmap, int32_t windowWidthPercent, int32_t windowHeightPercent, int32_t targetMean,
                     int32_t targetContrast, int32_t gain, int32_t brightnessForcing, int32_t contrastLimit,
                     bool blackWhite, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const int64_t bw = int64_t(width) + 2 * kBorder, bh = int64_t(height) + 2 * kBorder;
  // Windows wider than the bordered image leave every position to itself; limit them there.
  const double side = double(std::min(width, height)) + 29;
  const int64_t winW = std::min<int64_t>(std::max<int64_t>(21, KVSafeTrunc(windowWidthPercent / 100.0 * side)), 2 * bw);
  const int64_t winH = std::min<int64_t>(std::max<int64_t>(21, KVSafeTrunc(windowHeightPercent / 100.0 * side)), 2 * bh);
  const int64_t hW = (winW + 1) / 2, hH = (winH + 1) / 2;
  const double mt = targetMean / 100.0, sd = targetContrast * 3.0 / 100, a = gain, alpha = brightnessForcing / 100.0;
  const double sMax = contrastLimit * 6.0 / 100;
  const double n = double(winW) * double(winH);

  const std::vector<uint16_t> lum = Lightness510(bitmap);
  TColumnSums columns(width, height, lum);
  TKVBitmap result(width, height, kv24RGB);
  const TRGB white{255, 255, 255}, black{0, 0, 0};
  // A pixel keeps the value of the last bordered position clamped onto it: its own position,
  // except for the last row and column, which take the outermost border.
  auto bordered = [](int32_t i, int32_t size) { return i < size - 1 ? int64_t(i) + kBorder : int64_t(size) + 2 * kBorder - 1; };
  int64_t reported = -1;  // every bordered row reports, in order
  for (int32_t y = 0; y < height; ++y) {
    const int64_t r = bordered(y, height);
    while (onProgress && reported < r) onProgress(sender, static_cast<int32_t>(double(++reported) / double(bh) * 100) + 1);
    const TRGB* in = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    std::vector<TRGB> out(in, in + width);
    const bool rowInside = r - hH >= 0 && r + hH <= bh - 1;
    if (rowInside) columns.MoveTo(r - hH, winH);
    int64_t windowLeft = -1, s1 = 0, s2 = 0;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t c = bordered(x, width);
      if (!rowInside || c < hW || c > bw - 1 - hW) {
        if (blackWhite) out[size_t(x)] = white;
        continue;
      }
      // The window's columns c - hW .. c - hW + winW - 1, moved along from the last one.
      const int64_t left = c - hW;
      if (windowLeft < 0 || left - windowLeft >= winW) {
        s1 = s2 = 0;
        for (int64_t k = left; k < left + winW; ++k) s1 += columns.s1[size_t(k)], s2 += columns.s2[size_t(k)];
      } else {
        for (int64_t k = windowLeft; k < left; ++k) {
          s1 += columns.s1[size_t(k + winW)] - columns.s1[size_t(k)];
          s2 += columns.s2[size_t(k + winW)] - columns.s2[size_t(k)];
        }
      }
      windowLeft = left;
      const double m = double(s1) / (n * 510), v = std::max(0.0, double(s2) / (n * 510 * 510) - m * m);
      const double s = std::min(std::sqrt(v + 1), sMax);
      double hue, sat, l;
      RGB2HSL(in[x], hue, sat, l);
      double l2 = (l - m) * (a * sd) / (0.00001 + a * s + sd) + (1 - alpha) * m + alpha * mt;
      l2 = std::isnan(l2) ? 0 : std::clamp(l2, 0.0, 1.0);
      if (blackWhite)
        out[size_t(x)] = l2 > 0.5 ? white : black;
      else
        HSL2RGB(out[size_t(x)], hue, sat, l2);
    }
    std::memcpy(result.GetScanLine(y), out.data(), size_t(width) * 3);
  }
  bitmap->AssignImage(&result);
}
