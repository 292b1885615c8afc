/*
 * Hands out bitmap rows as 24-bit pixels, either as a pointer into the bitmap or converted into
 * one buffer that the next Read overwrites. The palette is copied at construction, so later
 * palette changes go unseen.
 */
#include "imaging/core/engines/rgb_rows.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_conversion.h"

namespace {

void RowToRGB(TKVPixelFormat format, const uint8_t* row, const TRGB* palette, int32_t width, TRGB* out) {
  if (format == kvnull)
    std::fill_n(out, width, TRGB{0, 0, 0});
  else if (format == kv24RGB)
    std::memcpy(out, row, size_t(width) * 3);
  else
    KVConvertRow(format, row, palette, kv24RGB, out, width);
}

}  // namespace

TRGBRowReader::TRGBRowReader(TKVBaseBitmap& bitmap)
    : bitmap_(bitmap), format_(bitmap.GetPixelFormat()), width_(std::max(bitmap.GetWidth(), 0)) {
  if (format_ == kv8p)
    for (int32_t i = 0; i < 256; ++i) palette_[i] = bitmap.GetPalette(i);
  if (format_ != kv24RGB) buffer_.resize(size_t(width_));
}

const TRGB* TRGBRowReader::Read(int32_t y) {
  const uint8_t* row = bitmap_.GetScanLine(y);
  // The cast relies on TRGB being three packed bytes; buffer_ stays empty for this format.
  if (format_ == kv24RGB) return reinterpret_cast<const TRGB*>(row);
  RowToRGB(format_, row, palette_, width_, buffer_.data());
  return buffer_.data();
}
