/*
 * Compares, inverts and averages colours for other image routines. The two bitmap inverters walk
 * the rows and pass each to _NegativeBuffer. The mean is built from per-row channel sums, with
 * 16-bit rows scaled down directly and other formats read as 24-bit rows through TRGBRowReader.
 */
#include "imaging/core/engines/color_basics.h"

#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/rgb_rows.h"
#include "platform/bitmap.h"

int32_t _GetSimilColor(const TRGB* palette, int32_t count, const TRGB& colour) {
  // The largest possible distance is 3 x 255 = 765, so the first entry always replaces the
  // starting value.
  int32_t best = 0, bestDistance = 1000;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = std::abs(palette[i].r - colour.r) + std::abs(palette[i].g - colour.g) +
                      std::abs(palette[i].b - colour.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void _NegativeBuffer(uint8_t* buffer, int64_t length) {
  for (int64_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

void _Negative1Bit(TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) _NegativeBuffer(bitmap->ScanLine(y), bitmap->RowLen());
}

void _Negative1BitEx(TKVBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty()) return;
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y) _NegativeBuffer(bitmap->GetScanLine(y), bitmap->GetRowLen());
}

namespace {

struct TChannelSums {
  int64_t r = 0, g = 0, b = 0;
};

// Rounds down: 65535 gives 255, 32768 gives 127 and 256 gives 0.
int64_t Scale16(uint16_t v) { return int64_t(v) * 255 / 65535; }

// Expects kv16g or kv48RGB; anything that is not kv16g is read as three 16-bit samples per pixel.
TChannelSums RowSums16(TKVPixelFormat format, const uint8_t* row, int32_t width) {
  TChannelSums s;
  if (format == kv16g) {
    const auto* p = reinterpret_cast<const uint16_t*>(row);
    for (int32_t x = 0; x < width; ++x) s.r += Scale16(p[x]);
    s.g = s.b = s.r;
  } else {
    const auto* p = reinterpret_cast<const TRGB48*>(row);
    for (int32_t x = 0; x < width; ++x) {
      s.r += Scale16(p[x].r);
      s.g += Scale16(p[x].g);
      s.b += Scale16(p[x].b);
    }
  }
  return s;
}

TChannelSums RowSums(const TRGB* row, int32_t width) {
  TChannelSums s;
  for (int32_t x = 0; x < width; ++x) {
    s.r += row[x].r;
    s.g += row[x].g;
    s.b += row[x].b;
  }
  return s;
}

}  // namespace

void _GetMediaContrastRGB(TKVBaseBitmap* bitmap, int32_t& R, int32_t& G, int32_t& B) {
  R = G = B = 0;
  if (!bitmap) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (width <= 0 || height <= 0 || format == kvnull) return;
  const bool sixteen = format == kv16g || format == kv48RGB;
  TRGBRowReader reader(*bitmap);
  TChannelSums total;
  for (int32_t y = 0; y < height; ++y) {
    const TChannelSums s =
        sixteen ? RowSums16(format, bitmap->GetScanLine(y), width) : RowSums(reader.Read(y), width);
    // Division truncates for each row and again at the end, so the result can fall below the true
    // mean: with width 2, row sums 1 and 3 add 0 and 1, and 1 / 2 rows gives 0, not 1.
    total.r += s.r / width;
    total.g += s.g / width;
    total.b += s.b / width;
  }
  R = static_cast<int32_t>(total.r / height);
  G = static_cast<int32_t>(total.g / height);
  B = static_cast<int32_t>(total.b / height);
}

