/*
 * Changes the levels of a bitmap in place, by local equalisation, by linear stretches or by
 * cumulative curves, and compares or matches the colours of two bitmaps. The entry points are
 * independent and keep no state between calls. Those that depend on image statistics gather them
 * in a first pass and write in a later one, so the figures describe unchanged pixels. The results
 * are mostly lookup tables or gains per channel, which makes the writing pass cheap but lets the
 * balance between the channels shift.
 */
#include "imaging/processing/equalization.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/channel_tables.h"
#include "imaging/processing/color_spaces.h"
#include "imaging/processing/histogram.h"
#include "imaging/processing/pixel_loops.h"

// ---- automatic equalisation ----

namespace {

// For each grey value, the first and last output level that its pixels may take.
struct TLevelRanges {
  uint8_t low[256], high[256];
};

// Each output level is due an equal share of the pixels, and a grey value spans as many levels as
// its count fills. With 2560 pixels the share is 10: 25 pixels of grey 0 advance the level twice,
// so low[0] is 0, high[0] is 2 and grey 1 starts at 2.
TLevelRanges LevelRanges(TKVBitmap* bitmap) {
  THistogram histogram;
  _GetHistogram(bitmap, &histogram, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), nullptr);
  const double share = double(bitmap->GetWidth()) * bitmap->GetHeight() / 256;
  TLevelRanges ranges;
  int64_t level = 0;
  double accumulator = 0;
  for (int v = 0; v < 256; ++v) {
    ranges.low[v] = KVClampByte(level);
    accumulator += histogram[v].grey;
    // The strict comparison keeps an exactly filled share on its own level; the next pixels
    // advance it.
    while (accumulator > share) {
      accumulator -= share;
      ++level;
    }
    ranges.high[v] = KVClampByte(level);
  }
  return ranges;
}

// Three source rows around y, the edges repeated; copies, so that any storage works.
class TRowWindow {
public:
  explicit TRowWindow(TKVBitmap* bitmap) : bitmap_(bitmap), width_(bitmap->GetWidth()) {}
  // A returned pointer holds until its slot is reused. Asking for y - 1, y and y + 1 with y rising
  // by one replaces only the row that has dropped out, so the three pointers stay valid together.
  const TRGB* Row(int32_t y) {
    y = std::clamp(y, 0, bitmap_->GetHeight() - 1);
    for (auto& slot : slots_)
      if (slot.y == y) return slot.pixels.data();
    // Slots are reused in turn, which makes the victim the row loaded longest ago.
    Slot& slot = slots_[next_++ % 3];
    slot.y = y;
    slot.pixels.resize(size_t(width_));
    std::memcpy(slot.pixels.data(), bitmap_->GetScanLine(y), size_t(width_) * 3);
    return slot.pixels.data();
  }

private:
  struct Slot {
    // -1 marks an empty slot; it cannot match, because the requested row is clamped to 0 or more.
    int32_t y = -1;
    std::vector<TRGB> pixels;
  };
  TKVBitmap* bitmap_;
  int32_t width_;
  Slot slots_[3];
  int next_ = 0;
};

// Columns beyond the edge repeat the border pixel, so nine samples are summed everywhere and the
// divisor is constant. The division truncates.
TRGB MeanOfNine(const TRGB* rows[3], int32_t x, int32_t width) {
  int32_t r = 0, g = 0, b = 0;
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const TRGB& p = rows[dy][std::clamp(x + dx, 0, width - 1)];
      r += p.r, g += p.g, b += p.b;
    }
  return TRGB{uint8_t(b / 9), uint8_t(g / 9), uint8_t(r / 9)};
}

// The mean of the surroundings picks the output within the range of the pixel's grey. For a range
// of 100 to 120, a mean grey of 130 selects the high table and 90 the low one, while 110 lies
// inside and the mean colour itself replaces the pixel.
TRGB EqualizedPixel(const TLevelRanges& ranges, TRGB p, TRGB mean) {
  const int32_t g = KVClampByte(_RGBToGray(p)), mg = _RGBToGray(mean);
  const uint8_t* table = nullptr;
  if (ranges.low[g] == ranges.high[g])
    table = ranges.low;
  else if (mg > ranges.high[g])
    table = ranges.high;
  else if (mg < ranges.low[g])
    table = ranges.low;
  else
    return mean;
  // The table was chosen by grey but is indexed by each channel's own value.
  return TRGB{table[p.b], table[p.g], table[p.r]};
}

}  // namespace

void _HistAutoEqualize(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth();
  if (!KVLimitRect(width, bitmap->GetHeight(), x1, y1, x2, y2)) return;
  // The ranges come from the whole bitmap even when only a small rectangle is changed.
  const TLevelRanges ranges = LevelRanges(bitmap);
  const int32_t boxWidth = x2 - x1;
  // Results wait here until the last row is done, so the window reads only original pixels.
  std::vector<TRGB> result(size_t(boxWidth) * size_t(y2 - y1));
  TRowWindow window(bitmap);
  for (int32_t y = y1; y < y2; ++y) {
    const TRGB* rows[3] = {window.Row(y - 1), window.Row(y), window.Row(y + 1)};
    TRGB* out = &result[size_t(y - y1) * boxWidth];
    for (int32_t x = x1; x < x2; ++x) out[x - x1] = EqualizedPixel(ranges, rows[1][x], MeanOfNine(rows, x, width));
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
  for (int32_t y = y1; y < y2; ++y)
    std::memcpy(bitmap->GetScanLine(y) + size_t(x1) * 3, &result[size_t(y - y1) * boxWidth], size_t(boxWidth) * 3);
}

// ---- two-step stretch ----

void _HistEqualize(TKVBitmap* bitmap, TRGB low, TRGB high, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   const TKVProgressEvent& onProgress, void* sender) {
  // high is a divisor in fill, so 0 is raised to 1. The comparison below sees the raised value.
  high = TRGB{std::max<uint8_t>(high.b, 1), std::max<uint8_t>(high.g, 1), std::max<uint8_t>(high.r, 1)};
  if (high == low) return;
  // low to 255 is stretched to the full range first, then 0 to high of that result, so high refers
  // to the already stretched level. With low 55 and high 200, level 135 becomes 80 / 200 * 255 =
  // 102 and then 102 / 200 * 255 = 130.
  auto fill = [](uint8_t lowC, uint8_t highC, uint8_t (&table)[256]) {
    // A low of 255 would give a zero width; with 1 instead, every level maps to 0.
    const double w = lowC == 255 ? 1 : 255 - lowC;
    for (int t = 0; t < 256; ++t) {
      const uint8_t first = KVClampByte(KVSafeNearest((t - lowC) / w * 255));
      table[t] = KVClampByte(KVSafeNearest(first / double(highC) * 255));
    }
  };
  TKVChannelTables tables;
  fill(low.r, high.r, tables.r);
  fill(low.g, high.g, tables.g);
  fill(low.b, high.b, tables.b);
  KVApplyChannelTables(bitmap, tables, x1, y1, x2, y2, onProgress, sender, kvrpRect);
}

// ---- saturation and brightness histograms ----

void KVAutoSBHist(TKVBitmap* bitmap, float saturationAmount, float brightnessAmount,
                  const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  uint32_t sCounts[256] = {}, bCounts[256] = {};
  // This pass only counts, and it passes no progress handler, so progress covers the writing pass
  // alone.
  KVForEachPixel(bitmap, nullptr, nullptr, [&](TRGB& p) {
    uint16_t h, s, v;
    KVRGBtoHSB(p.r, p.g, p.b, h, s, v);
    ++sCounts[s];
    ++bCounts[v];
  });
  float cs[256], cb[256], totalS, totalB;
  // If either curve cannot be built the image is left as it was, since nothing has been written
  // yet.
  if (!KVWeightedCumulative(sCounts, saturationAmount, cs, totalS) ||
      !KVWeightedCumulative(bCounts, brightnessAmount, cb, totalB))
    return;
  KVForEachPixel(bitmap, onProgress, sender, [&](TRGB& p) {
    uint16_t h, s, v;
    KVRGBtoHSB(p.r, p.g, p.b, h, s, v);
    // Each curve is scaled so that its total corresponds to 255; a cumulative value of 500 out of
    // 1000 gives 127. The hue is passed through unchanged.
    KVHSBtoRGB(h, KVClampByte(KVSafeTrunc(255 / totalS * cs[s])), KVClampByte(KVSafeTrunc(255 / totalB * cb[v])), p.r,
               p.g, p.b);
  });
}

// ---- gain and offset ----

namespace {

template <typename Sample>
void StretchChannels(TKVBitmap* bitmap, int64_t top, const TKVProgressEvent& onProgress, void* sender) {
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  // The extremes start reversed, so the first sample of each channel replaces both.
  int64_t mn[3] = {top, top, top}, mx[3] = {0, 0, 0};
  for (int32_t y = 0; y < height; ++y) {
    const Sample* row = reinterpret_cast<const Sample*>(bitmap->GetScanLine(y));
    for (int32_t i = 0; i < width * 3; ++i) {
      mn[i % 3] = std::min<int64_t>(mn[i % 3], row[i]);
      mx[i % 3] = std::max<int64_t>(mx[i % 3], row[i]);
    }
  }
  double gain[3];
  // A channel with a single value has no range to stretch; its gain of 0 marks it to be left
  // alone. For samples from 50 to 150 the gain is 2.55, so 50 becomes 0 and 100 becomes 127.
  for (int c = 0; c < 3; ++c) gain[c] = mx[c] > mn[c] ? double(top) / double(mx[c] - mn[c]) : 0;
  for (int32_t y = 0; y < height; ++y) {
    Sample* row = reinterpret_cast<Sample*>(bitmap->GetScanLine(y));
    for (int32_t i = 0; i < width * 3; ++i) {
      const int c = i % 3;
      // The limit applies before the cast, where a value above top would wrap round.
      if (gain[c] > 0) row[i] = static_cast<Sample>(std::min<int64_t>(KVSafeTrunc((row[i] - mn[c]) * gain[c]), top));
    }
    KVReportWholeRow(onProgress, sender, y, height);
  }
}

}  // namespace

// Bitmaps in formats other than these two are left unchanged, without a report.
void KVAdjustGainOffset(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap) return;
  if (bitmap->GetPixelFormat() == kv24RGB)
    StretchChannels<uint8_t>(bitmap, 255, onProgress, sender);
  else if (bitmap->GetPixelFormat() == kv48RGB)
    StretchChannels<uint16_t>(bitmap, 65535, onProgress, sender);
}

// ---- comparing and matching ----

namespace {

// Per-sample sums in the row's sample order (blue, green, red for kv24RGB; red, green, blue for kv48RGB).
template <typename Sample>
void SampleSums(TKVBitmap* bitmap, int64_t (&sums)[3]) {
  sums[0] = sums[1] = sums[2] = 0;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) {
    const Sample* row = reinterpret_cast<const Sample*>(bitmap->GetScanLine(y));
    for (int32_t i = 0; i < bitmap->GetWidth() * 3; ++i) sums[i % 3] += row[i];
  }
}

}  // namespace

// The differences are first minus second, so a positive value means that the first is stronger in
// that channel. Bitmaps that differ in size or format also give 0, which a caller cannot tell from
// equal means.
void KVGetLuminosityDiff(TKVBitmap* first, TKVBitmap* second, int32_t& dRed, int32_t& dGreen, int32_t& dBlue) {
  dRed = dGreen = dBlue = 0;
  if (!first || !second) return;
  const TKVPixelFormat format = first->GetPixelFormat();
  if (first->GetWidth() != second->GetWidth() || first->GetHeight() != second->GetHeight() ||
      format != second->GetPixelFormat() || (format != kv24RGB && format != kv48RGB))
    return;
  const int64_t n = int64_t(first->GetWidth()) * first->GetHeight();
  if (n == 0) return;
  int64_t a[3], b[3];
  if (format == kv24RGB) {
    SampleSums<uint8_t>(first, a);
    SampleSums<uint8_t>(second, b);
  } else {
    SampleSums<uint16_t>(first, a);
    SampleSums<uint16_t>(second, b);
  }
  // Red and blue swap places between the two formats; green is at 1 in both.
  const int red = format == kv24RGB ? 2 : 0, blue = 2 - red;
  // Each mean is truncated before the subtraction: sums of 199 and 100 over 100 pixels both give
  // 1, and the difference is 0.
  dRed = static_cast<int32_t>(a[red] / n - b[red] / n);
  dGreen = static_cast<int32_t>(a[1] / n - b[1] / n);
  dBlue = static_cast<int32_t>(a[blue] / n - b[blue] / n);
}

namespace {

// Channel c (0 blue, 1 green, 2 red) of every pixel, as 8-bit levels (high bytes of kv48RGB);
// with write, the level fn leaves is stored back (times 257 in kv48RGB).
template <typename Fn>
void ForEachSample(TKVBitmap* bitmap, int c, bool write, Fn fn) {
  const bool wide = bitmap->GetPixelFormat() == kv48RGB;
  const int index = wide ? 2 - c : c;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < bitmap->GetWidth(); ++x) {
      if (wide) {
        uint16_t& v = reinterpret_cast<uint16_t*>(row)[x * 3 + index];
        uint8_t level = uint8_t(v >> 8);
        fn(level);
        // 257 spreads a byte over the full 16 bits, 255 becoming 65535; the original low byte is
        // not kept.
        if (write) v = uint16_t(level * 257);
      } else {
        // fn works directly on the image byte here, whatever write says, so a counting fn must not
        // change its argument.
        fn(row[x * 3 + index]);
      }
    }
  }
}

void Cumulative(const uint32_t (&counts)[256], uint64_t (&cumulative)[256]) {
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) cumulative[i] = sum += counts[i];
}

}  // namespace

// Matches each channel of the target to the distribution of that channel in the reference, by
// equalising the target's level and then applying the inverse of the reference's equalisation. The
// reference is only read.
void KVAdjustColors(TKVBitmap* reference, TKVBitmap* target) {
  if (!reference || !target || reference->GetPixelFormat() != kv24RGB || reference->GetWidth() == 0 ||
      reference->GetHeight() == 0 || target->GetWidth() == 0 || target->GetHeight() == 0)
    return;
  const TKVPixelFormat format = target->GetPixelFormat();
  if (format != kv24RGB && format != kv48RGB) return;
  THistogram histogram;
  _GetHistogram(reference, &histogram, 0, 0, reference->GetWidth(), reference->GetHeight(), nullptr);
  const double p = double(reference->GetWidth()) * reference->GetHeight();
  const double t = double(target->GetWidth()) * target->GetHeight();
  for (int c = 0; c < 3; ++c) {
    uint32_t refCounts[256], counts[256] = {};
    for (int i = 0; i < 256; ++i) refCounts[i] = c == 0 ? histogram[i].blue : c == 1 ? histogram[i].green : histogram[i].red;
    ForEachSample(target, c, false, [&counts](uint8_t& v) { ++counts[v]; });
    uint64_t refCumulative[256], cumulative[256];
    Cumulative(refCounts, refCumulative);
    Cumulative(counts, cumulative);
    uint8_t equalize[256], match[256];
    // With 400 target pixels, 100 of them at or below v, v becomes 100 * 255 / 400, truncated to
    // 63.
    for (int v = 0; v < 256; ++v) equalize[v] = KVClampByte(KVSafeTrunc(double(cumulative[v]) * 255 / t));
    for (int i = 0; i < 256; ++i) {
      int best = 0;
      double bestDistance = 1e300;
      // Finds the reference level whose cumulative share lies nearest to i. The strict comparison
      // keeps the lowest of equal candidates: if every reference pixel is 100, i = 200 is 55 away
      // from all levels from 100 up, and 100 is chosen.
      for (int j = 0; j < 256; ++j) {
        const double d = std::fabs(255 / p * double(refCumulative[j]) - i);
        if (d < bestDistance) bestDistance = d, best = j;
      }
      match[i] = uint8_t(best);
    }
    // This writes channel c only, so the counts taken for the next channel still describe original
    // samples.
    ForEachSample(target, c, true, [&](uint8_t& v) { v = match[equalize[v]]; });
  }
}
