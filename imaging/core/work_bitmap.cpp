/*
 * Manages one heap block for a raster: an allocation drops the old block and zeroes the fields
 * first, then sets them only once the new block exists, so sizes and block agree even when it
 * throws.
 */
#include "imaging/core/work_bitmap.h"

#include <new>

#include "imaging/core/row_helpers.h"

TKVWorkBitmap::TKVWorkBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width > 0 && height > 0) AllocateBits(width, height, bitsPerPixel);
}

void TKVWorkBitmap::AllocateBits(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bits_ && width == width_ && height == height_ && bitsPerPixel == bitsPerPixel_) return;
  FreeBits();
  if (width < 1 || height < 1 || bitsPerPixel < 1) return;
  const int32_t rowLen = KVBitmapRowLen(width, bitsPerPixel, 32);
  const int64_t size = int64_t(rowLen) * height;
  if (static_cast<uint64_t>(size) > SIZE_MAX / 2) throw std::bad_alloc();
  bits_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  rowLen_ = rowLen;
}

void TKVWorkBitmap::FreeBits() {
  bits_.reset();
  width_ = height_ = bitsPerPixel_ = rowLen_ = 0;
}

void TKVWorkBitmap::SetBit(int32_t row, int32_t col, bool value) {
  uint8_t* byte = GetScanline(row) + (col >> 3);
  // Column 10 lies in byte 1 (10 >> 3) under mask 0x20 (0x80 >> 2), the third bit from the left.
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (col & 7));
  *byte = value ? *byte | bit : *byte & ~bit;
}
