/*
 * Turns rows of several pixel formats into kv24RGB pixels. A reader object fixes the format, width
 * and palette when it is made, then returns rows one at a time, converting into a single buffer of
 * its own unless the bitmap already holds kv24RGB. The bitmap must therefore keep its format and
 * size while the reader is in use.
 */
#include "imaging/processing/rgb_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "platform/exceptions.h"

namespace {

uint8_t FloatToByte(float v) {
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  // Truncates: 0.5 gives 127.5 and so 127.
  return static_cast<uint8_t>(v * 255);
}

TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

}  // namespace

void KVRowToRGB(TKVPixelFormat format, const uint8_t* row, const TRGB* palette, int32_t width, TRGB* out) {
  switch (format) {
    case kv1g:
      for (int32_t x = 0; x < width; ++x) out[x] = Grey((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
      return;
    case kv8p:
      for (int32_t x = 0; x < width; ++x) out[x] = palette[row[x]];
      return;
    case kv8g:
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(row[x]);
      return;
    case kv16g: {
      const auto* s = reinterpret_cast<const uint16_t*>(row);
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(static_cast<uint8_t>(s[x] >> 8));
      return;
    }
    case kv24RGB:
      std::memcpy(out, row, size_t(width) * 3);
      return;
    case kv32f: {
      const auto* s = reinterpret_cast<const float*>(row);
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(FloatToByte(s[x]));
      return;
    }
    case kv48RGB: {
      const auto* s = reinterpret_cast<const TRGB48*>(row);
      for (int32_t x = 0; x < width; ++x)
        out[x] = TRGB{uint8_t(s[x].b >> 8), uint8_t(s[x].g >> 8), uint8_t(s[x].r >> 8)};
      return;
    }
    case kvCMYK:
    case kvCIELab:
      throw Exception("Reading kvCMYK and kvCIELab rows as RGB is not available yet");
    case kvnull:
      break;
  }
  // Reached for kvnull and values outside the enumeration: the row comes out black.
  std::fill_n(out, width, TRGB{0, 0, 0});
}

TRGBRowReader::TRGBRowReader(TKVBaseBitmap& bitmap)
    : bitmap_(bitmap), format_(bitmap.GetPixelFormat()), width_(std::max(bitmap.GetWidth(), 0)) {
  if (format_ == kv8p)
    for (int32_t i = 0; i < 256; ++i) palette_[i] = bitmap.GetPalette(i);
  if (format_ != kv24RGB) buffer_.resize(size_t(width_));
}

// A converted row is overwritten by the next Read; a kv24RGB row points straight into the bitmap,
// so changes to the pixels show through.
const TRGB* TRGBRowReader::Read(int32_t y) {
  const uint8_t* row = bitmap_.GetScanLine(y);
  if (format_ == kv24RGB) return reinterpret_cast<const TRGB*>(row);
  KVRowToRGB(format_, row, palette_, width_, buffer_.data());
  return buffer_.data();
}
