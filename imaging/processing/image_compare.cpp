/*
 * Compares two images in three ways. The equality tests check the cheap properties first (size,
 * format, palette) and then the rows, stopping at the first difference. The error statistics are
 * computed for each colour channel and reduced to the smallest and largest of the three. The
 * similarity score averages grey differences over the shared area and can also write them to a
 * map.
 */
#include "imaging/processing/image_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/bitmap.h"

namespace {

// Equal pixel bytes of two rows of width pixels at bits per pixel; the unused low bits of a last
// partial byte do not count.
bool SameRowPixels(const uint8_t* a, const uint8_t* b, int32_t width, int32_t bits) {
  const int64_t totalBits = int64_t(width) * bits;
  const size_t whole = size_t(totalBits / 8);
  if (std::memcmp(a, b, whole) != 0) return false;
  const int32_t rest = int32_t(totalBits % 8);
  if (rest == 0) return true;
  // Mask of the used high bits: 10 pixels of 1 bit make one whole byte and 2 spare bits, so the
  // mask is 0xC0.
  const auto used = static_cast<uint8_t>(0xFF << (8 - rest));
  return ((a[whole] ^ b[whole]) & used) == 0;
}

// Reads b with the height, width and bit count of a, so the caller must have matched size and
// format before.
bool SameKVPixels(TKVBitmap& a, TKVBitmap& b) {
  const int32_t width = a.GetWidth(), bits = a.GetBitCount();
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    if (!SameRowPixels(a.GetScanLine(y), b.GetScanLine(y), width, bits)) return false;
  return true;
}

bool SamePalette(TKVBitmap& a, TKVBitmap& b) {
  if (a.GetPaletteLen() != b.GetPaletteLen()) return false;
  for (int32_t i = 0; i < a.GetPaletteLen(); ++i)
    if (!EqualRGB(a.GetPalette(i), b.GetPalette(i))) return false;
  return true;
}

}  // namespace

bool _BitmapCompareX(TBitmap* a, TBitmap* b) {
  // Two null pointers count as equal, one null as different.
  if (!a || !b) return a == b;
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() ||
      a->GetPixelFormat() != b->GetPixelFormat())
    return false;
  const int32_t entries = a->ColorTableSize();
  if (entries != b->ColorTableSize()) return false;
  // Indexed pixels mean the same only under equal colour tables, so the tables are compared before
  // any pixel.
  if (entries > 0) {
    std::vector<TRGBQuad> ta(static_cast<size_t>(entries)), tb(static_cast<size_t>(entries));
    a->GetDIBColorTable(0, entries, ta.data());
    b->GetDIBColorTable(0, entries, tb.data());
    if (ta != tb) return false;
  }
  const int32_t bits = a->GetBitCount();
  for (int32_t y = 0; y < a->GetHeight(); ++y)
    if (!SameRowPixels(a->ScanLine(y), b->ScanLine(y), a->GetWidth(), bits)) return false;
  return true;
}

bool _BitmapCompareXEx(TKVBitmap* a, TKVBitmap* b) {
  if (!a || !b) return a == b;
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() ||
      a->GetPixelFormat() != b->GetPixelFormat() || a->GetHasAlphaChannel() != b->GetHasAlphaChannel())
    return false;
  if (a->GetPixelFormat() == kv8p && !SamePalette(*a, *b)) return false;
  if (!SameKVPixels(*a, *b)) return false;
  // Both have alpha or neither has by now, so asking a is enough.
  return !a->GetHasAlphaChannel() || SameKVPixels(*a->GetAlphaChannel(), *b->GetAlphaChannel());
}

void _KVComputeDiff(TKVBitmap* first, TKVBitmap* second, double& minPSNR, double& maxPSNR, double& minMSE,
                    double& maxMSE, double& minRMSE, double& maxRMSE, double& minDiff, double& maxDiff,
                    double& minMeanDiff, double& maxMeanDiff, bool& equal) {
  equal = false;
  if (!first || !second || first->GetPixelFormat() != kv24RGB || second->GetPixelFormat() != kv24RGB) return;
  const int32_t width = first->GetWidth(), height = first->GetHeight();
  if (width != second->GetWidth() || height != second->GetHeight()) return;
  // The order of both arrays must match that of values[] below, as they are paired by index.
  double* const mins[5] = {&minPSNR, &minMSE, &minRMSE, &minDiff, &minMeanDiff};
  double* const maxs[5] = {&maxPSNR, &maxMSE, &maxRMSE, &maxDiff, &maxMeanDiff};
  // Starting points that the first channel replaces: the minima start high, the maxima at 0.
  for (double* v : mins) *v = 1e9;
  for (double* v : maxs) *v = 0;
  equal = true;
  const double pixels = double(width) * height;
  for (int32_t channel = 0; channel < 3; ++channel) {  // blue, green, red
    double largest = 0, squares = 0, absolute = 0;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* a = first->GetScanLine(y) + channel;
      const uint8_t* b = second->GetScanLine(y) + channel;
      for (int32_t x = 0; x < width; ++x) {
        // Signed, so a component that gets darker never raises largest: 50 to 20 gives -30, which
        // adds 900 to squares and 30 to absolute.
        const double d = double(b[3 * x]) - double(a[3 * x]);
        largest = std::max(largest, d);
        squares += d * d;
        absolute += std::fabs(d);
      }
    }
    if (absolute != 0) equal = false;
    const double mse = pixels > 0 ? squares / pixels : 0;
    const double rmse = std::sqrt(mse);
    // A channel without differences reports a PSNR of 0, which also avoids dividing by an rmse of
    // 0, and this 0 takes part in the minimum. If every difference is 1, mse and rmse are 1 and
    // the PSNR is about 48.13.
    const double values[5] = {mse != 0 ? 20 * std::log10(255 / rmse) : 0, mse, rmse, largest,
                              pixels > 0 ? absolute / pixels : 0};
    for (int i = 0; i < 5; ++i) {
      if (values[i] < *mins[i]) *mins[i] = values[i];
      if (values[i] > *maxs[i]) *maxs[i] = values[i];
    }
  }
}

double KVCompareImages(TKVBitmap* a, TKVBitmap* b, TKVBitmap* map) {
  if (!a || !b || a->GetPixelFormat() != kv24RGB || b->GetPixelFormat() != kv24RGB) return 0;
  // Images of different sizes are compared from their top-left corners over the smaller width and
  // height.
  const int32_t w = std::min(a->GetWidth(), b->GetWidth()), h = std::min(a->GetHeight(), b->GetHeight());
  if (w <= 0 || h <= 0) return 0;
  if (map) {
    map->Allocate(w, h, kv8g);
    map->Fill(255);
  }
  double sum = 0;
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* ra = reinterpret_cast<const TRGB*>(a->GetScanLine(y));
    const TRGB* rb = reinterpret_cast<const TRGB*>(b->GetScanLine(y));
    uint8_t* out = map ? map->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d = std::abs(_RGBToGray(ra[x]) - _RGBToGray(rb[x]));
      sum += d / 255.0;
      if (out) out[x] = static_cast<uint8_t>(std::min(d, 255));
    }
  }
  // Two pixels with grey differences 51 and 0 sum to 0.2, so the score is 1 - 0.2 / 2 = 0.9.
  return 1 - sum / (double(w) * h);
}
