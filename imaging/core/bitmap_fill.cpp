// TKVBitmap: Fill and FillRect.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "platform/graphics_types.h"

namespace {
// One pixel's bytes for a fill value, and whether Fill with that value makes the image Full.
struct TFillPixel {
  uint8_t bytes[6] = {};
  int32_t size = 0;
  bool full = false;
};

int64_t TruncValue(double value) {
  const double t = std::trunc(value);
  // NaN fails both comparisons and gives 0, as a value out of range does; casting either to
  // int64_t would be undefined.
  return t >= -9.2e18 && t <= 9.2e18 ? static_cast<int64_t>(t) : 0;
}

template <typename T>
void Put(TFillPixel& pixel, const T& value) {
  std::memcpy(pixel.bytes, &value, sizeof value);
  pixel.size = sizeof value;
}

// kv32f: Fill stores the value, FillRect its truncation.
TFillPixel FillPixelOf(TKVPixelFormat format, double value, bool truncateFloat) {
  TFillPixel pixel;
  const int64_t v = TruncValue(value);
  // The low 32 bits make the colour, so -1 becomes 0xFFFFFFFF.
  const TColor color = static_cast<TColor>(static_cast<uint32_t>(v));
  const TRGB rgb = TColor2TRGB(color);
  const bool white = rgb == TRGB{255, 255, 255};
  switch (format) {
    case kv1g:
      // One byte holds eight pixels, so 0xFF sets them all. size stays 0 here, which is why Fill
      // and FillRect keep kv1g away from RepeatPixel.
      pixel.bytes[0] = v != 0 ? 0xFF : 0;
      pixel.full = v != 0;
      break;
    case kv8p:
    case kv8g:
      // The cast keeps the low 8 bits while full looks at the whole number: 256 stores 0, and 511
      // stores 255 without counting as full.
      Put(pixel, static_cast<uint8_t>(v));
      pixel.full = v == 255;
      break;
    case kv16g:
      Put(pixel, static_cast<uint16_t>(v));
      pixel.full = v == 65535;
      break;
    case kv24RGB:
      Put(pixel, rgb);
      pixel.full = white;
      break;
    case kv32f:
      // Given 0.7, Fill stores 0.7 and FillRect stores 0.
      Put(pixel, truncateFloat ? static_cast<float>(v) : static_cast<float>(value));
      pixel.full = value == 1.0;
      break;
    case kvCMYK:
      Put(pixel, KVRGB2CMYK(rgb));
      pixel.full = white;
      break;
    case kv48RGB:
      // The factor 257 maps 0..255 exactly onto 0..65535: 128 gives 32896, 255 gives 65535.
      Put(pixel, TRGB48{static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
                        static_cast<uint16_t>(rgb.b * 257)});
      pixel.full = white;
      break;
    case kvCIELab:
      Put(pixel, KVRGB2CIELAB(rgb));
      pixel.full = white;
      break;
    case kvnull:
      break;
  }
  return pixel;
}

void RepeatPixel(uint8_t* out, const TFillPixel& pixel, int32_t count) {
  for (int32_t x = 0; x < count; ++x) std::memcpy(out + int64_t(x) * pixel.size, pixel.bytes, pixel.size);
}
}  // namespace

void TKVBitmap::Fill(double value) {
  const TKVPixelFormat format = GetPixelFormat();
  if (format == kvnull || IsEmpty()) return;
  const TFillPixel pixel = FillPixelOf(format, value, false);
  // One row, padding included: single-byte formats fill it all, the others leave it zero.
  std::vector<uint8_t> row(static_cast<size_t>(rowLen_), 0);
  // With the padding at 255 as well, SyncFull, which tests whole rows, agrees with the flag set
  // below.
  if (format == kv1g || format == kv8p || format == kv8g)
    std::fill(row.begin(), row.end(), pixel.bytes[0]);
  else
    RepeatPixel(row.data(), pixel, width_);
  TKVAccessScope writing(*this, {kvdWrite});
  for (int32_t y = 0; y < height_; ++y) std::memcpy(GetScanLine(y), row.data(), row.size());
  // Every pixel was replaced, so the flag is set outright; FillRect may only lower it.
  Full = pixel.full;
}

void TKVBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
  const TKVPixelFormat format = GetPixelFormat();
  if (format == kvnull || IsEmpty()) return;
  // Both corners are inclusive: at width 100, x1 = -5 and x2 = 200 become 0 and 99. A rectangle
  // wholly outside ends with x2 < x1 or y2 < y1 and leaves pixels and Full alone.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x2 < x1 || y2 < y1) return;
  const TFillPixel pixel = FillPixelOf(format, value, true);
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = GetScanLine(y);
    if (format == kv1g) {
      // The rectangle can start or end inside a byte, so bits are set singly to spare the
      // neighbours.
      for (int32_t x = x1; x <= x2; ++x) _SetPixelbw(row, x, pixel.bytes[0]);
    } else {
      RepeatPixel(row + int64_t(x1) * pixel.size, pixel, x2 - x1 + 1);
    }
  }
  // Only a value that would make the whole image Full keeps it.
  Full = Full && pixel.full;
}
