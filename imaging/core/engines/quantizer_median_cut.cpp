// Median cut over a 32 x 32 x 32 histogram of the image's colours.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/quantizer.h"
#include "platform/bitmap.h"

namespace {

constexpr int32_t kBins = 32;
constexpr int32_t kMaxBoxes = 256;
// Marks a channel that could not be split and must exceed any real score. Bins run from 0 to 31,
// so the variance of a channel is at most 15.5 squared, about 240, and the three together stay
// near 721.
constexpr double kFailedSplit = 17523.6;
enum { kRed, kGreen, kBlue };

// Takes bin numbers from 0 to 31, not colour components. Red 255, green 128, blue 16 fall into
// bins 31, 16 and 2, cell 31 * 1024 + 16 * 32 + 2 = 32258.
int32_t CellOf(int32_t r, int32_t g, int32_t b) { return r * 1024 + g * 32 + b; }
int32_t CellOf(const TRGB& c) { return CellOf(c.r >> 3, c.g >> 3, c.b >> 3); }

// A block of histogram cells. The score is its squared scatter around the mean, in bins, divided
// by the pixels of the whole image, so boxes that are both populous and spread out rank highest.
struct TBox {
  double score = 0;
  std::array<double, 3> mean{};
  int64_t count = 0;
  std::array<std::array<int64_t, kBins>, 3> hist{};  // marginal counts of red, green, blue
  std::array<int32_t, 3> lo{};                       // inclusive
  std::array<int32_t, 3> hi{};                       // exclusive
};

}  // namespace

// Just the first boxCount boxes are in use. The map turns a cell into a box index and is filled
// once splitting has ended; one byte per cell is enough for 256 boxes.
struct TMedianCutState {
  std::vector<int64_t> histogram = std::vector<int64_t>(kBins * kBins * kBins, 0);
  std::vector<TBox> boxes = std::vector<TBox>(kMaxBoxes);
  std::vector<uint8_t> map = std::vector<uint8_t>(kBins * kBins * kBins, 0);
  int64_t pixels = 0;
  int32_t colours = 0;
  int32_t boxCount = 0;
};

namespace {

using TRows = std::function<const TRGB*(int32_t y)>;

void ComputeStatistics(TBox& box, int64_t totalPixels) {
  // Leaving early avoids a division by zero, also for an image without pixels, and the zero score
  // keeps the box from being split.
  if (box.count == 0) {
    box.score = 0;
    return;
  }
  const double c = double(box.count);
  double spread = 0;
  for (int32_t ch = 0; ch < 3; ++ch) {
    double s1 = 0, s2 = 0;
    for (int32_t k = box.lo[ch]; k < box.hi[ch]; ++k) {
      s1 += double(k) * double(box.hist[ch][k]);
      s2 += double(k) * k * double(box.hist[ch][k]);
    }
    box.mean[ch] = s1 / c;
    // Sum of squares minus mean squared times count gives the squared scatter without a second
    // pass. One pixel in bin 2 and one in bin 4: mean 3, 20 - 9 * 2 = 2.
    spread += s2 - box.mean[ch] * box.mean[ch] * c;
  }
  box.score = spread / double(totalPixels);
}

// Bounds shrink to the occupied bins (an empty channel: 32 .. 1).
void ShrinkBounds(TBox& box) {
  for (int32_t ch = 0; ch < 3; ++ch) {
    int32_t lo = kBins, hi = 1;
    for (int32_t k = box.lo[ch]; k < box.hi[ch]; ++k)
      if (box.hist[ch][k] > 0) {
        lo = std::min(lo, k);
        hi = k + 1;
      }
    box.lo[ch] = lo;
    box.hi[ch] = hi;
  }
}

// Counts only the lower half from the histogram and gets the upper by subtraction, which holds
// because the halves share no cell and together make up the whole. The bounds of lower must
// already be cut.
void RebuildMarginals(const TMedianCutState& s, const TBox& whole, TBox& lower, TBox& upper) {
  for (auto& h : lower.hist) h.fill(0);
  for (int32_t r = lower.lo[kRed]; r < lower.hi[kRed]; ++r)
    for (int32_t g = lower.lo[kGreen]; g < lower.hi[kGreen]; ++g)
      for (int32_t b = lower.lo[kBlue]; b < lower.hi[kBlue]; ++b) {
        const int64_t n = s.histogram[size_t(CellOf(r, g, b))];
        lower.hist[kRed][r] += n;
        lower.hist[kGreen][g] += n;
        lower.hist[kBlue][b] += n;
      }
  for (int32_t ch = 0; ch < 3; ++ch)
    for (int32_t k = 0; k < kBins; ++k) upper.hist[ch][k] = whole.hist[ch][k] - lower.hist[ch][k];
}

// Splits box along one channel where the lower half's weighted distance from the mean peaks.
bool TrySplit(const TMedianCutState& s, const TBox& box, int32_t ch, TBox& lower, TBox& upper) {
  const int32_t lo = box.lo[ch], hi = box.hi[ch];
  if (hi - lo <= 1) return false;
  const int64_t c = box.count;
  const double mu = box.mean[ch];
  const auto& h = box.hist[ch];
  // Candidate cuts run from midway between the lower bound and the mean to midway between the mean
  // and the upper bound. With lo = 0, hi = 32 and a mean of 10 these are bins 5 to 21.
  const int32_t start = static_cast<int32_t>(std::nearbyint((lo + mu) * 0.5));
  const int32_t stop = std::min(static_cast<int32_t>(std::nearbyint((hi + mu) * 0.5)), kBins - 1);
  int64_t sum = 0;
  for (int32_t k = lo; k < start; ++k) sum += h[size_t(k)];
  double partial = 0, best = -1;
  int32_t cut = -1;
  int64_t lowerCount = 0;
  for (int32_t e = start; e <= stop; ++e) {
    sum += h[size_t(e)];
    // With all pixels below the cut the upper half would be empty, and c - sum would be a zero
    // divisor.
    if (sum == c) break;
    partial += double(h[size_t(e)]) * e / double(c);
    const double score = double(sum) / double(c - sum) * (mu - partial) * (mu - partial);
    if (score > best) {
      best = score;
      cut = e;
      lowerCount = sum;
    }
  }
  // Both halves must hold pixels, otherwise the split would add an empty box.
  if (cut < 0 || lowerCount <= 0 || lowerCount >= c) return false;
  lower = box;
  upper = box;
  // The cut bin belongs to the lower half; as hi is exclusive and lo inclusive, the same number
  // serves for both.
  lower.hi[ch] = cut + 1;
  upper.lo[ch] = cut + 1;
  lower.count = lowerCount;
  upper.count = c - lowerCount;
  // The order matters: the marginals need the new bounds, shrinking reads the new marginals, and
  // the statistics use the shrunken bounds and the new counts.
  RebuildMarginals(s, box, lower, upper);
  ShrinkBounds(lower);
  ShrinkBounds(upper);
  ComputeStatistics(lower, s.pixels);
  ComputeStatistics(upper, s.pixels);
  return true;
}

// Returns false when no box can be split any more.
bool SplitOnce(TMedianCutState& s) {
  int32_t chosen = -1;
  // Starting at 0 with a strict comparison leaves out boxes whose score is 0: those with a single
  // occupied cell and those given up below.
  double highest = 0;
  for (int32_t i = 0; i < s.boxCount; ++i)
    if (s.boxes[size_t(i)].score > highest) {
      highest = s.boxes[size_t(i)].score;
      chosen = i;
    }
  if (chosen < 0) return false;
  TBox& box = s.boxes[size_t(chosen)];
  std::array<TBox, 3> lower, upper;
  std::array<double, 3> score;
  for (int32_t ch = 0; ch < 3; ++ch)
    score[ch] = TrySplit(s, box, ch, lower[ch], upper[ch]) ? lower[ch].score + upper[ch].score : kFailedSplit;
  // A lower sum means less scatter remains after the split. On equal scores red is preferred to
  // green and green to blue.
  auto lowest = [&](int32_t ch) {
    return score[ch] < kFailedSplit && score[ch] <= score[(ch + 1) % 3] && score[ch] <= score[(ch + 2) % 3];
  };
  int32_t axis = -1;
  if (lowest(kRed))
    axis = kRed;
  else if (lowest(kGreen))
    axis = kGreen;
  else if (score[kBlue] < kFailedSplit)
    axis = kBlue;
  if (axis < 0) {
    // The box is given up rather than the whole process: true lets the caller go on with another
    // box. The loop still ends, since each successful call either adds a box or retires one.
    box.score = 0;
    return true;
  }
  // box refers to the chosen slot, so the lower half replaces the original there and the upper
  // half takes the next free slot.
  s.boxes[size_t(s.boxCount)] = upper[axis];
  box = lower[axis];
  ++s.boxCount;
  return true;
}

TMedianCutState* Build(const TRows& rows, int32_t width, int32_t height, std::span<TRGB> palette, int32_t colours) {
  auto* s = new TMedianCutState;
  // The caller's count is limited by both the palette and the box array, so neither can be written
  // past its end.
  s->colours = std::clamp<int32_t>(colours, 0, static_cast<int32_t>(std::min<size_t>(palette.size(), kMaxBoxes)));
  s->pixels = int64_t(width) * height;
  TBox& first = s->boxes[0];
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = rows(y);
    for (int32_t x = 0; x < width; ++x) {
      const TRGB& c = row[x];
      ++s->histogram[size_t(CellOf(c))];
      ++first.hist[kRed][c.r >> 3];
      ++first.hist[kGreen][c.g >> 3];
      ++first.hist[kBlue][c.b >> 3];
    }
  }
  first.lo = {0, 0, 0};
  first.hi = {kBins, kBins, kBins};
  // An image without pixels leaves a count of 0: the first box is never split, and if a colour was
  // asked for, the palette gets one black entry.
  first.count = s->pixels;
  ComputeStatistics(first, s->pixels);
  s->boxCount = s->colours > 0 ? 1 : 0;
  while (s->boxCount < s->colours && SplitOnce(*s)) {
  }

  for (int32_t i = 0; i < s->boxCount; ++i) {
    const TBox& box = s->boxes[size_t(i)];
    // The mean is rounded to a whole bin and scaled back to 8 bits: 15.6 becomes 16 and then 128,
    // while bin 31 gives 248, the highest level possible.
    auto level = [&](int32_t ch) { return static_cast<uint8_t>(std::nearbyint(box.mean[ch]) * 8); };
    palette[size_t(i)] = TRGB{level(kBlue), level(kGreen), level(kRed)};
    // Boxes never overlap, so each cell is assigned at most once. Cells outside all the shrunken
    // boxes, which held no pixels, keep index 0.
    for (int32_t r = box.lo[kRed]; r < box.hi[kRed]; ++r)
      for (int32_t g = box.lo[kGreen]; g < box.hi[kGreen]; ++g)
        for (int32_t b = box.lo[kBlue]; b < box.hi[kBlue]; ++b) s->map[size_t(CellOf(r, g, b))] = uint8_t(i);
  }
  return s;
}

}  // namespace

TMedianCutState* CreateMedianCutQuantizer(TKVBitmap* bitmap, std::span<TRGB> palette, int32_t colours) {
  // An unusable bitmap is given a size of 0 x 0, so the row callback is never called and a null
  // pointer is not dereferenced.
  const bool usable = bitmap && bitmap->GetPixelFormat() == kv24RGB;
  const int32_t width = usable ? bitmap->GetWidth() : 0, height = usable ? bitmap->GetHeight() : 0;
  return Build([&](int32_t y) { return reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y)); }, width, height,
               palette, colours);
}

TMedianCutState* CreateMedianCutQuantizer(TBitmap* bitmap, std::span<TRGB> palette, int32_t colours) {
  const bool usable = bitmap && !bitmap->Empty() && bitmap->GetPixelFormat() == pf24bit;
  const int32_t width = usable ? bitmap->GetWidth() : 0, height = usable ? bitmap->GetHeight() : 0;
  return Build([&](int32_t y) { return reinterpret_cast<const TRGB*>(bitmap->ScanLine(y)); }, width, height,
               palette, colours);
}

int32_t MedianCutFindIndex(const TMedianCutState* state, const TRGB& colour) {
  return state ? state->map[size_t(CellOf(colour))] : 0;
}

int32_t MedianCutBoxCount(const TMedianCutState* state) { return state ? state->boxCount : 0; }

// Takes the pointer by reference and clears it, so a second call through the same variable just
// deletes null.
void FreeMedianCutQuantizer(TMedianCutState*& state) {
  delete state;
  state = nullptr;
}
