// Palette of at most N colours for an image, and the palette index of any colour.
#pragma once
#include <cstdint>
#include <span>

#include "imaging/core/pixel_format.h"

class TKVBitmap;

class TKVQuantizer {
public:
  // Fills palette[0 .. colours - 1] for the image; quality -1 is automatic.
  TKVQuantizer(TKVBitmap* bitmap, std::span<TRGB> palette, int32_t colours, int32_t quality, int32_t method);
  ~TKVQuantizer();
  TKVQuantizer(const TKVQuantizer&) = delete;
  TKVQuantizer& operator=(const TKVQuantizer&) = delete;

  int32_t GetRGBIndex(TRGB colour);
};
