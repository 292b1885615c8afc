// Red-eye removal, fill, marks, merge and the pen marker.
#include "imaging/processing/pixel_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

namespace {

TRGB* Row(TKVBitmap& bitmap, int32_t y) { return reinterpret_cast<TRGB*>(bitmap.GetScanLine(y)); }

uint8_t Nearest(double v) { return KVClampByte(KVSafeNearest(v)); }

// 64 bits wide, since a ring can reach far outside the picture before its points are clamped.
struct TPoint64 {
  int64_t x, y;
};

// Measures redness t as red over green plus blue, scaled by the blue-to-green balance k. At t =
// 0.7 the factor f is 1, so the change sets in without a jump, and it falls to 0 near t = 2.03.
// For example r, g, b = 200, 50, 50 gives t = 2, f = 0.000625 and the result 0, 38, 25.
void RemoveRedEye(TRGB& p) {
  const double s = std::max(int32_t(p.g) + p.b, 1);
  // A green of 0 would divide by zero, so blue itself stands in.
  const double q = p.g > 1 ? double(p.b) / p.g : p.b;
  const double k = std::max(std::min(std::sqrt(q), 1.5), 0.5);
  const double t = p.r / s * k;
  if (t <= 0.7) return;
  // Held at 0, because squaring a negative m would bring the red back for very red pixels.
  const double m = std::max(1.775 - (0.75 * t + 0.25), 0.0);
  const double f = m * m;
  p.r = Nearest(p.r * f);
  p.b = Nearest(p.b * (1 - (1 - f) / 2));
  p.g = Nearest(p.g * (1 - (1 - f) / 4));
}

// The points of the ring of radius c around (x, y), held to the picture, each given to paint
// once or more. Within a quarter turn both coordinates move one way by at most 1 a point, so a
// run of points outside on one side (found by bisection) gives every border pixel between its
// first and last point, and only the points inside are taken one by one.
template <typename Paint>
void PaintRing(int32_t W, int32_t H, int32_t x, int32_t y, int64_t c, Paint paint) {
  // Twice the rounded circumference, so neighbouring points lie about half a pixel apart; c = 1
  // gives 12 points.
  const int64_t n = 2 * KVSafeNearest(2 * std::numbers::pi * double(c));
  const auto at = [&](int64_t i) {
    const double a = double(i) * 2 * std::numbers::pi / double(n);
    return TPoint64{KVSafeNearest(x + double(c) * std::cos(a)), KVSafeNearest(y + double(c) * std::sin(a))};
  };
  const auto side = [](int64_t v, int64_t last) { return v < 0 ? -1 : v > last ? 1 : 0; };
  for (int64_t q = 0; q < 4; ++q) {
    // Both bounds round up, so each quarter starts where the last one ended: n = 26 splits at 0,
    // 7, 13, 20 and 26.
    const int64_t end = ((q + 1) * n + 3) / 4;  // points at angles q x 90 .. below (q + 1) x 90 degrees
    for (int64_t i = (q * n + 3) / 4; i < end;) {
      const TPoint64 p = at(i);
      const int32_t sx = side(p.x, W - 1), sy = side(p.y, H - 1);
      if (sx == 0 && sy == 0) {
        paint(int32_t(p.x), int32_t(p.y));
        ++i;
        continue;
      }
      // A point beyond a corner counts as outside by x; its y is then clamped to the corner.
      const bool byX = sx != 0;
      const auto outside = [&](const TPoint64& m) { return byX ? side(m.x, W - 1) == sx : side(m.y, H - 1) == sy; };
      int64_t last = i, high = end - 1;
      while (last < high) {
        // Rounds up so that last = 4, high = 5 tries 5; rounding down would try 4 again for ever.
        const int64_t middle = last + (high - last + 1) / 2;
        if (outside(at(middle)))
          last = middle;
        else
          high = middle - 1;
      }
      const TPoint64 e = at(last);
      // The run's first and last point, projected onto the border line it lies beyond. A run
      // wholly past a corner shrinks to that corner pixel.
      const int64_t from = byX ? std::clamp<int64_t>(p.y, 0, H - 1) : std::clamp<int64_t>(p.x, 0, W - 1);
      const int64_t to = byX ? std::clamp<int64_t>(e.y, 0, H - 1) : std::clamp<int64_t>(e.x, 0, W - 1);
      const int32_t edge = byX ? (sx < 0 ? 0 : W - 1) : (sy < 0 ? 0 : H - 1);
      for (int64_t k = std::min(from, to); k <= std::max(from, to); ++k) {
        if (byX)
          paint(edge, int32_t(k));
        else
          paint(int32_t(k), edge);
      }
      i = last + 1;
    }
  }
}

}  // namespace

void _KVRemoveRedEyes(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  for (int32_t y = y1; y < y2; ++y) {
    TRGB* row = Row(*bitmap, y);
    for (int32_t x = x1; x < x2; ++x) RemoveRedEye(row[x]);
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

namespace {

// One pixel of the colour in the format, as its bytes; empty for formats without one.
std::vector<uint8_t> FillPixel(TKVPixelFormat format, TRGB colour) {
  const int32_t grey = (colour.r * gRedToGrayCoef + colour.g * gGreenToGrayCoef + colour.b * gBlueToGrayCoef) / 100;
  const auto bytesOf = [](const auto& value) {
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
  };
  switch (format) {
    case kv24RGB: return bytesOf(colour);
    case kv8g: return {uint8_t(grey)};
    // 257 spreads the byte over the full range: 255 becomes 65535.
    case kv16g: return bytesOf(uint16_t(grey * 257));
    case kv32f: return bytesOf(float(grey / 255.0));
    case kv48RGB: return bytesOf(TRGB48{uint16_t(colour.r * 257), uint16_t(colour.g * 257), uint16_t(colour.b * 257)});
    case kvCMYK: return bytesOf(KVRGB2CMYK(colour));
    case kvCIELab: return bytesOf(KVRGB2CIELAB(colour));
    default: return {};
  }
}

}  // namespace

void _Fill(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB colour,
           const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  const std::vector<uint8_t> pixel = FillPixel(format, colour);
  // kv1g also comes back empty but is written bit by bit below, so it must pass.
  if (format != kv1g && pixel.empty()) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  for (int32_t y = y1; y < y2; ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    if (format == kv1g) {
      for (int32_t x = x1; x < x2; ++x) {
        // The leftmost pixel is the high bit: x = 10 is bit 0x20 of byte 1.
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = colour.r ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
      }
      continue;  // no progress for 1-bit fills
    }
    for (int32_t x = x1; x < x2; ++x) std::memcpy(row + int64_t(x) * pixel.size(), pixel.data(), pixel.size());
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

void _PaintMark(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t gap, TRGB colour,
                const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  // Counters run 0..gap; a gap of 0 or less keeps them at 0.
  const auto next = [gap](int64_t counter) { return counter + 1 > gap ? 0 : counter + 1; };
  // Only a counter of 0 paints: with gap 2 it runs 0, 1, 2, 0, so every third row and column is
  // marked.
  int64_t rowCounter = 0;
  for (int32_t y = y1; y < y2; ++y) {
    if (rowCounter == 0) {
      TRGB* row = Row(*bitmap, y);
      int64_t columnCounter = 0;
      for (int32_t x = x1; x < x2; ++x) {
        if (columnCounter == 0) row[x] = colour;
        columnCounter = next(columnCounter);
      }
    }
    rowCounter = next(rowCounter);
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

void _Merge(TKVBitmap* bitmap, TKVBitmap* source, int32_t percent, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
            const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || !source || bitmap->GetPixelFormat() != kv24RGB || source->IsEmpty()) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  TKVBitmap converted;
  // Merging a bitmap with itself needs the copy too, or later rows could read pixels already
  // blended.
  if (source->GetPixelFormat() != kv24RGB || source == bitmap) {
    converted.Assign(source);
    converted.RemoveAlphaChannel();
    if (converted.GetPixelFormat() != kv24RGB) converted.ConvertToPixelFormat(kv24RGB);
    source = &converted;
  }
  // 64-bit, since offset times source size can pass 32 bits. A source 4 wide in a rectangle 10
  // wide supplies columns 0, 0, 0, 1, 1, 2, 2, 2, 3, 3.
  const int64_t sw = source->GetWidth(), sh = source->GetHeight(), w = x2 - x1, h = y2 - y1;
  const double keep = percent / 100.0, take = (100.0 - percent) / 100.0;
  for (int32_t y = y1; y < y2; ++y) {
    const TRGB* in = Row(*source, int32_t((y - y1) * sh / h));
    uint8_t* out = bitmap->GetScanLine(y);
    for (int32_t x = x1; x < x2; ++x) {
      const uint8_t* s = &in[(x - x1) * sw / w].b;
      uint8_t* d = out + 3 * int64_t(x);
      // percent 75 turns 200 over 100 into 175; weights from a percent outside 0..100 can
      // overshoot and are clamped.
      for (int c = 0; c < 3; ++c) d[c] = Nearest(d[c] * keep + s[c] * take);
    }
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

bool _PaintPenMarker(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t width, TRGB pen, TRGB replace,
                     int32_t tolerance) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return false;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  TKVBitmap* alpha = bitmap->GetHasAlphaChannel() ? bitmap->GetAlphaChannel() : nullptr;
  const auto paint = [&](int32_t px, int32_t py) {
    TRGB& p = Row(*bitmap, py)[px];
    // The largest channel difference decides, so a negative tolerance paints nothing.
    const int32_t d = std::max({std::abs(p.r - replace.r), std::abs(p.g - replace.g), std::abs(p.b - replace.b)});
    if (d > tolerance) return;
    p = pen;
    if (alpha) alpha->GetScanLine(py)[px] = 255;
  };
  // Radius 0 would yield no ring points, so the centre is painted on its own; a width below 2
  // stops there.
  paint(x, y);
  // Rings past the farthest corner only meet border pixels the last ring met.
  const double farX = std::max(x, W - 1 - x), farY = std::max(y, H - 1 - y);
  const int64_t farthest = int64_t(std::ceil(std::hypot(farX, farY))) + 1;
  // Caps the work for a huge width: from the corner of a 100 x 100 picture the limit is 142.
  const int64_t r = std::min<int64_t>(width / 2, farthest);
  // Rings overlap, but painting a pixel again writes the same pen colour or fails the tolerance
  // test.
  for (int64_t c = 1; c <= r; ++c) PaintRing(W, H, x, y, c, paint);
  return true;
}
