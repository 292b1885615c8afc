// Sliding-histogram median filter with its sharpening and edge-extraction modes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/tone_math.h"

namespace {

// A rank position in the window's luminance histogram and the number of pixels below its bin.
struct TRank {
  int64_t rank = 0;
  int32_t bin = 0;
  int64_t below = 0;

  // The first bin whose cumulative count exceeds the rank; 255 when none does.
  void Find(const int64_t* hist) {
    below = 0;
    for (bin = 0; bin < 255; ++bin) {
      if (below + hist[bin] > rank) return;
      below += hist[bin];
    }
  }
  // After the window moved: up while the bin ends below the rank, down while the rank is at or
  // below the bin's start; the walks stop at 0 and 255.
  void Move(const int64_t* hist) {
    if (below >= rank) {
      while (below >= rank && bin > 0) below -= hist[--bin];
    } else {
      while (below + hist[bin] < rank && bin < 255) below += hist[bin++];
    }
  }
  void Count(int32_t lum, int64_t delta) {
    if (lum < bin) below += delta;
  }
};

struct TMedianSetup {
  int32_t hw, hh;
  int64_t n;
  TRank q1, med, q3;
  double offsetValue, a = 0, b = 0;
  int64_t thresholdValue;
};

TMedianSetup Setup(int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain, int32_t sharpenAmount,
                   int32_t threshold, TKVMedFilType mode) {
  TMedianSetup s{};
  s.hw = windowWidth / 2;
  s.hh = windowHeight / 2;
  s.n = int64_t(windowWidth) * windowHeight;
  const int64_t quarter = s.n / 4;
  s.q1.rank = quarter;
  s.med.rank = s.n / 2;
  s.q3.rank = 3 * quarter;
  s.offsetValue = (double(offset) - 50) * 5.1;
  s.thresholdValue = KVSafeTrunc(threshold * 2.56);
  if (mode == mfMedianFilter) {
    const double f = (double(threshold) - 50) * 0.02;
    s.q1.rank = quarter - KVSafeTrunc(f * double(quarter));
    s.q3.rank = 3 * quarter + KVSafeTrunc(f * double(s.q1.rank));
  } else if (mode == mfSharpen) {
    const double k = 6.36 - (sharpenAmount * 0.04 + 1);
    s.a = k * double(s.n - 1) + 1;
    s.b = 1 / (s.a - double(s.n));
  } else {
    s.a = double(s.n);
    s.b = edgeGain * 0.5 / double(s.n - 1);
  }
  return s;
}

// The source pixels and their luminance, in memory.
struct TSource {
  int32_t width, height;
  std::vector<TRGB> pixels;
  std::vector<uint8_t> lum;
  const TRGB* Row(int32_t y) const { return &pixels[size_t(y) * size_t(width)]; }
  const uint8_t* LumRow(int32_t y) const { return &lum[size_t(y) * size_t(width)]; }
};

TSource ReadSource(TKVBitmap* bitmap) {
  TSource s{bitmap->GetWidth(), bitmap->GetHeight(), {}, {}};
  s.pixels.resize(size_t(s.width) * size_t(s.height));
  s.lum.resize(s.pixels.size());
  for (int32_t y = 0; y < s.height; ++y) {
    std::memcpy(&s.pixels[size_t(y) * size_t(s.width)], bitmap->GetScanLine(y), size_t(s.width) * 3);
    for (int32_t x = 0; x < s.width; ++x) {
      const TRGB& p = s.Row(y)[x];
      s.lum[size_t(y) * size_t(s.width) + size_t(x)] = uint8_t((54 * p.r + 182 * p.g + 20 * p.b) >> 8);
    }
  }
  return s;
}

// The window's mean colour without its centre (each sum divided by n - 1), then the first window
// pixel, centre excluded, nearest to it; white when no pixel is examined.
TRGB Representative(const TSource& src, int32_t x, int32_t y, const TMedianSetup& s, const int64_t (&sums)[3]) {
  const TRGB& centre = src.Row(y)[x];
  const int64_t denominator = s.n - 1;
  const int32_t mean[3] = {KVClampByte((sums[0] - centre.b) / denominator),
                           KVClampByte((sums[1] - centre.g) / denominator),
                           KVClampByte((sums[2] - centre.r) / denominator)};
  TRGB best{255, 255, 255};
  int32_t bestDistance = INT32_MAX;
  for (int32_t wy = y - s.hh; wy <= y + s.hh; ++wy) {
    const TRGB* row = src.Row(wy);
    for (int32_t wx = x - s.hw; wx <= x + s.hw; ++wx) {
      if (wx == x && wy == y) continue;
      const TRGB& p = row[wx];
      const int32_t d = std::abs(p.b - mean[0]) + std::abs(p.g - mean[1]) + std::abs(p.r - mean[2]);
      if (d < bestDistance) {
        bestDistance = d;
        best = p;
        if (d == 0) return best;
      }
    }
  }
  return best;
}

void ReportRow(const TKVProgressEvent& onProgress, void* sender, int32_t y, int32_t height) {
  if (onProgress) onProgress(sender, static_cast<int32_t>(double(y) / height * 100) + 1);
}

}  // namespace

void _KVMedianFilter(TKVBitmap* bitmap, int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain,
                     int32_t sharpenAmount, int32_t threshold, TKVMedFilType mode, const TKVProgressEvent& onProgress,
                     void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB) return;
  if (windowWidth < 1 || windowHeight < 1 || int64_t(windowWidth) * windowHeight <= 1) return;
  TMedianSetup s = Setup(windowWidth, windowHeight, offset, edgeGain, sharpenAmount, threshold, mode);
  const TSource src = ReadSource(bitmap);
  const int32_t width = src.width, height = src.height;
  TKVBitmap result(width, height, kv24RGB);
  const TRGB white{255, 255, 255};
  const bool rowsInside = int64_t(s.hh) * 2 < height, columnsInside = int64_t(s.hw) * 2 < width;
  TRank* ranks[3] = {&s.q1, &s.med, &s.q3};
  int64_t hist[256];
  for (int32_t y = 0; y < height; ++y) {
    TRGB* out = reinterpret_cast<TRGB*>(result.GetScanLine(y));
    const TRGB* in = src.Row(y);
    const bool borderRow = !rowsInside || !columnsInside || y < s.hh || y >= height - s.hh;
    if (borderRow) {
      if (mode == mfEdgeExtract)
        std::fill_n(out, width, white);
      else
        std::copy_n(in, width, out);
      ReportRow(onProgress, sender, y, height);
      continue;
    }
    for (int32_t x = 0; x < s.hw; ++x) {
      out[x] = mode == mfEdgeExtract ? white : in[x];
      out[width - 1 - x] = mode == mfEdgeExtract ? white : in[width - 1 - x];
    }
    // The window at column hw; moving right drops its left column and adds one on the right.
    std::fill_n(hist, 256, 0);
    int64_t sums[3] = {};
    auto addColumn = [&](int32_t cx, int64_t delta) {
      for (int32_t wy = y - s.hh; wy <= y + s.hh; ++wy) {
        const uint8_t lum = src.LumRow(wy)[cx];
        hist[lum] += delta;
        for (TRank* r : ranks) r->Count(lum, delta);
        const TRGB& p = src.Row(wy)[cx];
        sums[0] += delta * p.b;
        sums[1] += delta * p.g;
        sums[2] += delta * p.r;
      }
    };
    for (int32_t cx = 0; cx <= 2 * s.hw; ++cx) addColumn(cx, 1);
    for (TRank* r : ranks) r->Find(hist);
    for (int32_t x = s.hw; x < width - s.hw; ++x) {
      if (x > s.hw) {
        addColumn(x - s.hw - 1, -1);
        addColumn(x + s.hw, 1);
        for (TRank* r : ranks) r->Move(hist);
      }
      const TRGB& p = in[x];
      if (mode == mfMedianFilter) {
        const int32_t band = s.q3.bin - s.q1.bin, m = s.med.bin;
        if (s.thresholdValue != 0 && std::abs(p.r - m) < band && std::abs(p.g - m) < band && std::abs(p.b - m) < band)
          out[x] = p;
        else
          out[x] = Representative(src, x, y, s, sums);
      } else if (mode == mfSharpen) {
        const TRGB c = Representative(src, x, y, s, sums);
        auto sharpen = [&](uint8_t v, uint8_t cv) {
          return KVClampByte(KVSafeTrunc((v * s.a - cv * double(s.n)) * s.b + s.offsetValue));
        };
        out[x] = TRGB{sharpen(p.b, c.b), sharpen(p.g, c.g), sharpen(p.r, c.r)};
      } else {
        const int64_t v = KVClampByte(KVSafeTrunc((p.g * s.a - s.med.bin * double(s.n)) * s.b + s.offsetValue));
        out[x] = 255 - v >= s.thresholdValue ? white : TRGB{0, 0, 0};
      }
    }
    if (y % 10 == 0) ReportRow(onProgress, sender, y, height);
  }
  bitmap->AssignImage(&result);
}
