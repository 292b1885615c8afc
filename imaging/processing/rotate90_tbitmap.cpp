// Quarter turns of class-library bitmaps: whole pixels of the bitmap's own depth move.
#include <cstring>
#include <vector>

#include "imaging/processing/flip_rotate90.h"
#include "platform/bitmap.h"

namespace {

// Pixel x of a row of 1 or 4 bits a pixel, most significant bits leftmost.
uint8_t GetPacked(const uint8_t* row, int32_t x, int32_t bits) {
  // At 4 bits, x = 3 gives perByte 2 and shift 8 - 4 * 2 = 0, the low half of byte 1; at 1 bit, x
  // = 0 gives shift 7, the top bit.
  const int32_t perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
  return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << bits) - 1));
}

void SetPacked(uint8_t* row, int32_t x, int32_t bits, uint8_t value) {
  const int32_t perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
  const auto mask = static_cast<uint8_t>(((1 << bits) - 1) << shift);
  uint8_t& byte = row[x / perByte];
  // Changes the pixel's own bits and keeps its neighbours in the byte, as QuarterTurn fills a
  // packed row pixel by pixel.
  byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

void QuarterTurn(TBitmap* source, TBitmap* dest, bool clockwise) {
  // dest is resized before the source pixels are read, so the two must be different bitmaps.
  if (!source || !dest || source == dest) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight(), bits = source->GetBitCount();
  dest->SetPixelFormat(source->GetPixelFormat());
  dest->SetSize(h, w);
  std::vector<TRGBQuad> table(static_cast<size_t>(source->ColorTableSize()));
  source->GetDIBColorTable(0, int32_t(table.size()), table.data());
  dest->SetDIBColorTable(0, int32_t(table.size()), table.data());
  // Comes after the format, size and colour table are set, so dest takes those over even from an
  // empty source.
  if (source->Empty()) return;
  std::vector<const uint8_t*> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = source->ScanLine(y);
  // 0 below 8 bits, where the packed branch is taken instead.
  const auto bytes = static_cast<size_t>(bits / 8);
  // dest (x, y) = source (y, H-1-x) clockwise, source (W-1-y, x) counter-clockwise.
  for (int32_t y = 0; y < w; ++y) {
    uint8_t* out = dest->ScanLine(y);
    for (int32_t x = 0; x < h; ++x) {
      // For a 3 x 2 source turned clockwise, dest (0, 0) reads source (0, 1), its bottom left
      // pixel.
      const int32_t sx = clockwise ? y : w - 1 - y, sy = clockwise ? h - 1 - x : x;
      const uint8_t* in = rows[size_t(sy)];
      if (bits < 8)
        SetPacked(out, x, bits, GetPacked(in, sx, bits));
      else
        std::memcpy(out + size_t(x) * bytes, in + size_t(sx) * bytes, bytes);
    }
  }
}

}  // namespace

void _Rot90o(TBitmap* source, TBitmap* dest) { QuarterTurn(source, dest, true); }
void _Rot90(TBitmap* source, TBitmap* dest) { QuarterTurn(source, dest, false); }
