/*
 * Mirrors and turns bitmaps by moving whole pixels. Mirroring works row by row through small
 * buffers, and a half turn is a mirror in both directions. Quarter turns go through KVQuarterTurn,
 * which allocates the destination and copies the palette before TurnInto fills the pixels; the
 * in-place quarter turn runs it on a temporary bitmap and assigns the result back. Row mirrors and
 * quarter turns handle 1-bit pixels on a path of their own, because such a pixel has no byte to
 * copy.
 */
#include "imaging/processing/flip_rotate90.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/engines/bitmap_copy.h"

namespace {

// Pixel bytes of a row (padding left out).
size_t UsedBytes(TKVBitmap& bitmap) { return (size_t(bitmap.GetWidth()) * size_t(bitmap.GetBitCount()) + 7) / 8; }

void MirrorBits(const uint8_t* row, uint8_t* out, int32_t width) {
  const int32_t bytes = (width + 7) / 8;
  std::vector<uint8_t> reversed(static_cast<size_t>(bytes));
  for (int32_t i = 0; i < bytes; ++i) {
    uint8_t b = row[bytes - 1 - i];
    ReverseBitsB(b);
    reversed[i] = b;
  }
  std::memset(out, 0, static_cast<size_t>(bytes));
  // Reversing the bytes and the bits in them mirrors the whole byte run, which brings the unused
  // end bits to the front; the copy starts after them. At width 10 the 16 reversed bits begin with
  // 6 unused ones, so pixel 9 sits at bit 6 and becomes pixel 0.
  _CopyBits(out, reversed.data(), 0, 8 * bytes - width, width, bytes);
}

void MirrorUnits(const uint8_t* row, uint8_t* out, int32_t width, int32_t unit) {
  for (int32_t x = 0; x < width; ++x)
    std::memcpy(out + size_t(x) * size_t(unit), row + size_t(width - 1 - x) * size_t(unit), static_cast<size_t>(unit));
}

void MirrorRows(TKVBitmap& bitmap) {
  const size_t used = UsedBytes(bitmap);
  std::vector<uint8_t> in(used), out(used);
  const int32_t bits = bitmap.GetBitCount();
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    // Mirroring straight within the row would read pixels already overwritten once x passes the
    // middle, hence the copy.
    std::memcpy(in.data(), row, used);
    if (bits == 1) {
      MirrorBits(in.data(), out.data(), bitmap.GetWidth());
    } else {
      MirrorUnits(in.data(), out.data(), bitmap.GetWidth(), bits / 8);
    }
    std::memcpy(row, out.data(), used);
  }
}

void SwapRows(TKVBitmap& bitmap) {
  const size_t used = UsedBytes(bitmap);
  std::vector<uint8_t> top(used), bottom(used);
  // The indexes meet in the middle: at height 5 rows 0 and 4, then 1 and 3 change places, and row
  // 2 stays.
  for (int32_t y = 0, z = bitmap.GetHeight() - 1; y < z; ++y, --z) {
    std::memcpy(top.data(), bitmap.GetScanLine(y), used);
    std::memcpy(bottom.data(), bitmap.GetScanLine(z), used);
    std::memcpy(bitmap.GetScanLine(z), top.data(), used);
    std::memcpy(bitmap.GetScanLine(y), bottom.data(), used);
  }
}

void FlipPixels(TKVBitmap& bitmap, TFlipDir direction) {
  if (bitmap.IsEmpty()) return;
  if (direction == fdHorizontal)
    MirrorRows(bitmap);
  else
    SwapRows(bitmap);
}

// Destination rows built per block in memory, so that each source row is read once per block.
void TurnInto(TKVBitmap& source, TKVBitmap& dest, bool clockwise) {
  const int32_t w = source.GetWidth(), h = source.GetHeight();
  const int32_t bits = source.GetBitCount(), unit = bits / 8;
  const auto destBytes = static_cast<size_t>(dest.GetRowLen());
  // As many destination rows as fit in 4 MB, but at least 8: rows of 12000 bytes give blocks of
  // 349.
  const int32_t block = std::max<int32_t>(8, static_cast<int32_t>((int64_t(4) << 20) / int64_t(destBytes)));
  TKVAccessScope readOnly(source, TKVDataAccess{kvdRead});
  TKVAccessScope writeOnly(dest, TKVDataAccess{kvdWrite});
  std::vector<uint8_t> rows;
  for (int32_t y0 = 0; y0 < w; y0 += block) {
    const int32_t n = std::min(block, w - y0);
    // The 1-bit branch below only sets bits, so the block has to start from zero each time.
    rows.assign(size_t(n) * destBytes, 0);
    for (int32_t x = 0; x < h; ++x) {
      // x is a destination column and so picks a source row. Clockwise with a source height of 2,
      // column 0 comes from row 1: the bottom left pixel lands at the top left.
      const uint8_t* src = source.GetScanLine(clockwise ? h - 1 - x : x);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t column = clockwise ? y0 + k : w - 1 - (y0 + k);
        uint8_t* out = rows.data() + size_t(k) * destBytes;
        if (bits == 1) {
          if (_GetPixelbw(src, column)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else {
          std::memcpy(out + size_t(x) * size_t(unit), src + size_t(column) * size_t(unit), static_cast<size_t>(unit));
        }
      }
    }
    for (int32_t k = 0; k < n; ++k) std::memcpy(dest.GetScanLine(y0 + k), rows.data() + size_t(k) * destBytes, destBytes);
  }
}

}  // namespace

void _FlipEx(TKVBitmap* bitmap, TFlipDir direction) {
  if (!bitmap) return;
  FlipPixels(*bitmap, direction);
  if (bitmap->GetHasAlphaChannel()) FlipPixels(*bitmap->GetAlphaChannel(), direction);
}

void KVQuarterTurn(TKVBitmap* source, TKVBitmap* dest, bool clockwise) {
  // Allocating dest comes before the source is read, so a bitmap cannot be turned into itself
  // here.
  if (!source || !dest || source == dest || source->IsEmpty()) return;
  dest->Allocate(source->GetHeight(), source->GetWidth(), source->GetPixelFormat());
  for (int32_t i = 0; i < source->GetPaletteLen(); ++i) dest->SetPalette(i, source->GetPalette(i));
  TurnInto(*source, *dest, clockwise);
}

void _Rot90oEx(TKVBitmap* source, TKVBitmap* dest) { KVQuarterTurn(source, dest, true); }
void _Rot90oEx8(TKVBitmap* source, TKVBitmap* dest) { KVQuarterTurn(source, dest, true); }
void _Rot90Ex(TKVBitmap* source, TKVBitmap* dest) { KVQuarterTurn(source, dest, false); }
void _Rot90Ex8(TKVBitmap* source, TKVBitmap* dest) { KVQuarterTurn(source, dest, false); }

void KVTurnPixels(TKVBitmap* bitmap, int32_t quarters) {
  if (!bitmap || bitmap->IsEmpty()) return;
  // Brings any count, negative ones too, into 0..3: -1 becomes 3 (clockwise) and -6 becomes 2.
  quarters = ((quarters % 4) + 4) % 4;
  if (quarters == 2) {
    FlipPixels(*bitmap, fdHorizontal);
    FlipPixels(*bitmap, fdVertical);
  } else if (quarters != 0) {
    TKVBitmap turned;
    KVQuarterTurn(bitmap, &turned, quarters == 3);
    bitmap->AssignImage(&turned);
  }
}
