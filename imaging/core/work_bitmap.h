// TKVWorkBitmap: a plain heap raster of any depth with typed element pointers, for scratch work.
#pragma once
#include <cstdint>
#include <memory>

#include "imaging/core/pixel_format.h"

// Rows bottom-up, aligned to 32 bits; row 0 is the top row. Element pointers are not checked.
class TKVWorkBitmap {
public:
  // No block for a size below 1.
  TKVWorkBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
  TKVWorkBitmap(const TKVWorkBitmap&) = delete;
  TKVWorkBitmap& operator=(const TKVWorkBitmap&) = delete;

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetBitsPerPixel() const { return bitsPerPixel_; }
  int32_t GetRowLen() const { return rowLen_; }
  uint8_t* GetBits() { return bits_.get(); }

  // Keeps the block (and its pixels) when size and depth are already these; otherwise a new block
  // whose content is undefined. A size or depth below 1 leaves no block.
  void AllocateBits(int32_t width, int32_t height, int32_t bitsPerPixel);
  void FreeBits();

  uint8_t* GetScanline(int32_t row) { return bits_.get() + int64_t(rowLen_) * (height_ - row - 1); }
  uint8_t* GetPByte(int32_t row, int32_t col) { return GetScanline(row) + col; }
  TRGB* GetPRGB(int32_t row, int32_t col) { return reinterpret_cast<TRGB*>(GetScanline(row) + int64_t(col) * 3); }
  float* GetPSingle(int32_t row, int32_t col) { return reinterpret_cast<float*>(GetScanline(row) + int64_t(col) * 4); }
  int32_t* GetPInteger(int32_t row, int32_t col) {
    return reinterpret_cast<int32_t*>(GetScanline(row) + int64_t(col) * 4);
  }
  double* GetPDouble(int32_t row, int32_t col) {
    return reinterpret_cast<double*>(GetScanline(row) + int64_t(col) * 8);
  }
  // Bit col of the row, the most significant bit of a byte leftmost.
  void SetBit(int32_t row, int32_t col, bool value);

private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerPixel_ = 0;
  int32_t rowLen_ = 0;
  std::unique_ptr<uint8_t[]> bits_;
};
