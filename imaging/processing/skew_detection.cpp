#include "imaging/processing/skew_detection.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/resample.h"
#include "imaging/processing/histogram_stats.h"
#include "imaging/processing/edge_detect_shen_castan.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/tone_math.h"

namespace {

constexpr int64_t kOne = 131072;  // 17 fraction bits
// The fine search's limits: a thousandth of a degree, and the pixels turned over all angles tried
// (each angle turns the working page once): 32 turns of the picture, or 2^26 pixels for a small
// one, a few seconds.
constexpr double kFinestStep = 0.001;
constexpr double kTurnsPerPicture = 32;
constexpr double kMostSmallTurnedPixels = double(int64_t(1) << 26);
// Budgets of the transform: the resampled page (twice the picture, or 4 megapixels for a small
// one) and the accumulator (512 MB).
constexpr int64_t kResampledPerPicture = 2;
constexpr int64_t kMostSmallResampledPixels = int64_t(1) << 22;
constexpr int64_t kMostCounters = int64_t(1) << 27;

// v / 2^17 rounded half away from zero.
int64_t FixedRound(int64_t v) { return v >= 0 ? (v + kOne / 2) >> 17 : -((-v + kOne / 2) >> 17); }

// Precision cut to tenths within 0.1 .. 1 and angleRange within 0 .. 180.
bool HoughArgumentsValid(int32_t angleRange, double precision) {
  precision = std::trunc(precision * 10) / 10;
  return precision >= 0.1 && precision <= 1 && angleRange >= 0 && angleRange <= 180;
}

void EdgesInPlace(TKVBitmap* bitmap) {
  TProgressRec silent;
  _KVEdgeDetect_ShenCastan(bitmap, bitmap, 0.99, 0.9, 7, 0, true, silent);
}

}  // namespace

double _kvhough(TKVBitmap* bitmap, TProgressRec& progress, int32_t angleRange, double precision) {
  if (!bitmap || bitmap->GetPixelFormat() != kv1g) return 0;
  if (!HoughArgumentsValid(angleRange, precision)) return 0;
  precision = std::trunc(precision * 10) / 10;
  const int32_t steps = static_cast<int32_t>(std::nearbyint(1 / precision));
  const int32_t nAngles = 180 * steps, centre = nAngles / 2, half = angleRange * steps / 2;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const int32_t cx = width / 2, cy = height / 2;
  const int64_t rMax = static_cast<int64_t>(std::sqrt(double(width) * width + double(height) * height) / 2);
  // The two rounded terms reach -rMax - 1 .. rMax + 1: one spare column on each side.
  const int64_t columns = 2 * rMax + 3;
  // One row of counters per searched angle, angles centre - half .. centre + half - 1.
  if (int64_t(2 * half) * columns > kMostCounters) return 0;
  const int32_t firstRow = centre - half;
  std::vector<uint32_t> counters(size_t(2 * half) * size_t(columns), 0);
  const auto line = [&](int32_t j) { return &counters[size_t(j - firstRow) * size_t(columns)]; };
  std::vector<int64_t> sines(static_cast<size_t>(nAngles)), cosines(static_cast<size_t>(nAngles));
  for (int32_t k = 0; k < nAngles; ++k) {
    const double a = k / double(steps) * std::numbers::pi / 180;
    sines[size_t(k)] = static_cast<int64_t>(std::sin(a) * kOne);
    cosines[size_t(k)] = static_cast<int64_t>(std::cos(a) * kOne);
  }
  const int32_t first = centre - half, last = centre + half - 2;
  const double factor = height > 0 ? 100.0 / height : 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t byte = 0; byte * 8 < width; ++byte) {
      if (row[byte] == 0xFF) continue;
      for (int32_t bit = 0; bit < 8 && byte * 8 + bit < width; ++bit) {
        if (row[byte] & (0x80 >> bit)) continue;
        const int32_t x = byte * 8 + bit;
        for (int32_t j = first; j <= last; ++j) {
          const int64_t r = FixedRound(cosines[size_t(j)] * (x - cx)) + FixedRound(sines[size_t(j)] * (y - cy)) + rMax;
          ++line(j)[r + 1];
        }
      }
    }
    if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(y * factor));
  }
  uint32_t best = 0;
  int32_t bestIndex = 0;
  for (int32_t j = centre - half; j <= centre + half - 1; ++j) {
    const uint32_t* counts = line(j);
    for (int64_t r = 0; r < columns; ++r)
      if (counts[r] > best) {
        best = counts[r];
        bestIndex = j;
      }
  }
  return bestIndex / double(steps) - 90;
}

double _KVSkewDetection(TKVBitmap* bitmap, int32_t resampleWidth, int32_t angleRange, double precision,
                        bool edgeDetect, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || !HoughArgumentsValid(angleRange, precision)) return 0;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  const int64_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  std::unique_ptr<TKVBitmap> work;
  if (resampleWidth < 1 || resampleWidth == width) {
    if (format == kv24RGB) {
      work = std::make_unique<TKVBitmap>();
      TProgressRec silent;
      _KVEdgeDetect_ShenCastan(bitmap, work.get(), 0.99, 0.9, 7, 0, true, silent);
    } else if (format == kv1g && edgeDetect) {
      work = std::make_unique<TKVBitmap>();
      TProgressRec silent;
      _Conv1to24Ex(bitmap, work.get(), silent);
      EdgesInPlace(work.get());
    }
  } else {
    // A colour page without edges is not 1-bit: the transform would give 0.
    if (format == kv24RGB && !edgeDetect) return 0;
    const int64_t resampledHeight = std::max<int64_t>(int64_t(resampleWidth) * height / width, 1);
    const int64_t budget = std::max(kResampledPerPicture * width * height, kMostSmallResampledPixels);
    if (int64_t(resampleWidth) * resampledHeight > budget) return 0;
    const int32_t newHeight = static_cast<int32_t>(resampledHeight);
    if (format == kv24RGB) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv24RGB);
      _ResampleEx(bitmap, work.get(), rfFastLinear);
    } else if (format == kv1g && edgeDetect) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv24RGB);
      _Resample1bitEx(bitmap, work.get(), rfFastLinear);
    } else if (format == kv1g) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv1g);
      _KVBmpStretchEx(bitmap, work.get());
    }
    if (work && edgeDetect) EdgesInPlace(work.get());
  }
  TProgressRec progress;
  progress.OnProgress = onProgress;
  progress.Sender = sender;
  return _kvhough(work ? work.get() : bitmap, progress, angleRange, precision);
}

int64_t _KVCalcVertOrientationFitness(TKVBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty()) return 0;
  std::vector<int32_t> rows(size_t(bitmap->GetHeight()), 0), columns(size_t(bitmap->GetWidth()), 0);
  _CalcDensityHistogram(bitmap, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), nullptr, nullptr, rows, columns,
                        1000, 1000);
  double sum = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const double d = double(rows[i + 1]) - rows[i];
    sum += d * d;
  }
  return static_cast<int64_t>(sum);
}

bool KVSkewFineWithinBudget(int64_t pixels, int64_t picturePixels, double resolution, int32_t range) {
  // The offsets tried lie within half the range on either side of 0.
  const double angles = std::max(double(range), 0.0) / std::fabs(resolution) + 1;
  return angles * double(pixels) <= std::max(kTurnsPerPicture * double(picturePixels), kMostSmallTurnedPixels);
}

namespace {

// The canvas of a w x h page turned by degrees: it grows so that nothing is cut off.
double TurnedCanvas(double w, double h, double degrees) {
  const double c = std::fabs(std::cos(degrees * std::numbers::pi / 180));
  const double s = std::fabs(std::sin(degrees * std::numbers::pi / 180));
  return (w * c + h * s) * (w * s + h * c);
}

// The largest canvas of the page turned by any angle within half the range of startAngle: at the
// ends, or at 45 degrees (plus quarter turns) where it is largest of all.
double LargestTurnedCanvas(int64_t w, int64_t h, double startAngle, int32_t range) {
  const double half = std::max(double(range), 0.0) / 2, lo = startAngle - half, hi = startAngle + half;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return double(w) * double(h);
  const double sum = double(w) + double(h);
  if (std::floor((hi - 45) / 90) >= std::ceil((lo - 45) / 90)) return sum * sum / 2;
  return std::max(TurnedCanvas(double(w), double(h), lo), TurnedCanvas(double(w), double(h), hi));
}

}  // namespace

double _KVSkewDetectionFine(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                            bool noResample) {
  // Finer steps than kFinestStep, or more pixels turned than the budget, are taken as no search.
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(resolution) || std::fabs(resolution) < kFinestStep)
    return startAngle;
  const int64_t w = noResample ? bitmap->GetWidth() : std::max(bitmap->GetWidth() / 8, 256);
  const double reducedHeight = double(bitmap->GetHeight()) / bitmap->GetWidth() * double(w);
  const int64_t h = noResample ? bitmap->GetHeight() : std::max<int64_t>(KVSafeTrunc(reducedHeight), 1);
  const int64_t picture = int64_t(bitmap->GetWidth()) * bitmap->GetHeight();
  // Each angle turns the working page onto a canvas that grows with the angle.
  const double turned = std::max(LargestTurnedCanvas(w, h, startAngle, range), double(w) * double(h));
  if (!(turned <= double(INT64_MAX / 2)) || !KVSkewFineWithinBudget(int64_t(turned), picture, resolution, range))
    return startAngle;
  TKVBitmap working;
  if (noResample) {
    working.Assign(bitmap);
  } else {
    working.Allocate(int32_t(w), int32_t(h), kv24RGB);
    if (bitmap->GetPixelFormat() == kv1g)
      _Resample1bitEx(bitmap, &working, rfFastLinear);
    else
      _ResampleEx(bitmap, &working, rfFastLinear);
  }
  const double half = range / 2.0;
  int64_t best = 0;
  double bestOffset = 0;
  const auto tryOffset = [&](double offset) {
    TKVBitmap turned;
    turned.Assign(&working);
    _RotateEx(&turned, startAngle + offset, false, TRGB{0, 0, 0});
    const int64_t fitness = _KVCalcVertOrientationFitness(&turned);
    if (fitness > best) {
      best = fitness;
      bestOffset = offset;
    }
  };
  for (double offset = 0; std::fabs(offset) < half; offset -= resolution) tryOffset(offset);
  for (double offset = resolution; std::fabs(offset) < half; offset += resolution) tryOffset(offset);
  return startAngle + bestOffset;
}
