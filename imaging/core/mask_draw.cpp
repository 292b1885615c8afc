// TKVMask: drawing the mask on the screen through a cache scaled to the area shown.
#include <QImage>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/core/mask.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

// Steps in 14-bit fixed point: cache column c shows mask column srcX + (xStep x c) >> 14.
struct TKVMask::TScaled {
  // 16384 stands for one mask pixel. 100 mask columns on 200 cache columns give xStep = 8192, and
  // cache column 5 shows mask column srcX + (40960 >> 14) = srcX + 2.
  int64_t xStep, yStep;
  int32_t srcX, srcY, srcW, srcH;
  int32_t dstW, dstH;
  // Set by DrawOutline after ScaleIntoCache, which overwrites the whole struct and leaves them 0.
  int32_t lastCol = 0, lastRow = 0;  // of the outline scan
};

namespace {
constexpr TColor kOuterGrey = 0x616161;  // (97, 97, 97)

// The limits are tested first because converting an out-of-range double to an integer is
// undefined. Values between them are cut toward zero, so -0.5 with low = -1 gives 0.
int64_t TruncClamped(double v, int64_t low, int64_t high) {
  if (!(v > double(low))) return low;  // also NaN
  if (v >= double(high)) return high;
  return static_cast<int64_t>(v);
}

}  // namespace

void TKVMask::ResizeCache(int32_t dstW, int32_t dstH) {
  if (dstW == cacheWidth_ && dstH == cacheHeight_ && !cache_.empty()) return;
  const int32_t rowLen = KVBitmapRowLen(dstW, bitsPerPixel_, 32);
  std::vector<uint8_t> cache(static_cast<size_t>(int64_t(rowLen) * dstH));
  std::vector<uint8_t*> rows(static_cast<size_t>(dstH));
  // Rows are stored bottom-up: with 3 rows, row 0 starts at 2 * rowLen and row 2 at 0. Moving the
  // vector below keeps its heap block, so these pointers stay valid, and the members change only
  // after both allocations have succeeded.
  for (int32_t i = 0; i < dstH; ++i) rows[i] = cache.data() + int64_t(rowLen) * (dstH - 1 - i);
  cache_ = std::move(cache);
  cacheRows_ = std::move(rows);
  cacheWidth_ = dstW;
  cacheHeight_ = dstH;
  cacheRowLen_ = rowLen;
}

// Nearest-neighbour scaling of the box's part of the source area into the cache; the rest of the
// cache is 0. False when there is nothing to scale.
bool TKVMask::ScaleIntoCache(int32_t dstW, int32_t dstH, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                             TScaled& s) {
  if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1 || !bits_) return false;
  ResizeCache(dstW, dstH);
  std::memset(cache_.data(), 0, cache_.size());
  // The lower limit of 1 matters to DrawOutline and DrawOuter, which divide by the steps; 1 mask
  // column on 20000 cache columns would otherwise truncate to 0.
  s = TScaled{std::max<int64_t>(1, TruncClamped(double(srcW) / dstW * 16384, 0, INT64_MAX / 4)),
              std::max<int64_t>(1, TruncClamped(double(srcH) / dstH * 16384, 0, INT64_MAX / 4)),
              srcX, srcY, srcW, srcH, dstW, dstH};
  if (IsEmpty()) return true;
  const double zy = double(dstH) / srcH, zx = double(dstW) / srcW;
  // The box edges in cache coordinates; the + 1 takes the far edge of the last box pixel. Box rows
  // 10 to 19 out of 100 shown on 50 cache rows give 5 to 10.
  const int64_t firstRow = TruncClamped((double(Y1) - srcY) * zy, 0, dstH);
  const int64_t lastRow = TruncClamped((double(Y2) - srcY + 1) * zy, -1, dstH - 1);
  const int64_t firstCol = TruncClamped((double(X1) - srcX) * zx, 0, dstW);
  const int64_t lastCol = TruncClamped((double(X2) - srcX + 1) * zx, -1, dstW - 1);
  if (firstCol > lastCol) return true;

  // Byte and bit (8-bit: byte only) of the mask column each cache column reads; bit 0 outside.
  const size_t columns = static_cast<size_t>(lastCol - firstCol + 1);
  std::vector<int32_t> byteOf(columns, 0);
  std::vector<uint8_t> bitOf(columns, 0);
  for (int64_t c = firstCol; c <= lastCol; ++c) {
    const int64_t mc = srcX + ((s.xStep * c) >> 14);
    // Skipped columns keep byte 0 and bit 0, so the AND in the row loops reads a valid byte and
    // yields unselected.
    if (mc < 0 || mc >= width_) continue;
    byteOf[c - firstCol] = static_cast<int32_t>(bitsPerPixel_ == 1 ? mc >> 3 : mc);
    bitOf[c - firstCol] = bitsPerPixel_ == 1 ? static_cast<uint8_t>(0x80 >> (mc & 7)) : 0xFF;
  }
  int64_t previous = -1;
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const int64_t mr = srcY + ((s.yStep * r) >> 14);
    uint8_t* out = cacheRows_[r];
    if (mr < 0 || mr >= height_) {
      previous = -1;
      continue;
    }
    // previous matches only if the row before was filled in this loop, so r - 1 is at least
    // firstRow and complete.
    if (mr == previous) {  // enlarging: the row above shows the same mask row
      std::memcpy(out, cacheRows_[r - 1], static_cast<size_t>(cacheRowLen_));
      continue;
    }
    previous = mr;
    const uint8_t* in = GetScanLine(static_cast<int32_t>(mr));
    if (bitsPerPixel_ == 1) {
      for (size_t i = 0; i < columns; ++i)
        if (in[byteOf[i]] & bitOf[i]) {
          const int64_t c = firstCol + int64_t(i);
          out[c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7));
        }
    } else {
      for (size_t i = 0; i < columns; ++i) out[firstCol + int64_t(i)] = in[byteOf[i]] & bitOf[i];
    }
  }
  return true;
}

bool TKVMask::CacheSelected(int32_t c, int32_t r) const {
  const uint8_t* row = cacheRows_[r];
  return bitsPerPixel_ == 1 ? _GetPixelbw(row, c) != 0 : row[c] != 0;
}

// Whether a selected cache pixel lies on the border of the selection shown.
bool TKVMask::IsOutlineEdge(const TScaled& s, int32_t c, int32_t r) const {
  // The rim of the view is not a border by itself. With X1 = 5 and srcX = 20, column 0 shows mask
  // column 20: the selection goes on to the left, so no line is drawn. A corner pixel in column 0
  // follows this rule only.
  if (c == 0) return s.srcX + ((c * s.xStep) >> 14) <= X1;
  if (c == s.lastCol) return s.srcX + ((c * s.xStep) >> 14) >= X2 || s.srcW == width_;
  if (r == 0) return s.srcY + ((r * s.yStep) >> 14) <= Y1;
  if (r == s.lastRow) return s.srcY + ((r * s.yStep) >> 14) >= Y2 || s.srcH == height_;
  for (int32_t y = std::max(r - 1, 0); y <= std::min(r + 1, s.dstH - 1); ++y)
    for (int32_t x = c - 1; x <= c + 1; ++x)
      if (!CacheSelected(x, y)) return true;
  return false;
}

// 1-bit cache, a row strictly between the first and the last scanned one: the selected pixels of
// byte `byte` that have an unselected neighbour.
uint8_t TKVMask::InteriorEdges1(const TScaled&, int32_t r, int32_t byte) const {
  // A bit stays in all when the pixel and its eight neighbours are selected. The window adds the
  // adjoining bytes so the shifts see across byte ends; a missing byte counts as unselected. With
  // 0x7E in three rows and zeros beside it, all becomes 0x3C and the result is 0x42.
  uint32_t all = 0xFF;
  for (int32_t y = r - 1; y <= r + 1; ++y) {
    const uint8_t* row = cacheRows_[y];
    const uint32_t window = (byte > 0 ? uint32_t(row[byte - 1]) << 16 : 0) | uint32_t(row[byte]) << 8 |
                            (byte + 1 < cacheRowLen_ ? row[byte + 1] : 0);
    all &= ((window & (window << 1) & (window >> 1)) >> 8) & 0xFF;
  }
  return static_cast<uint8_t>(cacheRows_[r][byte] & ~all);
}

void TKVMask::DrawOutline(TCanvas* canvas, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                          int32_t srcY, int32_t srcW, int32_t srcH, int32_t phase, TColor color1, TColor color2) {
  if (!canvas || dstW < 1 || dstH < 1 || IsEmpty()) return;
  TScaled s;
  if (!ScaleIntoCache(dstW, dstH, srcX, srcY, srcW, srcH, s)) return;
  const TColor colors[2] = {ColorToRGB(color1), ColorToRGB(color2)};
  canvas->Pen.Style = psSolid;
  canvas->Pen.Mode = pmCopy;
  // Inverts the step mapping to find the cache rows and columns that can show the box. The + 1
  // makes up for truncation, so the last one may lie just past the box: with srcX = 0 and xStep =
  // 8192, box columns 10 to 19 give 20 to 41.
  const int64_t firstRow = std::max<int64_t>((int64_t(Y1 - int64_t(srcY)) * 16384) / s.yStep, 0);
  const int64_t lastRow = std::min<int64_t>((int64_t(Y2 - int64_t(srcY) + 1) * 16384) / s.yStep + 1, dstH - 1);
  const int64_t firstCol = std::max<int64_t>((int64_t(X1 - int64_t(srcX)) * 16384) / s.xStep, 0);
  const int64_t lastCol = std::min<int64_t>((int64_t(X2 - int64_t(srcX) + 1) * 16384) / s.xStep + 1, dstW - 1);
  if (firstRow > lastRow || firstCol > lastCol) return;
  s.lastCol = static_cast<int32_t>(lastCol);
  s.lastRow = static_cast<int32_t>(lastRow);

  auto draw = [&](int32_t c, int32_t r) {
    const int64_t x = int64_t(dstX) + c, y = int64_t(dstY) + r;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return;
    // Dashes run along x + y: sums 0 to 3 modulo 8 take color2, 4 to 7 color1, and raising phase
    // shifts them. The mask also works for negative sums: -1 gives 7.
    canvas->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), colors[((x + y + phase) & 7) < 4]);
  };
  auto pixelByPixel = [&](int32_t r, int64_t c0, int64_t c1) {
    for (int64_t c = c0; c <= c1; ++c)
      if (CacheSelected(static_cast<int32_t>(c), r) && IsOutlineEdge(s, static_cast<int32_t>(c), r))
        draw(static_cast<int32_t>(c), r);
  };
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    const auto r = static_cast<int32_t>(row);
    // Rows left for the byte path have both neighbouring rows in the cache, as InteriorEdges1
    // needs.
    if (bitsPerPixel_ == 8 || r == 0 || r == lastRow) {
      pixelByPixel(r, firstCol, lastCol);
      continue;
    }
    // Columns 0 and the last one follow their own rules; the others test eight neighbours a byte
    // at a time.
    const int64_t inner0 = std::max<int64_t>(firstCol, 1), inner1 = lastCol - 1;
    if (firstCol == 0) pixelByPixel(r, 0, 0);
    for (int64_t byte = inner0 >> 3; inner0 <= inner1 && byte <= inner1 >> 3; ++byte) {
      uint8_t edges = InteriorEdges1(s, r, static_cast<int32_t>(byte));
      for (; edges; edges &= static_cast<uint8_t>(edges - 1)) {
        // The loop step clears the lowest set bit, which is the rightmost pixel remaining. For
        // 0x42 in byte 2 this yields column 16 + 7 - 1 = 22, then 17.
        const int64_t c = byte * 8 + 7 - std::countr_zero(static_cast<unsigned>(edges));
        if (c >= inner0 && c <= inner1) draw(static_cast<int32_t>(c), r);
      }
    }
    pixelByPixel(r, lastCol, lastCol);
  }
}

// Covers the cache pixels that show the mask raster, not just its box, and greys the unselected
// ones on every second place of a chequered pattern.
void TKVMask::DrawOuter(TBitmap* bitmap, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                        int32_t srcY, int32_t srcW, int32_t srcH) {
  if (!bitmap || dstW < 1 || dstH < 1 || IsEmpty()) return;
  TScaled s;
  if (!ScaleIntoCache(dstW, dstH, srcX, srcY, srcW, srcH, s)) return;
  const int32_t bitmapW = bitmap->GetWidth(), bitmapH = bitmap->GetHeight();
  const int64_t firstRow = std::max<int64_t>((-int64_t(srcY) * 16384) / s.yStep, 0);
  const int64_t lastRow =
      std::min<int64_t>({((int64_t(height_) - srcY) * 16384) / s.yStep + 1, dstH - 1, int64_t(bitmapH) - 1});
  const int64_t firstCol = std::max<int64_t>((-int64_t(srcX) * 16384) / s.xStep, 0);
  const int64_t lastCol =
      std::min<int64_t>({((int64_t(width_) - srcX) * 16384) / s.xStep + 1, dstW - 1, int64_t(bitmapW) - 1});
  const TPixelFormat format = bitmap->GetPixelFormat();
  const int64_t pixelBytes = format == pf24bit ? 3 : format == pf32bit ? 4 : 0;
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const int64_t y = int64_t(dstY) + r;
    if (y >= bitmapH) break;
    if (y < 0) continue;
    uint8_t* row = pixelBytes ? bitmap->ScanLine(static_cast<int32_t>(y)) : nullptr;
    // Starts where r + c is even: firstCol = 3 begins at column 4 in row 4 and at column 3 in row
    // 5.
    for (int64_t c = firstCol + ((r + firstCol) & 1); c <= lastCol; c += 2) {
      const int64_t x = int64_t(dstX) + c;
      if (x >= bitmapW) break;
      if (x < 0 || CacheSelected(static_cast<int32_t>(c), static_cast<int32_t>(r))) continue;
      // Writes the same grey as kOuterGrey; its three bytes are equal, so their order does not
      // matter, and the fourth byte of a 32-bit pixel stays as it is.
      if (row)
        std::memset(row + x * pixelBytes, 97, 3);
      else
        bitmap->Canvas().SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), kOuterGrey);
    }
  }
}

// Inverts what lies under the selection by an exclusive or with an image of it: white flips a
// canvas pixel, black leaves it. Masks that are not 1-bit are ignored.
void TKVMask::InvertCanvas(TCanvas* canvas, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                           int32_t srcY, int32_t srcW, int32_t srcH) {
  if (!canvas || !canvas->Target() || bitsPerPixel_ != 1 || IsEmpty()) return;
  TScaled s;
  if (!ScaleIntoCache(dstW, dstH, srcX, srcY, srcW, srcH, s)) return;
  // Only the part of the destination on the canvas is built: selected pixels white, others black.
  const int64_t x0 = std::max<int64_t>(0, -int64_t(dstX)), y0 = std::max<int64_t>(0, -int64_t(dstY));
  const int64_t x1 = std::min<int64_t>(dstW, int64_t(canvas->Target()->TargetWidth()) - dstX);
  const int64_t y1 = std::min<int64_t>(dstH, int64_t(canvas->Target()->TargetHeight()) - dstY);
  if (x0 >= x1 || y0 >= y1) return;
  QImage area(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), QImage::Format_RGB32);
  // QImage reports a failed allocation as a null image rather than by throwing.
  if (area.isNull()) throw std::bad_alloc();
  for (int64_t r = y0; r < y1; ++r) {
    auto* out = reinterpret_cast<QRgb*>(area.scanLine(static_cast<int>(r - y0)));
    const uint8_t* in = cacheRows_[r];
    for (int64_t c = x0; c < x1; ++c) out[c - x0] = _GetPixelbw(in, static_cast<int32_t>(c)) ? 0xFFFFFFFF : 0xFF000000;
  }
  TImageCanvasTarget target(&area);
  TCanvas source(&target);
  // The caller's copy mode is put back on both ways out, normal and by exception.
  const TCopyMode saved = canvas->CopyMode;
  canvas->CopyMode = cmSrcInvert;
  try {
    canvas->CopyRect(TRect{static_cast<int32_t>(dstX + x0), static_cast<int32_t>(dstY + y0),
                           static_cast<int32_t>(dstX + x1), static_cast<int32_t>(dstY + y1)},
                     source, TRect{0, 0, area.width(), area.height()});
  } catch (...) {
    canvas->CopyMode = saved;
    throw;
  }
  canvas->CopyMode = saved;
}
