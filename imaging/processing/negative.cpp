// Negatives of every pixel format.
#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/tone_math.h"

namespace {

TRGB Complement(TRGB c) { return TRGB{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)}; }

// Pixels keep their indices and only the palette entries change, so the whole image turns negative
// at once.
void NegativePalette(TKVBitmap* bitmap) {
  for (int32_t i = 0; i < bitmap->GetPaletteLen(); ++i) bitmap->SetPalette(i, Complement(bitmap->GetPalette(i)));
}

// Complements columns x1..x2-1 of one row.
void NegativeRow(TKVPixelFormat format, uint8_t* row, int32_t x1, int32_t x2) {
  switch (format) {
    case kv1g:
      // The leftmost pixel of a byte is its top bit: x = 10 flips mask 0x20 of byte 1, and
      // neighbours outside the range keep their bits.
      for (int32_t x = x1; x < x2; ++x) row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
      break;
    case kv8g:
      for (int32_t x = x1; x < x2; ++x) row[x] = uint8_t(255 - row[x]);
      break;
    case kv16g:
    case kv48RGB: {
      // Columns become sample indices: with three samples a pixel, x1 = 2 starts at sample 6.
      const int32_t samples = format == kv16g ? 1 : 3;
      auto* p = reinterpret_cast<uint16_t*>(row);
      for (int32_t i = x1 * samples; i < x2 * samples; ++i) p[i] = uint16_t(65535 - p[i]);
      break;
    }
    case kv24RGB:
      for (int32_t i = x1 * 3; i < x2 * 3; ++i) row[i] = uint8_t(255 - row[i]);
      break;
    case kv32f: {
      auto* p = reinterpret_cast<float*>(row);
      // Nothing is clamped, so 1.5 becomes -0.5 and a second pass brings it back.
      for (int32_t x = x1; x < x2; ++x) p[x] = 1 - p[x];
      break;
    }
    case kvCMYK: {
      auto* p = reinterpret_cast<TCMYK*>(row);
      // The complement is taken in RGB, so the result carries the 8-bit rounding of both
      // conversions.
      for (int32_t x = x1; x < x2; ++x) p[x] = KVRGB2CMYK(Complement(KVCMYK2RGB(p[x])));
      break;
    }
    case kvCIELab: {
      auto* p = reinterpret_cast<TCIELab*>(row);
      for (int32_t x = x1; x < x2; ++x) p[x] = KVRGB2CIELAB(Complement(KVCIELAB2RGB(p[x])));
      break;
    }
    default:
      break;
  }
}

}  // namespace

void _Negative(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress,
               void* sender) {
  if (!bitmap || bitmap->IsEmpty()) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  // Must precede the rectangle check: a palette is shared by all pixels, so the rectangle is
  // ignored and no progress is reported.
  if (format == kv8p) {
    NegativePalette(bitmap);
    return;
  }
  // NegativeRow does no bounds checks of its own and relies on these limits.
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  for (int32_t y = y1; y < y2; ++y) {
    NegativeRow(format, bitmap->GetScanLine(y), x1, x2);
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}
