// YUV video frames of capture drivers, named by their four-character codes, into kv24RGB.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "imaging/core/pixel_format.h"
#include "platform/fourcc.h"

class TKVBaseBitmap;

// Y'CbCr (video range) to RGB: Y' = 1.164 (y - 16), red = Y' + 1.596 (v - 128), green =
// Y' - 0.813 (v - 128) - 0.391 (u - 128), blue = Y' + 2.018 (u - 128); rounded, clamped.
void YUV2RGB(int32_t y, int32_t u, int32_t v, TRGB& pixel);

// Gives image row y (0 = top) of the target, width 24-bit pixels.
using TRGBRowTarget = std::function<TRGB*(int32_t y)>;

// One layout: the bytes a frame of width x height needs, and the conversion of a frame whose
// first data row becomes image row 0 when topDown, else row height - 1.
struct TVideoFormat {
  uint32_t fourCC;
  int64_t (*frameSize)(int64_t width, int64_t height);
  void (*convert)(const uint8_t* data, int32_t width, int32_t height, bool topDown, const TRGBRowTarget& rows);
  bool bottomUpWhenPositive;  // Y41P and cyuv: a positive height means bottom-up rows
};

// The layout of a four-character code (biCompression), or null.
const TVideoFormat* KVFindVideoFormat(uint32_t fourCC);

// The copiers of each layout: bitmap must be allocated kv24RGB; data must hold a whole frame of
// the bitmap's size. Exactly the bitmap's width is converted; a last partial group of pixels
// uses its own chroma, and planar chroma planes are (W + 1) / 2 x (H + 1) / 2 (YVU9: rounded up
// quarters), as capture drivers lay out odd sizes; a frame with plain W / 2 x H / 2 planes is too
// short for an odd size. False, changing nothing, when the bitmap or the data does not fit.
bool _CopyI420ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyYV12ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyYVU9ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyYUY2ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyUYVYToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyYVYUToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyIYU1ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyIYU2ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyY41PToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyY211ToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);
bool _CopyCLJRToBitmap(std::span<const uint8_t> data, TKVBaseBitmap* bitmap, bool topDown);

constexpr uint32_t KVFourCC(const char (&code)[5]) { return mmioFOURCC(std::string_view(code, 4)); }
