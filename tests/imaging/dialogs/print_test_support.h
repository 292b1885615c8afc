// Shared by the print form tests: a component holding a red 600 x 300 image at 300 dpi.
#pragma once
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"

struct TRedImageComponent {
  TKelvoraIO io;
  explicit TRedImageComponent(int32_t width = 600, int32_t height = 300) {
    TKVBitmap& image = *io.GetKVBitmap();
    image.Allocate(width, height, kv24RGB);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = image.GetScanLine(y);
      for (int32_t x = 0; x < width; ++x) row[3 * x] = 0, row[3 * x + 1] = 0, row[3 * x + 2] = 255;
    }
    io.Params().DpiX = 300;
    io.Params().DpiY = 300;
  }
};
