/*
 * Searches an image for a pattern by sliding it over every position at a series of growing sizes,
 * then frames what it finds. The public entry brings both bitmaps to 8-bit grey, the search scores
 * each placement and sorts the hits, and the entry then turns them into rectangles and draws them
 * on the caller's image. Scoring is finished before the first outline is drawn, which matters
 * because a grey image is searched in place and its own pixels receive the frames.
 */
#include "imaging/processing/pattern_search.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/engines/resample.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/canvas.h"

namespace {

// The bitmap itself when kv8g, else a kv8g copy held in `copy`.
TKVBitmap* Grey8(TKVBitmap* bitmap, std::unique_ptr<TKVBitmap>& copy) {
  // The returned pointer may belong to `copy`, so the caller must keep that alive as long as it
  // uses the result.
  if (bitmap->GetPixelFormat() == kv8g) return bitmap;
  copy = std::make_unique<TKVBitmap>();
  copy->AssignImage(bitmap);
  copy->SetPixelFormat(kv8g);
  return copy.get();
}

// 1 - mean |image - pattern| / 255 of the pattern placed at (x, y); 0 as soon as the running mean
// difference passes 1 - minEquality.
double PatternScore(TKVBitmap& image, TKVBitmap& pattern, int32_t x, int32_t y, double minEquality) {
  const int32_t pw = pattern.GetWidth(), ph = pattern.GetHeight();
  const double limit = 1 - minEquality;
  double sum = 0;
  int64_t visited = 0;
  for (int32_t j = 0; j < ph; ++j) {
    const uint8_t* in = image.GetScanLine(y + j) + x;
    const uint8_t* p = pattern.GetScanLine(j);
    for (int32_t i = 0; i < pw; ++i) {
      sum += std::abs(int32_t(in[i]) - int32_t(p[i])) / 255.0;
      // Rows are read top down, so early pixels weigh heavily: with minEquality 0.9 a first pixel
      // 51 grey levels off gives 0.2 > 0.1 and ends the placement at once.
      if (sum / double(++visited) > limit) return 0;
    }
  }
  return 1 - sum / (double(pw) * ph);
}

// Red outline pixels for the formats the class-library canvas cannot hold.
void OutlineByPixels(TKVBitmap& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Members run blue, green, red.
  const TRGB red{0, 0, 255};
  const auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) return;
    switch (image.GetPixelFormat()) {
      case kv48RGB: image.SetPixels_kv48RGB(x, y, TRGB48{65535, 0, 0}); break;
      case kvCMYK: image.SetPixels_kvCMYK(x, y, KVRGB2CMYK(red)); break;
      case kvCIELab: image.SetPixels_kvCIELab(x, y, KVRGB2CIELAB(red)); break;
      case kv32f: image.SetPixels_kv32f(x, y, float(_RGBToGray(red)) / 255.0f); break;
      default: break;
    }
  };
  for (int32_t x = x1; x < x2; ++x) {
    put(x, y1);
    put(x, y2 - 1);
  }
  for (int32_t y = y1; y < y2; ++y) {
    put(x1, y);
    put(x2 - 1, y);
  }
}

}  // namespace

std::vector<TKVPatternMatch> PatternSearchAll(TKVBitmap* image, TKVBitmap* pattern, double minEquality,
                                              int32_t steps) {
  std::vector<TKVPatternMatch> matches;
  const int32_t iw = image->GetWidth(), ih = image->GetHeight();
  const int32_t pw0 = pattern->GetWidth(), ph0 = pattern->GetHeight();
  if (pw0 < 1 || ph0 < 1) return matches;
  // The pattern must be strictly smaller both ways; a 100 x 80 image and a 20 x 10 pattern give
  // min(80, 70) = 70.
  const int32_t maxInc = std::min(iw - pw0, ih - ph0);
  if (maxInc <= 0) return matches;
  for (int32_t inc = 0; inc < maxInc;) {
    TKVBitmap sized(pw0 + inc, ph0 + inc, pattern->GetPixelFormat());
    _KVResampleKVBitmap(pattern, &sized, rfNone);
    // Every placement inside the image, the last column and row included.
    for (int32_t x = 0; x <= iw - (pw0 + inc); ++x)
      for (int32_t y = 0; y <= ih - (ph0 + inc); ++y) {
        const double score = PatternScore(*image, sized, x, y, minEquality);
        if (score >= minEquality) matches.push_back({score, x, y, inc});
      }
    // Leaves before the division below, which steps = 0 would break.
    if (steps == 0) break;
    // At least 1, or the loop would stall once steps exceeds maxInc. With maxInc 70 and steps 4
    // the increments are 0, 17, 34, 51 and 68.
    inc += std::max(maxInc / steps, 1);
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const TKVPatternMatch& a, const TKVPatternMatch& b) { return a.score > b.score; });
  return matches;
}

bool KVPatternSearch(TKVBitmap* image, TKVBitmap* pattern, TRect& found, double minEquality, int32_t steps) {
  found = TRect{};
  if (!image || !pattern || image->IsEmpty() || pattern->IsEmpty()) return false;
  std::unique_ptr<TKVBitmap> imageCopy, patternCopy;
  std::vector<TKVPatternMatch> matches =
      PatternSearchAll(Grey8(image, imageCopy), Grey8(pattern, patternCopy), minEquality, steps);
  if (matches.empty()) return false;
  const int32_t pw0 = pattern->GetWidth(), ph0 = pattern->GetHeight();
  // A 20 x 10 pattern found at (5, 7) with inc 3 gives (5, 7, 28, 20).
  const auto rect = [&](const TKVPatternMatch& m) {
    return TRect{m.x, m.y, m.x + pw0 + m.inc, m.y + ph0 + m.inc};
  };
  found = rect(matches.front());
  const TKVPixelFormat format = image->GetPixelFormat();
  if (format == kv32f || format == kvCMYK || format == kv48RGB || format == kvCIELab) {
    for (const TKVPatternMatch& m : matches) {
      const TRect r = rect(m);
      OutlineByPixels(*image, r.Left, r.Top, r.Right, r.Bottom);
    }
    return true;
  }
  TCanvas* canvas = image->GetCanvas();
  canvas->Pen.Color = clRed;
  canvas->Brush.Style = bsClear;
  for (const TKVPatternMatch& m : matches) canvas->Rectangle(rect(m));
  return true;
}
