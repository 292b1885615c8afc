/*
 * Enhances 24-bit RGB bitmaps in place by three routes: colour equalisation, retinex and
 * edge-weighted sharpening; a bitmap in another format is left as it is. Equalisation compares
 * pixels on a reduced copy and lets KVLLLUT carry the resulting change of values over to the full
 * image. Retinex works on float planes of the whole image, and sharpening on a blurred edge map
 * and a separate output bitmap. Nothing is kept between calls, and progress goes to an optional
 * callback.
 */
#include "imaging/processing/auto_enhance.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/processing/edge_detect_shen_castan.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/core/engines/resample.h"
#include "imaging/processing/tone_math.h"

namespace {

bool IsRGB(TKVBitmap* bitmap) { return bitmap && bitmap->GetPixelFormat() == kv24RGB; }

void Report(const TKVProgressEvent& onProgress, void* sender, int32_t percent) {
  if (onProgress) onProgress(sender, percent);
}

inline uint8_t Channel(const TRGB& p, int c) { return c == 0 ? p.b : c == 1 ? p.g : p.r; }
inline uint8_t& Channel(TRGB& p, int c) { return c == 0 ? p.b : c == 1 ? p.g : p.r; }

// ---- automatic colour equalisation ----

// Results of the pairwise comparison of every small pixel with every other, per channel.
struct TAceResult {
  std::vector<float> values;  // three per pixel
  // Each result lies between -1 and 1, because the divisor in CompareAll is at least as large as
  // the sum, so the first pixel replaces both seeds.
  float min[3] = {100000, 100000, 100000}, max[3] = {-100000, -100000, -100000};
};

// For each pixel and channel, adds up the limited differences to all pixels, weighted by inverse
// distance, and divides by the weights times the peak difference. The work grows with the square
// of the pixel count: 100 x 100 pixels mean 100 million pairs per channel, hence the reduced copy.
TAceResult CompareAll(TKVBitmap& small, double slope, double clip, const TKVProgressEvent& onProgress, void* sender) {
  const int32_t w = small.GetWidth(), h = small.GetHeight();
  std::vector<double> inverseDistance(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      inverseDistance[size_t(y) * w + x] = 1 / (x == 0 && y == 0 ? 1000000.0 : std::sqrt(double(x) * x + double(y) * y));
  std::vector<TRGB> pixels(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(reinterpret_cast<const TRGB*>(small.GetScanLine(y)), w, pixels.begin() + int64_t(y) * w);
  TAceResult result;
  result.values.resize(pixels.size() * 3);
  for (int32_t py = 0; py < h; ++py) {
    for (int32_t px = 0; px < w; ++px) {
      const TRGB p = pixels[size_t(py) * w + px];
      for (int c = 0; c < 3; ++c) {
        const int32_t vp = Channel(p, c);
        double sum = 0, total = 0, largest = 0;
        for (int32_t qy = 0; qy < h; ++qy) {
          const double* inv = &inverseDistance[size_t(std::abs(qy - py)) * w];
          const TRGB* row = &pixels[size_t(qy) * w];
          for (int32_t qx = 0; qx < w; ++qx) {
            double r = slope * (vp - Channel(row[qx], c));
            // With slope 2 and clip 127.5, values 200 and 100 give 200, which is cut to 127.5.
            r = r < -clip ? -clip : r > clip ? clip : r;
            const double d = inv[std::abs(qx - px)];
            sum += r * d;
            // This is the peak met so far, not that of the whole image, so the result depends on
            // the scan order; reordering or splitting these loops changes it.
            largest = std::max(largest, std::fabs(r));
            total += largest * d;
          }
        }
        // The total is 0 only if every limited difference was 0; the sum is then 0 too, and using
        // it avoids 0 / 0.
        const float v = static_cast<float>(total == 0 ? sum : sum / total);
        result.values[(size_t(py) * w + px) * 3 + c] = v;
        result.min[c] = std::min(result.min[c], v);
        result.max[c] = std::max(result.max[c], v);
      }
    }
    // Covers 0 to 50 percent; KVACE gives the other half to KVLLLUT.
    Report(onProgress, sender, static_cast<int32_t>(double(py) / h * 50));
  }
  return result;
}

// The results scaled to 0..255 per channel; a channel whose results are all equal keeps the
// small source's values.
void ScaleResults(const TAceResult& result, TKVBitmap& small, TKVBitmap& out) {
  const int32_t w = small.GetWidth(), h = small.GetHeight();
  out.Allocate(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(small.GetScanLine(y));
    TRGB* row = reinterpret_cast<TRGB*>(out.GetScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Equal extremes would make the scale below divide by zero.
        if (result.max[c] == result.min[c]) {
          Channel(row[x], c) = Channel(in[x], c);
          continue;
        }
        // With extremes -0.5 and 0.5 the factor is 255, and a result of 0.25 becomes 0.75 * 255 =
        // 191.25, stored as 191.
        const double k = 255.0 / (double(result.max[c]) - result.min[c]);
        const float v = result.values[(size_t(y) * w + x) * 3 + c];
        Channel(row[x], c) = KVClampByte(KVSafeNearest((double(v) - result.min[c]) * k));
      }
  }
}

}  // namespace

void KVACE(TKVBitmap* bitmap, int32_t size, int32_t angle, int32_t limit, int32_t radius,
           const TKVProgressEvent& onProgress, void* sender) {
  if (!IsRGB(bitmap) || size < 1 || bitmap->IsEmpty()) return;
  const double slope = std::tan(angle * M_PI / 180);
  // In terms of pixel values, differences are cut off at limit percent of 255, whatever the slope.
  const double clip = limit / 100.0 * slope * 255;
  // A whole reduction factor, so size is only approximate: a width of 1000 with size 300 gives
  // factor 3 and a small width of 333. A width of 500 gives factor 1 and no reduction.
  const int32_t h = std::max(1, bitmap->GetWidth() / size);
  const int32_t smallWidth = bitmap->GetWidth() / h, smallHeight = bitmap->GetHeight() / h;
  // A wide, very low image can shrink to no rows, for example height 2 at factor 3; it is then
  // left unchanged.
  if (smallWidth < 1 || smallHeight < 1) return;
  TKVBitmap small(smallWidth, smallHeight, kv24RGB), result;
  _KVResampleKVBitmap(bitmap, &small, rfNone);
  const TAceResult compared = CompareAll(small, slope, clip, onProgress, sender);
  ScaleResults(compared, small, result);
  KVLLLUT(&small, &result, bitmap, radius, onProgress, sender, 50, 50);
}

// ---- local look-up ----

void KVLLLUT(TKVBitmap* smallSource, TKVBitmap* smallResult, TKVBitmap* image, int32_t radius,
             const TKVProgressEvent& onProgress, void* sender, int32_t progressBase, int32_t progressSpan) {
  if (!IsRGB(smallSource) || !IsRGB(smallResult) || !IsRGB(image)) return;
  const int32_t sw = smallSource->GetWidth(), sh = smallSource->GetHeight();
  // Both small bitmaps are read at the same coordinates, so their sizes must match.
  if (sw < 1 || sh < 1 || smallResult->GetWidth() != sw || smallResult->GetHeight() != sh) return;
  const int32_t width = image->GetWidth(), height = image->GetHeight();
  // The horizontal ratio also serves the rows, so the small bitmaps need the proportions of the
  // image.
  const double s = double(width) / sw;
  radius = std::clamp(radius, 0, sw);
  int32_t reported = -1;  // only changes of the percentage are reported
  for (int32_t y = 0; y < height; ++y) {
    const int32_t cy = static_cast<int32_t>(KVSafeTrunc(y / s));
    // The window is three rows high at most and up to 2 * radius + 1 small pixels wide. Rounding
    // can put cy just past the last small row; the clamping then still leaves that last row.
    const int32_t wy1 = std::max(cy - 1, 0), wy2 = std::min(cy + 1, sh - 1);
    TRGB* row = reinterpret_cast<TRGB*>(image->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const int32_t cx = static_cast<int32_t>(KVSafeTrunc(x / s));
      const int32_t wx1 = std::max(cx - radius, 0), wx2 = std::min(cx + radius, sw - 1);
      for (int c = 0; c < 3; ++c) {
        const int32_t v = Channel(row[x], c);
        // 256 and -1 lie outside the byte range and mark that no neighbour was found yet.
        int32_t above = 256, resultAbove = 255, below = -1, resultBelow = 0;
        for (int32_t wy = wy1; wy <= wy2; ++wy) {
          const TRGB* src = reinterpret_cast<const TRGB*>(smallSource->GetScanLine(wy));
          const TRGB* res = reinterpret_cast<const TRGB*>(smallResult->GetScanLine(wy));
          for (int32_t wx = wx1; wx <= wx2; ++wx) {
            const int32_t sv = Channel(src[wx], c);
            // Finds the closest source values on either side of v. An exact match sets both from
            // the same small pixel, so its result is taken over unchanged.
            if (sv >= v && sv < above) above = sv, resultAbove = Channel(res[wx], c);
            if (sv <= v && sv > below) below = sv, resultBelow = Channel(res[wx], c);
          }
        }
        // With no neighbour on one side, the end of the range maps to itself; an empty window
        // therefore leaves v as it was.
        if (above == 256) above = resultAbove = 255;
        if (below == -1) below = resultBelow = 0;
        // With 100 mapped to 90 and 120 mapped to 150, v = 110 gives 60 * 10 / 20 + 90 = 120. The
        // maximum with 1 covers above and below being equal.
        const double mapped =
            double(resultAbove - resultBelow) * (v - below) / std::max(1, above - below) + resultBelow;
        Channel(row[x], c) = KVClampByte(KVSafeNearest(mapped));
      }
      const auto percent = static_cast<int32_t>(progressBase + progressSpan * double(y) / height);
      if (onProgress && percent != reported) onProgress(sender, reported = percent);
    }
  }
}

// ---- retinex ----

namespace {

// Returns the blur widths, one per scale. One scale uses half of maxScale, two use the half and
// the whole. For three scales and maxScale 66 the powers of 64 are 1, 4 and 16: mode 0 gives 3, 6,
// 18, mode 1 gives 65, 62, 50, and other modes the even steps 2, 24, 46.
std::vector<float> RetinexSigmas(int32_t n, int32_t scaleMode, int32_t maxScale) {
  const float m = static_cast<float>(maxScale);
  std::vector<float> sigmas;
  if (n <= 2) {
    const float pair[2] = {m / 2, m};
    sigmas.assign(pair, pair + n);
    return sigmas;
  }
  for (int32_t i = 0; i < n; ++i) {
    const float power = std::pow(m - 2, float(i) / n);
    sigmas.push_back(scaleMode == 0 ? 2 + power : scaleMode == 1 ? m - power : m / n * i + 2);
  }
  return sigmas;
}

}  // namespace

void KVRetinex(TKVBitmap* bitmap, int32_t scales, int32_t scaleMode, float dynamic, int32_t maxScale,
               bool luminanceOnly, const TKVProgressEvent& onProgress, void* sender) {
  // More than two scales need maxScale of at least 3, since RetinexSigmas raises maxScale - 2 to
  // fractional powers.
  if (!IsRGB(bitmap) || bitmap->IsEmpty() || scales < 1 || (scales > 2 && maxScale < 3)) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const int64_t size = int64_t(width) * height;
  const int planes = luminanceOnly ? 1 : 3;
  Report(onProgress, sender, 0);
  // Planes follow one another, plane p starting at p * size. In colour mode this takes seven
  // floats, or 28 bytes, per pixel.
  std::vector<float> input(size_t(size) * planes), accumulator(size_t(size) * planes, 0.0f),
      blurred(static_cast<size_t>(size));
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const int64_t i = int64_t(y) * width + x;
      if (luminanceOnly) {
        int32_t luma, cb, cr;
        KVRGB2YCbCr(row[x], luma, cb, cr);
        // The added 1, here and for the colour channels, keeps the logarithms below away from 0.
        input[i] = float(luma + 1);
      } else {
        for (int c = 0; c < 3; ++c) input[size_t(c * size + i)] = float(Channel(row[x], c) + 1);
      }
    }
  }
  Report(onProgress, sender, 10);
  const std::vector<float> sigmas = RetinexSigmas(scales, scaleMode, maxScale);
  const int32_t n = scales;
  for (int32_t s = 0; s < n; ++s) {
    Report(onProgress, sender, static_cast<int32_t>(float(s) / n * 50 + 20));
    for (int p = 0; p < planes; ++p) {
      const float* in = &input[size_t(p * size)];
      float* acc = &accumulator[size_t(p * size)];
      // The blur overwrites its buffer, so each scale has to start again from the input.
      std::copy_n(in, size, blurred.begin());
      KVRecursiveGaussian2D(blurred.data(), width, height, sigmas[size_t(s)]);
      // Adds the log of the pixel's ratio to its blurred surroundings, averaged over the scales:
      // positive where it is brighter than they are, 0 where equal.
      for (int64_t i = 0; i < size; ++i) acc[i] += (std::log(in[i]) - std::log(blurred[size_t(i)])) / float(n);
    }
  }
  Report(onProgress, sender, 80);
  if (luminanceOnly) {
    const float ln128 = std::log(128.0f);
    for (float& a : accumulator) a *= ln128;
  } else {
    for (int64_t i = 0; i < size; ++i) {
      // Weights each channel by the log of 128 times its share of the pixel's sum. A grey pixel
      // gets ln(128 / 3), about 3.75, for all three; a channel with a larger share gets more.
      const float S = std::log(input[size_t(i)] + input[size_t(size + i)] + input[size_t(2 * size + i)]);
      for (int c = 0; c < 3; ++c) accumulator[size_t(c * size + i)] *= std::log(128 * input[size_t(c * size + i)]) - S;
    }
  }
  double sum = 0, squares = 0;
  // One mean and deviation cover all planes, so the channels are stretched by the same range.
  for (float a : accumulator) sum += a, squares += double(a) * a;
  const double count = double(accumulator.size());
  // Rounding can push the variance of a flat image slightly below 0, which the square root must
  // not see.
  const double mean = sum / count, deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
  // With mean 0, deviation 1 and dynamic 2 the range is -2 to 2, and a value of 1 becomes 3 * 255
  // / 4, cut to 191. Values outside are clamped to 0 or 255.
  const double low = mean - dynamic * deviation, high = mean + dynamic * deviation;
  const double range = high - low == 0 ? 1 : high - low;
  Report(onProgress, sender, 90);
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const int64_t i = int64_t(y) * width + x;
      auto scaled = [&](int p) { return KVClampByte(KVSafeTrunc((accumulator[size_t(p * size + i)] - low) * 255 / range)); };
      if (luminanceOnly) {
        int32_t luma, cb, cr;
        // The pixel still holds its source colour here, so its own chroma is kept and only the
        // luma is replaced.
        KVRGB2YCbCr(row[x], luma, cb, cr);
        KVYCbCr2RGB(row[x], scaled(0), cb, cr);
      } else {
        for (int c = 0; c < 3; ++c) Channel(row[x], c) = scaled(c);
      }
    }
  }
  Report(onProgress, sender, 100);
}

// ---- edge-weighted sharpening ----

namespace {

// Mean of the 5 x 5 neighbourhood without its centre row and column, limited to the image.
void RingMean(TKVBitmap& image, int32_t x, int32_t y, double (&mean)[3]) {
  // Away from the borders 4 rows and 4 columns remain, so 16 pixels count; at a corner it is 2 by
  // 2.
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  int64_t sums[3] = {};
  int32_t rows = 0, columns = 0;
  for (int32_t dx = -2; dx <= 2; ++dx) columns += dx != 0 && x + dx >= 0 && x + dx < width;
  for (int32_t dy = -2; dy <= 2; ++dy) {
    if (dy == 0 || y + dy < 0 || y + dy >= height) continue;
    ++rows;
    const TRGB* row = reinterpret_cast<const TRGB*>(image.GetScanLine(y + dy));
    for (int32_t dx = -2; dx <= 2; ++dx) {
      if (dx == 0 || x + dx < 0 || x + dx >= width) continue;
      for (int c = 0; c < 3; ++c) sums[c] += Channel(row[x + dx], c);
    }
  }
  // An image one pixel wide or high has no such neighbours, and the divisor of 1 avoids dividing
  // by zero.
  const double divisor = rows * columns == 0 ? 1 : double(rows) * columns;
  for (int c = 0; c < 3; ++c) mean[c] = double(sums[c]) / divisor;
}

}  // namespace

void KVAutoSharp(TKVBitmap* bitmap, int32_t intensity, double rate, const TKVProgressEvent& onProgress,
                 void* sender) {
  if (!IsRGB(bitmap) || bitmap->IsEmpty()) return;
  TKVBitmap edges;
  TProgressRec silent;
  _KVEdgeDetect_ShenCastan(bitmap, &edges, rate, 0.9, 7, 0, true, silent);
  // The loop below reads one byte per pixel from the edge map, so it must be 8-bit grey; the test
  // after the blur confirms format and size.
  edges.SetPixelFormat(kv8g);
  _KVGBlur(&edges, 4, nullptr, nullptr);
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (edges.GetWidth() != width || edges.GetHeight() != height || edges.GetPixelFormat() != kv8g) return;
  // RingMean needs the source values of rows above and below, so results are collected here and
  // copied back at the end.
  TKVBitmap sharpened(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    const uint8_t* edge = edges.GetScanLine(y);
    TRGB* out = reinterpret_cast<TRGB*>(sharpened.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      // Strength is a whole number, full where the edge map is 0 and none where it is 255. With
      // intensity 20 and edge 51 it is 16; a value of 120 over a mean of 100 then becomes 20 * 16
      // / 10 + 120 = 152.
      const double strength = double(KVSafeNearest((255 - edge[x]) / 255.0 * intensity));
      double mean[3];
      RingMean(*bitmap, x, y, mean);
      for (int c = 0; c < 3; ++c) {
        const int32_t v = Channel(in[x], c);
        Channel(out[x], c) = KVClampByte(KVSafeTrunc((v - mean[c]) * strength / 10 + v));
      }
    }
    Report(onProgress, sender, static_cast<int32_t>(double(y) / height * 100));
  }
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(sharpened.GetScanLine(y), size_t(width) * 3, bitmap->GetScanLine(y));
}
