/*
 * Copies bitmaps by first giving the destination the source's pixel format and the wanted size,
 * then the colour table, then the pixels row by row. Table and rows are written into storage that
 * already has its final shape, so Reshape must come first. Source and destination must be
 * different objects; otherwise the copies return without doing anything.
 */
#include "imaging/processing/bitmap_copy_tbitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/engines/bitmap_copy.h"
#include "platform/bitmap.h"

namespace {

void CopyColorTable(const TBitmap& source, TBitmap& dest) {
  const int32_t entries = source.ColorTableSize();
  if (entries == 0) return;
  std::vector<TRGBQuad> table(static_cast<size_t>(entries));
  source.GetDIBColorTable(0, entries, table.data());
  dest.SetDIBColorTable(0, entries, table.data());
}

// dest becomes width x height in format (1 x 1 first, as a fresh bitmap would be).
void Reshape(TBitmap& dest, TPixelFormat format, int32_t width, int32_t height) {
  // A destination that already fits keeps its storage, and its old pixels stay until the caller
  // overwrites them.
  if (dest.GetWidth() == width && dest.GetHeight() == height && dest.GetPixelFormat() == format) return;
  // Shrinking first means the format changes while the bitmap holds a single pixel, not the whole
  // old image.
  dest.SetSize(1, 1);
  dest.SetPixelFormat(format);
  dest.SetSize(width, height);
}

}  // namespace

void KVCopyBitmap(TBitmap* source, TBitmap* dest) {
  if (!source || !dest || source == dest) return;
  if (source->Empty()) {
    Reshape(*dest, source->GetPixelFormat(), 1, 1);
    return;
  }
  Reshape(*dest, source->GetPixelFormat(), source->GetWidth(), source->GetHeight());
  CopyColorTable(*source, *dest);
  // One length serves both bitmaps because Reshape has made their format and width equal.
  const auto len = static_cast<size_t>(source->RowLen());
  for (int32_t y = 0; y < source->GetHeight(); ++y) std::memcpy(dest->ScanLine(y), source->ScanLine(y), len);
}

// The result is never null: for a null source the copy returns at once and the clone stays as
// constructed.
std::unique_ptr<TBitmap> KVCloneBitmap(TBitmap* source) {
  auto clone = std::make_unique<TBitmap>();
  KVCopyBitmap(source, clone.get());
  return clone;
}

void _CopyBitmapRect(TBitmap* source, TBitmap* dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!source || !dest || source == dest) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  // Only 0 stands for the edge; a negative x2 or y2 ends in the empty case below. For a width of
  // 100, x1 = -5 with x2 = 0 gives columns 0 to 99.
  if (x2 == 0 || x2 > w) x2 = w;
  if (y2 == 0 || y2 > h) y2 = h;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  if (x2 <= x1 || y2 <= y1) {
    Reshape(*dest, source->GetPixelFormat(), 1, 1);
    return;
  }
  Reshape(*dest, source->GetPixelFormat(), x2 - x1, y2 - y1);
  CopyColorTable(*source, *dest);
  const int32_t bits = source->GetBitCount();
  for (int32_t i = 0; i < y2 - y1; ++i) {
    const uint8_t* in = source->ScanLine(y1 + i);
    uint8_t* out = dest->ScanLine(i);
    // Whole bytes per pixel allow a plain copy: at 24 bits, x1 = 10 starts at byte 30. At 4 bits,
    // x1 = 3 starts at bit 12, in the middle of a byte, hence the bit copy.
    if (bits >= 8)
      std::memcpy(out, in + int64_t(x1) * bits / 8, static_cast<size_t>(int64_t(x2 - x1) * bits / 8));
    else  // 1 and 4 bits: pixels are runs of bits, the leftmost first
      _CopyBits(out, in, 0, x1 * bits, (x2 - x1) * bits, source->RowLen());
  }
}
