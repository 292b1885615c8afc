/*
 * Reduces bitmaps to a small palette or to black and white. The 1-bit routines read 24-bit rows,
 * decide each pixel from its grey or its colour, and build the output row in a TBitRowWriter
 * buffer before storing it. The ones that convert in place fill a separate kv1g result and swap it
 * in only at the end, because later rows still need the original pixels. _ConvertToEx instead
 * overwrites the colours row by row and keeps the 24-bit format.
 */
#include "imaging/core/engines/color_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/quantizer.h"
#include "imaging/core/engines/row_progress.h"
#include "imaging/core/engines/rgb_rows.h"

namespace {

// The library's grey weights, read once per call.
struct TGrey {
  int32_t r = gRedToGrayCoef, g = gGreenToGrayCoef, b = gBlueToGrayCoef;
  // Left undivided so that _ConvertTo1bitEx can round it; the call operator truncates.
  int32_t Sum(const TRGB& c) const { return c.r * r + c.g * g + c.b * b; }
  int32_t operator()(const TRGB& c) const { return Sum(c) / 100; }
};

void SetBit(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }

bool SameSize(TKVBitmap& a, TKVBitmap& b) { return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight(); }

// Builds each kv1g row in a cleared buffer and stores it.
class TBitRowWriter {
public:
  // Keeps a reference, so dest must stay allocated at the same size while the writer is in use.
  explicit TBitRowWriter(TKVBitmap& dest) : dest_(dest), row_(size_t(dest.GetRowLen())) {}
  uint8_t* Begin() {
    // SetBit can only turn bits on, so each row has to start black; this also leaves the padding
    // bits 0.
    std::fill(row_.begin(), row_.end(), 0);
    return row_.data();
  }
  void Store(int32_t y) { std::memcpy(dest_.GetScanLine(y), row_.data(), row_.size()); }

private:
  TKVBitmap& dest_;
  std::vector<uint8_t> row_;
};

// 256-bin grey histogram: single-channel formats count their value, the others their grey.
std::vector<int64_t> GreyHistogram(TKVBitmap& source) {
  std::vector<int64_t> histogram(256, 0);
  const TKVPixelFormat format = source.GetPixelFormat();
  const bool single = format == kv8g || format == kv16g || format == kv32f;
  const TGrey grey;
  TRGBRowReader reader(source);
  for (int32_t y = 0; y < source.GetHeight(); ++y) {
    const TRGB* row = reader.Read(y);
    // The bins cover 0..255, which the grey stays within as long as the weights are not negative
    // and add up to at most 100.
    for (int32_t x = 0; x < reader.Width(); ++x) ++histogram[size_t(single ? row[x].r : grey(row[x]))];
  }
  return histogram;
}

// Tries each split of the histogram into levels below t and levels from t up, and keeps the one
// with the highest summed entropy of the two classes. The returned t is the first level of the
// upper class, which matches the caller's test that equal grey is white.
int32_t MaximumEntropyThreshold(TKVBitmap& source) {
  const std::vector<int64_t> histogram = GreyHistogram(source);
  const double total = double(source.GetWidth()) * source.GetHeight();
  std::vector<int32_t> levels;
  for (int32_t i = 0; i < 256; ++i)
    if (histogram[size_t(i)] > 0) levels.push_back(i);
  // Two levels score 0 give or take rounding: the upper one keeps the lower black.
  if (levels.size() == 2) return levels[1];
  double p[256], entropy = 0;
  for (int32_t i = 0; i < 256; ++i) {
    p[i] = double(histogram[size_t(i)]) / total;
    if (p[i] > 0) entropy -= p[i] * std::log(p[i]);
  }
  // Stays -2 when no split scores above 0, as with a single grey level; every grey lies above it,
  // so the whole image turns white.
  int32_t threshold = -2;
  double P = 0, below = 0, score = 0, best = 0;
  for (int32_t t = 1; t < 256; ++t) {
    P += p[t - 1];
    if (p[t - 1] > 0) below -= p[t - 1] * std::log(p[t - 1]);
    // P is the share of pixels below t. Both classes must hold pixels, or the logarithm and the
    // divisions break down; otherwise the previous score stands and cannot beat best.
    if (P > 0 && P < 1) score = std::log(P - P * P) + below / P + (entropy - below) / (1 - P);
    if (score > best) {
      best = score;
      threshold = t;
    }
  }
  return threshold;
}

// Replaces the image's pixels (not its alpha channel) by the 1-bit result.
void TakeResult(TKVBitmap& bitmap, TKVBitmap& result) { bitmap.AssignImage(&result); }

}  // namespace

void _ConvertToEx(TKVBitmap* bitmap, int32_t colours, std::span<TRGB> palette, const TKVProgressEvent& onProgress,
                  void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || colours < 1) return;
  std::vector<TRGB> own;
  if (palette.empty()) {
    own.resize(size_t(colours));
    palette = own;
  }
  // Built before the loop below starts to overwrite the pixels it is given.
  TKVQuantizer quantizer(bitmap, palette, colours, -1, 0);
  // At least 1 keeps the clamp range valid. The palette must have room for index count - 1.
  const int32_t count = std::max(quantizer.Colors(), 1);
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  // Neighbouring pixels often repeat: the last colour's index is kept.
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    TRGB last{}, mapped{};
    bool known = false;
    for (int32_t x = 0; x < width; ++x) {
      if (!known || !(row[x] == last)) {
        // Saved before row[x] is overwritten, so the comparison is between original colours.
        last = row[x];
        mapped = palette[size_t(std::clamp(quantizer.GetRGBIndex(last), 0, count - 1))];
        known = true;
      }
      row[x] = mapped;
    }
    // The added 0.5 keeps the value below 100: the last of 4 rows reports 400 / 4.5 = 88.
    if (onProgress) onProgress(sender, static_cast<int32_t>((y + 1) * 100 / (height + 0.5)));
  }
}

void _ConvertToBWOrdered(TKVBitmap* bitmap, TProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  TKVBitmap result(width, height, kv1g);
  TBitRowWriter writer(result);
  const TGrey grey;
  KVBeginRows(progress, height);
  for (int32_t y = 0; y < height; ++y) {
    if (KVAborted(progress)) return;
    const auto* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    uint8_t* out = writer.Begin();
    for (int32_t x = 0; x < width; ++x) {
      const TRGB& c = row[x];
      // Grey / 4 reaches only 63, which would leave the matrix cell 63 black even for pure white;
      // 64 exceeds every cell. A grey of 128 gives level 32 and sets the cells holding 0 to 31.
      const int32_t level = (c.r >= 251 && c.g >= 251 && c.b >= 251) ? 64 : grey(c) >> 2;
      if (BWORDERPATTERN[x & 7][y & 7] < level) SetBit(out, x);
    }
    writer.Store(y);
    KVReportRow(progress, y);
  }
  TakeResult(*bitmap, result);
}

void _ConvertToBWThreshold(TKVBitmap* bitmap, int32_t threshold, TProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  TKVBitmap result(bitmap->GetWidth(), bitmap->GetHeight(), kv1g);
  _ConvertToBWThresholdEx(bitmap, &result, threshold, progress);
  // An aborted run has filled only part of result, so the bitmap keeps its old pixels.
  if (!KVAborted(progress)) TakeResult(*bitmap, result);
}

// The special values -1 and -2 are replaced by a computed threshold before the pixel loop. A given
// threshold of 0 makes all pixels white and 256 makes them all black. An abort leaves the rows
// already stored in dest.
void _ConvertToBWThresholdEx(TKVBitmap* source, TKVBitmap* dest, int32_t threshold, TProgressRec& progress) {
  if (!source || !dest || dest->GetPixelFormat() != kv1g || !SameSize(*source, *dest)) return;
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  if (width <= 0 || height <= 0 || source->GetPixelFormat() == kvnull) return;
  KVBeginRows(progress, height);
  if (source->GetPixelFormat() == kv1g) {
    const size_t length = size_t(std::min(source->GetRowLen(), dest->GetRowLen()));
    // The row passes through a buffer because source and dest may be the same bitmap, and memcpy
    // must not overlap. The threshold plays no part for a 1-bit source.
    std::vector<uint8_t> row(length);
    for (int32_t y = 0; y < height && !KVAborted(progress); ++y) {
      std::memcpy(row.data(), source->GetScanLine(y), length);
      std::memcpy(dest->GetScanLine(y), row.data(), length);
      KVReportRow(progress, y);
    }
    return;
  }
  const TGrey grey;
  // A pixel at the mean's grey goes to the nearer end, so a flat image keeps its shade.
  bool equalIsWhite = true;
  if (threshold == -1) {
    int32_t r, g, b;
    _GetMediaContrastRGB(source, r, g, b);
    threshold = grey(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
    // A flat image of grey 200 has threshold 200 and becomes white; one of grey 50 becomes black.
    equalIsWhite = threshold >= 128;
  } else if (threshold == -2) {
    threshold = MaximumEntropyThreshold(*source);
  }
  TRGBRowReader reader(*source);
  TBitRowWriter writer(*dest);
  for (int32_t y = 0; y < height; ++y) {
    if (KVAborted(progress)) return;
    const TRGB* row = reader.Read(y);
    uint8_t* out = writer.Begin();
    for (int32_t x = 0; x < width; ++x)
      if (const int32_t level = grey(row[x]); level > threshold || (level == threshold && equalIsWhite))
        SetBit(out, x);
    writer.Store(y);
    KVReportRow(progress, y);
  }
}

// Each pixel's rounding error is spread over pixels not yet visited: current holds what the row in
// hand has received, next what the row below will get. The direction flips after each row, and
// ahead and behind follow it. Shares that would fall outside the row are dropped.
void _KVfsdither(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  TKVBitmap result(width, height, kv1g);
  TBitRowWriter writer(result);
  const TGrey grey;
  std::vector<double> current(size_t(std::max(width, 0)), 0.0), next(current.size(), 0.0);
  int32_t dir = 1;
  for (int32_t y = 0; y < height; ++y) {
    // After the swap, next holds the errors of the row just finished, which must not be counted
    // again.
    std::fill(next.begin(), next.end(), 0.0);
    const auto* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    uint8_t* out = writer.Begin();
    for (int32_t i = 0; i < width; ++i) {
      const int32_t c = dir > 0 ? i : width - 1 - i;
      const double g = grey(row[c]) + current[size_t(c)];
      const int32_t level = std::floor(g + 0.5) >= 128 ? 255 : 0;
      if (level) SetBit(out, c);
      // Grey 100 turns black with error 100: 43.75 goes ahead, 31.25 straight below, 18.75 below
      // and behind, 6.25 below and ahead.
      const double e = g - level;
      next[size_t(c)] += e * 5 / 16;
      const int32_t ahead = c + dir, behind = c - dir;
      if (ahead >= 0 && ahead < width) {
        current[size_t(ahead)] += e * 7 / 16;
        next[size_t(ahead)] += e * 1 / 16;
      }
      if (behind >= 0 && behind < width) next[size_t(behind)] += e * 3 / 16;
    }
    writer.Store(y);
    std::swap(current, next);
    dir = -dir;
    if (onProgress) onProgress(sender, static_cast<int32_t>(int64_t(y) * 100 / height));
  }
  TakeResult(*bitmap, result);
}

// Collects colours in the order they appear, the first as background, and stops after the row
// where a third turns up. Colours are compared as the 24-bit values the reader delivers. Both
// colour arguments may have been changed even when the result is null.
std::unique_ptr<TKVBitmap> _ConvertTo1bitEx(TKVBitmap* bitmap, TRGB& backColour, TRGB& foreColour) {
  if (!bitmap || bitmap->IsEmpty()) return nullptr;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  auto result = std::make_unique<TKVBitmap>(width, height, kv1g);
  TBitRowWriter writer(*result);
  TRGBRowReader reader(*bitmap);
  TRGB seen[2] = {};
  int32_t count = 0;
  for (int32_t y = 0; y < height && count <= 2; ++y) {
    const TRGB* row = reader.Read(y);
    uint8_t* out = writer.Begin();
    for (int32_t x = 0; x < width; ++x) {
      const TRGB& c = row[x];
      const bool known = (count > 0 && c == seen[0]) || (count > 1 && c == seen[1]);
      if (!known) {
        if (count < 2) seen[count] = c;
        (count == 0 ? backColour : foreColour) = c;
        ++count;
      }
      if (!(c == backColour)) SetBit(out, x);
    }
    writer.Store(y);
  }
  // An image of one colour is refused as well.
  if (count != 2) return nullptr;
  const TGrey grey;
  if (std::nearbyint(grey.Sum(foreColour) / 100.0) < std::nearbyint(grey.Sum(backColour) / 100.0)) {
    // The first colour found was the lighter one, so bits and colours are exchanged together to
    // keep them matched. The complement also sets the padding bits. With equal rounded greys the
    // order of appearance stays.
    _Negative1BitEx(result.get());
    std::swap(backColour, foreColour);
  }
  return result;
}
