// Packed device-independent bitmaps (header, colour table or masks, rows) to and from bitmaps.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "imaging/core/pixel_format.h"
#include "platform/global_block.h"

class TBitmap;
class TKVBaseBitmap;
struct TVideoFormat;

// A 40-byte header, the colour table (kv1g: black, white; kv8p: the palette; kv8g: the grey
// ramp), bottom-up rows aligned to 32 bits and 4 spare bytes, all padding zero. kv1g, kv8p,
// kv8g and kv24RGB keep their depth, other formats leave as 24 bits. The half-open rectangle
// [x1, x2) x [y1, y2) (x2 = 0: the width, y2 = 0: the height) is clipped to the image; an
// empty one, or a block that cannot be allocated, gives an empty block.
GlobalBlock _CopyBitmaptoDIBEx(TKVBaseBitmap* bitmap, int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = 0,
                               int32_t y2 = 0);

// Pixel data kept apart from the header; absent: they follow the header and its table.
using TDibBits = std::optional<std::span<const uint8_t>>;

// Reads a packed DIB into the bitmap, allocating it kv1g for 1 bit per pixel and kv24RGB for
// everything else (4, 8, 16, 24 and 32 bits, RLE8, RLE4 and the YUV video layouts). Returns
// biBitCount, or 0 with the bitmap empty when the DIB is malformed, truncated or of a kind
// that is not read.
int32_t _CopyDIB2BitmapEx(std::span<const uint8_t> dib, TKVBaseBitmap* bitmap, TDibBits bits = std::nullopt);
int32_t _CopyDIB2BitmapEx(const GlobalBlock& dib, TKVBaseBitmap* bitmap, TDibBits bits = std::nullopt);
// The same into a class-library bitmap (pf1bit or pf24bit).
int32_t _CopyDIB2Bitmap(std::span<const uint8_t> dib, TBitmap* bitmap, TDibBits bits = std::nullopt);
int32_t _CopyDIB2Bitmap(const GlobalBlock& dib, TBitmap* bitmap, TDibBits bits = std::nullopt);

// A checked DIB, ready to decode into any target of targetBits (1 or 24) per pixel.
struct TDibFrame {
  enum TKind : uint8_t { dkRows, dkRLE8, dkRLE4, dkVideo };
  TKind kind = dkRows;
  int32_t width = 0;
  int32_t height = 0;           // rows, always positive
  int32_t bitCount = 0;         // biBitCount as given
  int32_t targetBits = 24;
  bool topDown = false;         // the first data row is the top row
  bool invert = false;          // 1 bit: the table is white, black; other pairs than black, white go to 24 bits
  std::array<TRGB, 256> table{};  // indices past the DIB's table read black
  std::array<uint32_t, 3> masks{};  // red, green, blue, when bitFields
  bool bitFields = false;           // 16 bits, or 32 bits with compression 3
  const TVideoFormat* video = nullptr;
  std::span<const uint8_t> pixels;
  // The part decoded: columns [partX, partX + partWidth) of rows [partY, partY + partHeight),
  // rows counted from the top. KVReadDibFrame sets the whole frame; a smaller part needs
  // targetBits 24.
  int32_t partX = 0, partY = 0, partWidth = 0, partHeight = 0;
  // Sets the part to the rectangle clipped to the frame; false when nothing is left.
  bool SetPart(int64_t x, int64_t y, int64_t w, int64_t h);
};

// Checks the header, the table and the pixel data against the span in 64-bit arithmetic;
// false for anything that cannot be decoded.
bool KVReadDibFrame(std::span<const uint8_t> dib, TDibBits bits, TDibFrame& frame);
// Row y of a decode target, counted from the top of the part: a reference to a callable that
// lives through the call it is passed to, one plain call per row.
class TDibRowOf {
public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TDibRowOf>)
  TDibRowOf(const F& rowOf)
      : object_(&rowOf), call_([](const void* f, int32_t y) -> uint8_t* { return (*static_cast<const F*>(f))(y); }) {}
  uint8_t* operator()(int32_t y) const { return call_(object_, y); }

private:
  const void* object_;
  uint8_t* (*call_)(const void*, int32_t);
};

// Fills every row of a target allocated frame.partWidth x frame.partHeight at frame.targetBits,
// each row once.
void KVDecodeDibFrame(const TDibFrame& frame, TDibRowOf rowOf);
