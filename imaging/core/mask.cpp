// TKVMask: storage, single pixels, the box and Full, inversion, moves and alpha intersection.
#include "imaging/core/mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/engines/bitmap_copy.h"

// The raster comes from calloc, so it has to go back through free, not delete[].
void TKVMask::TFreeDeleter::operator()(uint8_t* p) const { std::free(p); }


// Both ends are inclusive. The end bytes are masked and the whole bytes between them are filled at
// once. For x1 = 3, x2 = 12 the head mask is 0x1F in byte 0 and the tail mask 0xF8 in byte 1. When
// both ends share a byte the masks are combined: 3 .. 5 gives 0x1F & 0xFC = 0x1C.
void TKVMask::SetBitRun(uint8_t* row, int32_t x1, int32_t x2, bool set) {
  const int32_t first = x1 >> 3, last = x2 >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF00 >> ((x2 & 7) + 1));
  auto put = [&](int32_t i, uint8_t bits) { row[i] = set ? row[i] | bits : row[i] & ~bits; };
  if (first == last) return put(first, head & tail);
  put(first, head);
  if (last - first > 1) std::memset(row + first + 1, set ? 0xFF : 0, static_cast<size_t>(last - first - 1));
  put(last, tail);
}

TKVMask::TKVMask() = default;

TKVMask::~TKVMask() = default;

void TKVMask::SetEmptyBox() {
  X1 = Y1 = INT_MAX;
  X2 = Y2 = 0;
}

void TKVMask::ClampBox() {
  if (IsEmpty()) return;
  X1 = std::clamp(X1, 0, std::max(width_ - 1, 0));
  X2 = std::clamp(X2, 0, std::max(width_ - 1, 0));
  Y1 = std::clamp(Y1, 0, std::max(height_ - 1, 0));
  Y2 = std::clamp(Y2, 0, std::max(height_ - 1, 0));
}

// An empty box takes the point itself, because its INT_MAX and 0 corners are markers, not
// coordinates. The limit of INT32_MAX - 1 keeps X1 from reaching the value that IsEmpty reads as
// empty.
void TKVMask::ExtendBox(int64_t x, int64_t y) {
  const bool empty = IsEmpty();
  X1 = static_cast<int32_t>(std::clamp<int64_t>(empty ? x : std::min<int64_t>(X1, x), 0, INT32_MAX - 1));
  Y1 = static_cast<int32_t>(std::clamp<int64_t>(empty ? y : std::min<int64_t>(Y1, y), 0, INT32_MAX - 1));
  X2 = static_cast<int32_t>(std::clamp<int64_t>(empty ? x : std::max<int64_t>(X2, x), 0, INT32_MAX - 1));
  Y2 = static_cast<int32_t>(std::clamp<int64_t>(empty ? y : std::max<int64_t>(Y2, y), 0, INT32_MAX - 1));
  ClampBox();
}

// ---- storage ----

void TKVMask::AllocateBits(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // The old raster goes before the new one is requested, so a rejected size or a failed allocation
  // leaves a mask without pixels, not the former content.
  FreeBits();
  SetEmptyBox();
  Full = false;
  if (width < 1 || height < 1 || (bitsPerPixel != 1 && bitsPerPixel != 8)) return;
  const int32_t rowLen = KVBitmapRowLen(width, bitsPerPixel, 32);
  const int64_t size = int64_t(rowLen) * height;
  if (static_cast<uint64_t>(size) > SIZE_MAX / 2) throw std::bad_alloc();
  TRaster raster(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
  if (!raster) throw std::bad_alloc();
  bits_ = std::move(raster);
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  rowLen_ = rowLen;
}

void TKVMask::FreeBits() {
  cache_ = {};
  cacheRows_ = {};
  cacheWidth_ = cacheHeight_ = cacheRowLen_ = 0;
  bits_.reset();
  width_ = height_ = bitsPerPixel_ = rowLen_ = 0;
}

void TKVMask::Resize(int32_t width, int32_t height) {
  if (bitsPerPixel_ == 0 || width < 1 || height < 1) return;
  const int32_t rowLen = KVBitmapRowLen(width, bitsPerPixel_, 32);
  const int64_t size = int64_t(rowLen) * height;
  if (static_cast<uint64_t>(size) > SIZE_MAX / 2) throw std::bad_alloc();
  // The old raster stays in place until the copy is done, so a failed allocation leaves the mask
  // unchanged. GetScanLine also needs the old height and row length during the loop, which is why
  // the fields are updated last.
  TRaster raster(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
  if (!raster) throw std::bad_alloc();
  const int32_t rows = std::min(height, height_);
  const size_t bytes = static_cast<size_t>(std::min(rowLen, rowLen_));
  // Pixels cut off (or padding of a narrower row) must not be selected again when the mask grows.
  const int32_t keptWidth = std::min(width, width_);
  for (int32_t y = 0; y < rows; ++y) {
    // Rows are stored bottom-up, so the top row sits at the end of the block. The offset uses the
    // new height to keep the content anchored at the top.
    uint8_t* row = raster.get() + int64_t(rowLen) * (height - 1 - y);
    std::memcpy(row, GetScanLine(y), bytes);
    if (bitsPerPixel_ == 1)
      SetBitRun(row, keptWidth, rowLen * 8 - 1, false);
    else
      std::memset(row + keptWidth, 0, static_cast<size_t>(rowLen - keptWidth));
  }
  bits_ = std::move(raster);
  width_ = width;
  height_ = height;
  rowLen_ = rowLen;
  ClampBox();
}

void TKVMask::Assign(TKVMask* source) {
  if (!source || source == this) return;
  // Same width and depth give the same row length, so the raster can be copied as one block. This
  // also drops the outline cache, which belonged to the old content.
  AllocateBits(source->width_, source->height_, source->bitsPerPixel_);
  if (bits_) std::memcpy(bits_.get(), source->bits_.get(), static_cast<size_t>(int64_t(rowLen_) * height_));
  X1 = source->X1;
  Y1 = source->Y1;
  X2 = source->X2;
  Y2 = source->Y2;
  Full = source->Full;
}

// ---- pixels ----

int32_t TKVMask::GetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = GetScanLine(y);
  // Column 10 is in byte 1 and is shifted down by 7 - 2 = 5 bits.
  if (bitsPerPixel_ == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  return row[x];
}

void TKVMask::SetPixel(int32_t x, int32_t y, int32_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Only selecting grows the box. Clearing a pixel on its edge does not shrink it; SyncRect does
  // that.
  if (value != 0) ExtendBox(x, y);
  uint8_t* row = GetScanLine(y);
  if (bitsPerPixel_ == 1) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = value != 0 ? row[x >> 3] | bit : row[x >> 3] & ~bit;
    // Full can be lost here but not gained, since one pixel says nothing about the others;
    // SyncFull finds it again.
    Full = Full && value != 0;
  } else {
    row[x] = static_cast<uint8_t>(value);
    Full = Full && row[x] == 255;
  }
}

// The box is not touched, so after a fill that changes what is selected a caller has to bring it
// up to date, for example with SyncRect. In a 1-bit mask the value is a pattern for eight pixels:
// 255 selects all of them, while 1 selects only the last of each eight.
void TKVMask::Fill(int32_t value) {
  if (bits_) std::memset(bits_.get(), static_cast<uint8_t>(value), static_cast<size_t>(int64_t(rowLen_) * height_));
  Full = static_cast<uint8_t>(value) == 255;
}

void TKVMask::Empty() {
  Fill(0);
  SetEmptyBox();
}

void TKVMask::SyncRect() {
  SetEmptyBox();
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = GetScanLine(y);
    int32_t first = -1, last = -1;
    if (bitsPerPixel_ == 1) {
      for (int32_t x = 0; x < width_; ++x) {
        // A zero byte holds no selected pixel, so all eight columns are skipped: 7 here and 1 by
        // the loop.
        if ((x & 7) == 0 && row[x >> 3] == 0) {
          x += 7;
          continue;
        }
        if (row[x >> 3] & (0x80 >> (x & 7))) {
          if (first < 0) first = x;
          last = x;
        }
      }
    } else {
      for (int32_t x = 0; x < width_; ++x)
        if (row[x]) {
          if (first < 0) first = x;
          last = x;
        }
    }
    // A row without selected pixels must not reach ExtendBox, which would take -1 as a column and
    // clamp it to 0.
    if (first < 0) continue;
    ExtendBox(first, y);
    ExtendBox(last, y);
  }
}

void TKVMask::SyncFull() {
  Full = true;
  for (int32_t y = 0; y < height_ && Full; ++y) {
    const uint8_t* row = GetScanLine(y);
    if (bitsPerPixel_ == 8) {
      Full = std::all_of(row, row + width_, [](uint8_t v) { return v == 255; });
      continue;
    }
    const int32_t whole = width_ >> 3, rest = width_ & 7;
    Full = std::all_of(row, row + whole, [](uint8_t v) { return v == 255; });
    if (Full && rest) {
      // Only the columns inside the width count, not the padding. With rest = 3 the mask is 0xE0,
      // the three leftmost bits.
      const uint8_t bits = static_cast<uint8_t>(0xFF00 >> rest);
      Full = (row[whole] & bits) == bits;
    }
  }
}

// ---- inversion and moves ----

void TKVMask::Negative(int32_t value) {
  // Emptiness is judged by the box alone, so a mask with an empty box is left as it is and does
  // not become fully selected.
  if (IsEmpty() || !bits_) return;
  Full = false;
  SetEmptyBox();
  const uint8_t byte = static_cast<uint8_t>(value);
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = GetScanLine(y);
    if (bitsPerPixel_ == 8) {
      for (int32_t x = 0; x < width_; ++x) row[x] = row[x] ? 0 : byte;
    } else {
      const int32_t bytes = (width_ + 7) >> 3;
      for (int32_t i = 0; i < bytes; ++i) row[i] = value != 0 ? static_cast<uint8_t>(~row[i]) : 0;
      // The inversion also set the bits past the last column; they are cleared again so the
      // padding stays unselected. A width of 10 keeps 0xC0 of the second byte.
      if (width_ & 7) row[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width_ & 7));
    }
  }
  // With value 0 nothing is selected any more, and the empty box set above is already right.
  if (value != 0) SyncRect();
}

void TKVMask::TranslateBitmap(int32_t& dx, int32_t& dy, bool cutBorders) {
  if (IsEmpty() || !bits_) {
    dx = dy = 0;
    return;
  }
  ClampBox();  // the box fields are public: the pixels moved and cleared stay in the raster
  // 64-bit copies, because a box corner plus a large offset could overflow 32 bits.
  int64_t bx1 = X1, by1 = Y1, bx2 = X2, by2 = Y2, mx = dx, my = dy;
  // The offset is shortened until the box touches the border. In a raster 100 wide, a box over
  // columns 10 .. 30 moved by 80 would end at 110, so the offset becomes 99 - 30 = 69. After
  // ClampBox the box is no larger than the raster, so correcting one side cannot push the other
  // out.
  if (!cutBorders) {
    if (bx1 + mx < 0) mx = -bx1;
    if (bx2 + mx >= width_) mx = width_ - 1 - bx2;
    if (by1 + my < 0) my = -by1;
    if (by2 + my >= height_) my = height_ - 1 - by2;
    dx = static_cast<int32_t>(mx);
    dy = static_cast<int32_t>(my);
  } else {
    // Here the offset stays and the source box is cut to the part that lands inside. In the same
    // example only columns 10 .. 19 are kept, and they arrive at 90 .. 99.
    if (bx1 + mx < 0) bx1 = -mx;
    if (bx2 + mx >= width_) bx2 = width_ - 1 - mx;
    if (by1 + my < 0) by1 = -my;
    if (by2 + my >= height_) by2 = height_ - 1 - my;
  }
  if (mx == 0 && my == 0) return;
  // Has to run before the box fields change, since it clears the former selection by X1 .. Y2. It
  // is called even when nothing remains to be moved, so that the old pixels still disappear.
  MovePixels(bx1, by1, bx2, by2, mx, my);
  Full = false;
  if (bx1 > bx2 || by1 > by2) return SetEmptyBox();  // all of it left the raster
  X1 = static_cast<int32_t>(std::clamp<int64_t>(bx1 + mx, 0, width_ - 1));
  X2 = static_cast<int32_t>(std::clamp<int64_t>(bx2 + mx, 0, width_ - 1));
  Y1 = static_cast<int32_t>(std::clamp<int64_t>(by1 + my, 0, height_ - 1));
  Y2 = static_cast<int32_t>(std::clamp<int64_t>(by2 + my, 0, height_ - 1));
}

// Saves the pixels of the (cut) box, clears the former box and writes them back moved.
void TKVMask::MovePixels(int64_t bx1, int64_t by1, int64_t bx2, int64_t by2, int64_t dx, int64_t dy) {
  const int32_t boxWidth = bx1 <= bx2 ? static_cast<int32_t>(bx2 - bx1 + 1) : 0;
  const int32_t boxHeight = by1 <= by2 ? static_cast<int32_t>(by2 - by1 + 1) : 0;
  const int32_t savedRowLen = KVBitmapRowLen(boxWidth, bitsPerPixel_, 32);
  // The old and new places may overlap, so the pixels wait in a buffer of their own instead of
  // being moved row by row within the raster.
  std::vector<uint8_t> saved(static_cast<size_t>(int64_t(savedRowLen) * boxHeight));
  for (int32_t i = 0; i < boxHeight; ++i) {
    const uint8_t* row = GetScanLine(static_cast<int32_t>(by1 + i));
    uint8_t* out = saved.data() + int64_t(i) * savedRowLen;
    if (bitsPerPixel_ == 1)
      _CopyBits(out, row, 0, static_cast<int32_t>(bx1), boxWidth, rowLen_);
    else
      std::memcpy(out, row + bx1, static_cast<size_t>(boxWidth));
  }
  // Clears the whole former box, not just the cut one, so pixels pushed over the border vanish
  // from their old place too.
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* row = GetScanLine(y);
    if (bitsPerPixel_ == 1)
      SetBitRun(row, X1, X2, false);
    else
      std::memset(row + X1, 0, static_cast<size_t>(X2 - X1 + 1));
  }
  // What would land outside the raster is dropped.
  const int64_t tx = bx1 + dx;
  const int64_t left = std::max<int64_t>(0, -tx), right = std::min<int64_t>(boxWidth, width_ - tx);
  for (int32_t i = 0; i < boxHeight && left < right; ++i) {
    const int64_t y = by1 + i + dy;
    if (y < 0 || y >= height_) continue;
    const uint8_t* in = saved.data() + int64_t(i) * savedRowLen;
    uint8_t* row = GetScanLine(static_cast<int32_t>(y));
    if (bitsPerPixel_ == 1)
      _CopyBits(row, in, static_cast<int32_t>(tx + left), static_cast<int32_t>(left), static_cast<int32_t>(right - left),
                savedRowLen);
    else
      std::memcpy(row + tx + left, in + left, static_cast<size_t>(right - left));
  }
}

void TKVMask::CombineWithAlpha(TKVBitmap* bitmap, int32_t x, int32_t y, bool syncRect) {
  if (!bitmap || !bits_) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (format != kv8g && format != kv8p) return;
  // The overlap of image and mask, in mask coordinates. An image 20 wide at x = -5 covers mask
  // columns 0 .. 14, and reading starts at its own column 5. Mask pixels beside the image keep
  // their value.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t(x) + bitmap->GetWidth(), width_);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t(y) + bitmap->GetHeight(), height_);
  TKVAccessScope reading(*bitmap, {kvdRead});
  for (int64_t my = y0; my < y1; ++my) {
    const uint8_t* in = bitmap->GetScanLine(static_cast<int32_t>(my - y));
    uint8_t* row = GetScanLine(static_cast<int32_t>(my));
    for (int64_t mx = x0; mx < x1; ++mx) {
      const uint8_t alpha = in[mx - x];
      // An 8-bit mask takes the smaller value: 200 under an alpha of 120 becomes 120. A 1-bit mask
      // cannot hold partial selection, so only alpha 0 clears a pixel and alpha 1 already keeps
      // it.
      if (bitsPerPixel_ == 8)
        row[mx] = std::min(row[mx], alpha);
      else if (alpha == 0)
        row[mx >> 3] &= static_cast<uint8_t>(~(0x80 >> (mx & 7)));
    }
  }
  // Without syncRect the box may stay larger than what is left selected. Full is recomputed either
  // way, since the loop does not track it.
  if (syncRect) SyncRect();
  SyncFull();
}
