// Reads the rows of a bitmap of any pixel format as kv24RGB pixels.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/core/pixel_format.h"

class TKVBaseBitmap;

// Pixels read as GetPixels reads them: kv1g 0 or 255, kv8p through the palette, 16-bit and
// 48-bit samples by their high byte, kv32f as value x 255 (clamped), kvCMYK and kvCIELab
// converted, kvnull black.
class TRGBRowReader {
public:
  explicit TRGBRowReader(TKVBaseBitmap& bitmap);
  // Row y (0 = top): GetWidth pixels. Valid until the next Read or until the bitmap's row
  // mapping changes (a kv24RGB row is handed out directly).
  const TRGB* Read(int32_t y);
  int32_t Width() const { return width_; }

private:
  TKVBaseBitmap& bitmap_;
  TKVPixelFormat format_;
  int32_t width_;
  TRGB palette_[256] = {};
  std::vector<TRGB> buffer_;
};
