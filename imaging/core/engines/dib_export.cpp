// Writing a rectangle of a bitmap as a packed DIB.
#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/core/engines/rgb_rows.h"

namespace {

// Stores v lowest byte first, one byte at a time, so neither the byte order of the host nor the
// alignment of p matters.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int32_t DibBitsOf(TKVPixelFormat format) {
  switch (format) {
    case kv1g: return 1;
    case kv8p:
    case kv8g: return 8;
    default: return 24;
  }
}

// Fills in just the nonzero fields and so relies on the caller's zeroed block. Compression stays 0
// (plain rows), and the colours-used field stays 0, which means a full table of 2 or 256 entries.
// The positive height declares bottom-up rows, matching the order in which they are written.
void WriteHeader(uint8_t* p, int32_t width, int32_t height, int32_t bits) {
  Put32(p, 40);
  Put32(p + 4, uint32_t(width));
  Put32(p + 8, uint32_t(height));
  p[12] = 1;  // planes
  p[14] = uint8_t(bits);
}

void WriteTable(uint8_t* p, TKVBaseBitmap& bitmap, TKVPixelFormat format) {
  if (format == kv1g) {
    // Entry 0 is already black in the zeroed block, so just entry 1 (white) needs writing.
    Put32(p + 4, 0xFFFFFFFF);
  } else if (format == kv8p) {
    for (int32_t i = 0; i < 256; ++i) {
      const TRGB c = bitmap.GetPalette(i);
      p[i * 4] = c.b, p[i * 4 + 1] = c.g, p[i * 4 + 2] = c.r;
    }
  } else if (format == kv8g) {
    for (int32_t i = 0; i < 256; ++i) std::memset(p + i * 4, i, 3);
  }
}

}  // namespace

GlobalBlock _CopyBitmaptoDIBEx(TKVBaseBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!bitmap) return {};
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (x2 == 0) x2 = width;
  if (y2 == 0) y2 = height;
  x1 = std::max(x1, 0), y1 = std::max(y1, 0);
  x2 = std::min(x2, width), y2 = std::min(y2, height);
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (x1 >= x2 || y1 >= y2 || format == kvnull) return {};

  const int32_t bits = DibBitsOf(format);
  const int64_t w = x2 - x1, h = y2 - y1;
  // Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words,
  // 32 bytes.
  const int64_t rowLen = (w * bits + 31) / 32 * 4;
  const int64_t tableBytes = bits == 1 ? 8 : bits == 8 ? 1024 : 0;
  GlobalBlock block;
  try {
    block = GlobalBlock(44 + tableBytes + rowLen * h);  // zeroed: padding and spare bytes stay 0
  } catch (const std::bad_alloc&) {
    return {};
  }
  uint8_t* p = block.Data();
  WriteHeader(p, int32_t(w), int32_t(h), bits);
  WriteTable(p + 40, *bitmap, format);

  uint8_t* rows = p + 40 + tableBytes;
  const bool direct = format == kv1g || format == kv8p || format == kv8g || format == kv24RGB;
  TRGBRowReader reader(*bitmap);
  for (int64_t j = 0; j < h; ++j) {
    // The first row stored is the bottom one, y2 - 1, and the last is y1.
    const auto y = static_cast<int32_t>(y2 - 1 - j);
    uint8_t* out = rows + j * rowLen;
    if (!direct) {
      std::memcpy(out, reader.Read(y) + x1, size_t(w) * 3);
    } else if (bits == 1) {
      // Here x1 counts bits, and a value such as 3 falls inside a byte, where a memcpy could not
      // start.
      _CopyBits(out, bitmap->GetScanLine(y), 0, x1, int32_t(w), bitmap->GetRowLen());
    } else {
      const int32_t bytes = bits / 8;
      std::memcpy(out, bitmap->GetScanLine(y) + int64_t(x1) * bytes, size_t(w) * bytes);
    }
  }
  return block;
}
