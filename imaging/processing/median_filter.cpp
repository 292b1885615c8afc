// Sliding-histogram median filter with its sharpening and edge-extraction modes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/avx2_clones.h"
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

// The source as planes of blue, green, red and luminance bytes, in memory.
struct TSource {
  int32_t width, height;
  std::vector<uint8_t> planes[4];
  const uint8_t* Plane(int32_t plane, int32_t y) const { return &planes[plane][size_t(y) * size_t(width)]; }
  TRGB At(int32_t x, int32_t y) const { return TRGB{Plane(0, y)[x], Plane(1, y)[x], Plane(2, y)[x]}; }
};

TSource ReadSource(TKVBitmap* bitmap) {
  TSource s{bitmap->GetWidth(), bitmap->GetHeight(), {}};
  for (auto& plane : s.planes) plane.resize(size_t(s.width) * size_t(s.height));
  for (int32_t y = 0; y < s.height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    const size_t at = size_t(y) * size_t(s.width);
    for (int32_t x = 0; x < s.width; ++x) {
      const TRGB& p = row[x];
      s.planes[0][at + size_t(x)] = p.b;
      s.planes[1][at + size_t(x)] = p.g;
      s.planes[2][at + size_t(x)] = p.r;
      s.planes[3][at + size_t(x)] = uint8_t((54 * p.r + 182 * p.g + 20 * p.b) >> 8);
    }
  }
  return s;
}

// trunc(x / d) held to 255, for 0 <= x and 1 <= d below 2^45: a multiplication by the inverse,
// then one step to the exact quotient.
struct TDivider {
  int64_t d;
  double inverse;
  explicit TDivider(int64_t divisor) : d(divisor), inverse(1.0 / double(divisor)) {}
  int16_t Quotient(int64_t x) const {
    if (x >= 256 * d) return 255;
    int64_t q = int64_t(double(x) * inverse);
    if (q * d > x)
      --q;
    else if ((q + 1) * d <= x)
      ++q;
    return int16_t(q);
  }
};

// Per lane, the window pixel nearest to the lane's mean so far (distance and colour); a pixel
// replaces it only when strictly nearer, so the first nearest in window order stays.
template <int32_t lanes>
struct TNearest {
  int16_t distance[lanes];
  uint8_t b[lanes], g[lanes], r[lanes];
};

// One window position for lanes pixels in a row: b, g, r are the pixels at that position
// relative to each lane's own pixel. Built for AVX2 as well.
template <int32_t lanes>
[[gnu::noinline, KV_AVX2_CLONES]]
void TakeNearer(const uint8_t* __restrict b, const uint8_t* __restrict g, const uint8_t* __restrict r,
                const int16_t* __restrict meanB, const int16_t* __restrict meanG, const int16_t* __restrict meanR,
                int16_t* __restrict distance, uint8_t* __restrict nearB, uint8_t* __restrict nearG,
                uint8_t* __restrict nearR) {
  for (int32_t j = 0; j < lanes; ++j) {
    const int16_t d = int16_t(std::abs(b[j] - meanB[j]) + std::abs(g[j] - meanG[j]) + std::abs(r[j] - meanR[j]));
    const int16_t before = distance[j];
    const uint8_t beforeB = nearB[j], beforeG = nearG[j], beforeR = nearR[j];
    const bool nearer = d < before;
    distance[j] = nearer ? d : before;
    nearB[j] = nearer ? b[j] : beforeB;
    nearG[j] = nearer ? g[j] : beforeG;
    nearR[j] = nearer ? r[j] : beforeR;
  }
}

// The representative colours of row y for the pixels x0 .. x0 + lanes - 1: each the first window
// pixel, centre excluded, nearest to the window's mean colour without its centre (white when none
// is examined). means holds the row's means per plane, indexed by x.
template <int32_t lanes>
void NearestBlock(const TSource& src, const TMedianSetup& s, int32_t y, int32_t x0,
                  const std::vector<int16_t> (&means)[3], TRGB* out) {
  TNearest<lanes> n;
  std::fill_n(n.distance, lanes, INT16_MAX);
  std::fill_n(n.b, lanes, 255);
  std::fill_n(n.g, lanes, 255);
  std::fill_n(n.r, lanes, 255);
  for (int32_t wy = y - s.hh; wy <= y + s.hh; ++wy)
    for (int32_t wx = -s.hw; wx <= s.hw; ++wx) {
      if (wy == y && wx == 0) continue;
      const int32_t at = x0 + wx;
      TakeNearer<lanes>(src.Plane(0, wy) + at, src.Plane(1, wy) + at, src.Plane(2, wy) + at, &means[0][size_t(x0)],
                        &means[1][size_t(x0)], &means[2][size_t(x0)], n.distance, n.b, n.g, n.r);
    }
  for (int32_t j = 0; j < lanes; ++j) out[x0 + j] = TRGB{n.b[j], n.g[j], n.r[j]};
}

// Blocks of lanes pixels over x = first .. last - 1 (at least lanes of them), the last block
// overlapping the one before: a pixel's colour does not depend on its block.
template <int32_t lanes>
void NearestBlocks(const TSource& src, const TMedianSetup& s, int32_t y, int32_t first, int32_t last,
                   const std::vector<int16_t> (&means)[3], TRGB* out) {
  for (int32_t x0 = first;; x0 += lanes) {
    const int32_t at = std::min(x0, last - lanes);
    NearestBlock<lanes>(src, s, y, at, means, out);
    if (at + lanes >= last) return;
  }
}

// Column sums of the three colour planes over the window's rows, moved down one row at a time.
class TColumnSums {
public:
  TColumnSums(const TSource& src, int32_t hh) : src_(src), hh_(hh) {
    for (auto& sums : sums_) sums.assign(size_t(src.width), 0);
  }
  // The sums for the window rows around y; y follows the previous call's y + 1 (or is the first).
  void MoveTo(int32_t y) {
    if (y_ < 0) {
      for (int32_t wy = y - hh_; wy <= y + hh_; ++wy) Add(wy, 1);
    } else {
      Add(y_ - hh_, -1);
      Add(y + hh_, 1);
    }
    y_ = y;
  }
  const std::vector<int64_t>& Sums(int32_t plane) const { return sums_[plane]; }

private:
  void Add(int32_t row, int64_t sign) {
    for (int32_t plane = 0; plane < 3; ++plane) {
      const uint8_t* values = src_.Plane(plane, row);
      int64_t* sums = sums_[plane].data();
      for (int32_t x = 0; x < src_.width; ++x) sums[x] += sign * values[x];
    }
  }
  const TSource& src_;
  int32_t hh_, y_ = -1;
  std::vector<int64_t> sums_[3];
};

// The representative colour of every inner pixel x = hw .. width - hw - 1 of row y.
void RepresentativeRow(const TSource& src, const TMedianSetup& s, int32_t y, const TColumnSums& columns,
                       const TDivider& divider, std::vector<int16_t> (&means)[3], TRGB* out) {
  const int32_t first = s.hw, last = src.width - s.hw;
  for (int32_t plane = 0; plane < 3; ++plane) {
    const int64_t* sums = columns.Sums(plane).data();
    const uint8_t* centre = src.Plane(plane, y);
    int64_t window = 0;
    for (int32_t cx = 0; cx <= 2 * s.hw; ++cx) window += sums[cx];
    for (int32_t x = first; x < last; ++x) {
      if (x > first) window += sums[x + s.hw] - sums[x - s.hw - 1];
      means[plane][size_t(x)] = divider.Quotient(window - centre[x]);
    }
  }
  if (last - first >= 64)
    NearestBlocks<64>(src, s, y, first, last, means, out);
  else if (last - first >= 8)
    NearestBlocks<8>(src, s, y, first, last, means, out);
  else
    NearestBlocks<1>(src, s, y, first, last, means, out);
}

// The bins of the count ranks for every window position x = hw .. width - hw - 1 of row y, into
// bins[k x width + x]. The window's luminance histogram moves right a column at a time; each value
// that leaves or enters changes the below-counts of the ranks whose bin lies above it, kept in
// locals for the whole row.
template <int32_t count>
void RankRow(const TSource& src, const TMedianSetup& s, int32_t y, const TRank* const (&ranks)[count], int32_t* bins) {
  const int32_t width = src.width, rows = 2 * s.hh + 1;
  std::vector<const uint8_t*> lines(static_cast<size_t>(rows));
  for (int32_t k = 0; k < rows; ++k) lines[size_t(k)] = src.Plane(3, y - s.hh + k);
  int64_t hist[256] = {};
  for (int32_t k = 0; k < rows; ++k)
    for (int32_t cx = 0; cx <= 2 * s.hw; ++cx) ++hist[lines[size_t(k)][cx]];
  TRank r[count];
  for (int32_t i = 0; i < count; ++i) {
    r[i].rank = ranks[i]->rank;
    r[i].Find(hist);
    bins[size_t(i) * size_t(width) + size_t(s.hw)] = r[i].bin;
  }
  for (int32_t x = s.hw + 1; x < width - s.hw; ++x) {
    const int32_t out = x - s.hw - 1, in = x + s.hw;
    for (int32_t k = 0; k < rows; ++k) {
      const uint8_t leaving = lines[size_t(k)][out], entering = lines[size_t(k)][in];
      if (leaving == entering) continue;
      --hist[leaving];
      ++hist[entering];
      for (int32_t i = 0; i < count; ++i) r[i].below += int64_t(entering < r[i].bin) - int64_t(leaving < r[i].bin);
    }
    for (int32_t i = 0; i < count; ++i) {
      r[i].Move(hist);
      bins[size_t(i) * size_t(width) + size_t(x)] = r[i].bin;
    }
  }
}

void ReportRow(const TKVProgressEvent& onProgress, void* sender, int32_t y, int32_t height) {
  if (onProgress) onProgress(sender, static_cast<int32_t>(double(y) / height * 100) + 1);
}

// The filter's budget: 2^32 window looks (about 2 seconds), or those of a 17 x 17 window for every
// pixel of a larger picture.
constexpr double kMostSmallWindowLooks = double(int64_t(1) << 32);
constexpr double kLooksPerPixel = 17 * 17 + 2 * 17;

}  // namespace

bool KVMedianFilterWithinBudget(int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight,
                                TKVMedFilType mode) {
  const int64_t hw = std::max(windowWidth, 0) / 2, hh = std::max(windowHeight, 0) / 2;
  const double rows = double(std::max<int64_t>(height - 2 * hh, 0));
  const double inner = double(std::max<int64_t>(width - 2 * hw, 0)) * rows;
  if (inner == 0) return true;  // every row is a border row
  const double window = double(2 * hw + 1) * double(2 * hh + 1);
  // The ranks build a window's histogram on every row and move it a column at a time; the
  // representative colours (all modes but edge extraction) look at every window pixel.
  const double ranks = rows * window + inner * 2 * double(2 * hh + 1);
  const double colours = mode == mfEdgeExtract ? 0 : inner * window;
  return ranks + colours <= std::max(kMostSmallWindowLooks, kLooksPerPixel * double(width) * double(height));
}

void _KVMedianFilter(TKVBitmap* bitmap, int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain,
                     int32_t sharpenAmount, int32_t threshold, TKVMedFilType mode, const TKVProgressEvent& onProgress,
                     void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB) return;
  if (windowWidth < 1 || windowHeight < 1 || int64_t(windowWidth) * windowHeight <= 1) return;
  if (!KVMedianFilterWithinBudget(bitmap->GetWidth(), bitmap->GetHeight(), windowWidth, windowHeight, mode)) return;
  TMedianSetup s = Setup(windowWidth, windowHeight, offset, edgeGain, sharpenAmount, threshold, mode);
  const TSource src = ReadSource(bitmap);
  const int32_t width = src.width, height = src.height;
  TKVBitmap result(width, height, kv24RGB);
  const TRGB white{255, 255, 255};
  const bool rowsInside = int64_t(s.hh) * 2 < height, columnsInside = int64_t(s.hw) * 2 < width;
  // Edge extraction needs only the median; the median filter with threshold 0 only the colours.
  const bool needsRanks = mode == mfEdgeExtract || (mode == mfMedianFilter && s.thresholdValue != 0);
  const bool needsColours = mode != mfEdgeExtract;
  // The median filter needs the quartiles and the median, edge extraction the median alone.
  const TRank* const quartiles[3] = {&s.q1, &s.med, &s.q3};
  const TRank* const median[1] = {&s.med};
  std::vector<int32_t> bins(size_t(mode == mfEdgeExtract ? 1 : 3) * size_t(width));
  const int32_t* q1Bins = bins.data();
  const int32_t* medBins = mode == mfEdgeExtract ? bins.data() : bins.data() + width;
  const int32_t* q3Bins = mode == mfEdgeExtract ? bins.data() : bins.data() + 2 * size_t(width);
  TColumnSums columns(src, s.hh);
  const TDivider divider(s.n - 1);
  std::vector<int16_t> means[3];
  for (auto& plane : means) plane.resize(size_t(width));
  std::vector<TRGB> colours(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    TRGB* out = reinterpret_cast<TRGB*>(result.GetScanLine(y));
    const bool borderRow = !rowsInside || !columnsInside || y < s.hh || y >= height - s.hh;
    if (borderRow) {
      for (int32_t x = 0; x < width; ++x) out[x] = mode == mfEdgeExtract ? white : src.At(x, y);
      ReportRow(onProgress, sender, y, height);
      continue;
    }
    for (int32_t x = 0; x < s.hw; ++x) {
      out[x] = mode == mfEdgeExtract ? white : src.At(x, y);
      out[width - 1 - x] = mode == mfEdgeExtract ? white : src.At(width - 1 - x, y);
    }
    if (needsColours) {
      columns.MoveTo(y);
      RepresentativeRow(src, s, y, columns, divider, means, colours.data());
    }
    if (needsRanks) {
      if (mode == mfEdgeExtract)
        RankRow<1>(src, s, y, median, bins.data());
      else
        RankRow<3>(src, s, y, quartiles, bins.data());
    }
    for (int32_t x = s.hw; x < width - s.hw; ++x) {
      const TRGB p = src.At(x, y);
      if (mode == mfMedianFilter) {
        const int32_t band = q3Bins[x] - q1Bins[x], m = medBins[x];
        if (s.thresholdValue != 0 && std::abs(p.r - m) < band && std::abs(p.g - m) < band && std::abs(p.b - m) < band)
          out[x] = p;
        else
          out[x] = colours[size_t(x)];
      } else if (mode == mfSharpen) {
        const TRGB c = colours[size_t(x)];
        auto sharpen = [&](uint8_t v, uint8_t cv) {
          return KVClampByte(KVSafeTrunc((v * s.a - cv * double(s.n)) * s.b + s.offsetValue));
        };
        out[x] = TRGB{sharpen(p.b, c.b), sharpen(p.g, c.g), sharpen(p.r, c.r)};
      } else {
        const int64_t v = KVClampByte(KVSafeTrunc((p.g * s.a - medBins[x] * double(s.n)) * s.b + s.offsetValue));
        out[x] = 255 - v >= s.thresholdValue ? white : TRGB{0, 0, 0};
      }
    }
    if (y % 10 == 0) ReportRow(onProgress, sender, y, height);
  }
  bitmap->AssignImage(&result);
}
