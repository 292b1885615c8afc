// Frames made ready for the GIF writers: depth, palette, indices, header values, and their coding.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/core/pixel_format.h"

class TIOParamsVals;
class TKVBitmap;
class TStream;

namespace gif {

// One frame made ready for writing: its colours, the index of every pixel and the header values.
struct TFrame {
  int32_t bits = 8;     // 1..8
  int32_t colours = 0;  // colours of the image; with alpha the entry after them is transparent
  bool alpha = false;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> indices;    // width x height, rows top to bottom
  std::array<TRGB, 256> palette{};  // blue, green, red
  uint8_t background = 0, transparent = 0;

  // 2^bits entries as red, green, blue.
  std::vector<uint8_t> TableBytes() const;
  // 21 F9 04 packed delay index 00.
  std::vector<uint8_t> GraphicControlBytes(const TIOParamsVals& params) const;
};

// Chooses the depth and colours, fills the indices and sets GIF_Transparent when the image has
// an alpha channel. oneBitKeepsColours: a 1-bit request for an image of more than two colours
// keeps it at 8 bits (insertion) instead of converting it to black and white.
void PrepareFrame(TKVBitmap& bitmap, TIOParamsVals& params, bool oneBitKeepsColours, TFrame& frame);

// Runs the installed encoder (the parameters' own, else the global one) on the frame's indices.
// False when none is installed.
bool EncodeFrame(TStream& stream, const TIOParamsVals& params, const TFrame& frame);

}  // namespace gif
