// The built-in thumbnail frames: PNG pictures the grid draws around each thumbnail, and the
// rectangle inside each where the thumbnail goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics_types.h"

struct TKVPresetImage {
  int32_t dataSize = 0;           // bytes of PNG data
  const uint8_t* data = nullptr;  // static, not owned
  int32_t fileType = 0;           // the format registry's type of the data
  TRect innerRect{0, 0, 0, 0};    // in the picture's pixels
};

// The four frames, index 0 to 3.
const std::vector<TKVPresetImage>& kvgPresetImages();
