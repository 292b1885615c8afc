// TKVBitmap: exact copies of clipped rectangles between bitmaps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/bitmap_copy.h"

namespace {
// Copies a rectangle of pixels between bitmaps without scaling. CopyRectTo clips the corners and
// the size through ClipRectCopy, picks one copy kind from the two pixel formats, then works row by
// row on the clipped values. Format pairs that have no kind, such as kv24RGB into kv1g, copy
// nothing and raise nothing.
enum class TRectCopy { None, Bits, BitsToRGB, Bytes };

// The kv1g pair is tested before the equal-format case because Bytes counts whole bytes per pixel,
// and one bit per pixel divided by 8 would give 0.
TRectCopy RectCopyKind(TKVPixelFormat source, TKVPixelFormat dest) {
  if (source == kv1g && dest == kv1g) return TRectCopy::Bits;
  if (source == kv1g && dest == kv24RGB) return TRectCopy::BitsToRGB;
  if (source == dest && source != kvnull) return TRectCopy::Bytes;
  return TRectCopy::None;
}
}  // namespace

bool TKVBitmap::ClipRectCopy(TKVBitmap& source, TKVBitmap& dest, int32_t& srcX, int32_t& srcY, int32_t& dstX,
                             int32_t& dstY, int32_t& width, int32_t& height) {
  if (source.IsEmpty() || dest.IsEmpty()) return false;
  // In int64: any int32 corner and size may come in.
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
  // A destination corner left of 0 drops the hidden columns on both sides: srcX 10, dstX -3 and
  // width 20 become 13, 0 and 17.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  const int64_t sourceWidth = source.GetWidth(), sourceHeight = source.GetHeight();
  sx = std::clamp<int64_t>(sx, 0, sourceWidth - 1);
  sy = std::clamp<int64_t>(sy, 0, sourceHeight - 1);
  // A destination corner past the right or bottom edge leaves nothing to copy.
  w = std::min({w, sourceWidth - sx, dest.GetWidth() - dx});
  h = std::min({h, sourceHeight - sy, dest.GetHeight() - dy});
  if (w <= 0 || h <= 0) return false;
  // The caller's values change only on success. Width and height are positive here, so both
  // corners lie inside their bitmaps and the values fit int32.
  srcX = static_cast<int32_t>(sx);
  srcY = static_cast<int32_t>(sy);
  dstX = static_cast<int32_t>(dx);
  dstY = static_cast<int32_t>(dy);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

void TKVBitmap::CopyRectTo(TKVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                           int32_t height) {
  if (!ClipRectCopy(*this, dest, srcX, srcY, dstX, dstY, width, height)) return;

  const TRectCopy kind = RectCopyKind(GetPixelFormat(), dest.GetPixelFormat());
  if (kind == TRectCopy::None) return;
  const int64_t pixelBytes = bitsPerPixel_ / 8;
  const bool self = &dest == this;
  std::vector<uint8_t> selfRow(self ? static_cast<size_t>(rowLen_) : 0);
  // A copy onto itself also writes rows, so the scope then takes the bitmap's own Access instead
  // of read only.
  TKVAccessScope reading(*this, self ? Access : TKVDataAccess{kvdRead});

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = GetScanLine(srcY + y);
    if (self) {  // the destination row may be mapped over the source row
      std::memcpy(selfRow.data(), in, selfRow.size());
      in = selfRow.data();
    }
    uint8_t* out = dest.GetScanLine(dstY + y);
    switch (kind) {
      case TRectCopy::Bits:
        _CopyBits(out, in, dstX, srcX, width, rowLen_);
        break;
      case TRectCopy::BitsToRGB: {
        auto* rgb = reinterpret_cast<TRGB*>(out) + dstX;
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t v = _GetPixelbw(in, srcX + x) ? 255 : 0;
          rgb[x] = TRGB{v, v, v};
        }
        break;
      }
      case TRectCopy::Bytes:
        std::memmove(out + dstX * pixelBytes, in + srcX * pixelBytes, static_cast<size_t>(width * pixelBytes));
        break;
      case TRectCopy::None:
        break;
    }
  }
}
