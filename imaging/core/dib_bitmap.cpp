// TKVDibbitmap: pixels, header and the canvas over them.
#include "imaging/core/dib_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/core/row_helpers.h"

// target_ is declared before canvas_, so it is built first and outlives the canvas that points to
// it. Colour entry 1 is white to match a set bit.
TKVDibbitmap::TKVDibbitmap() : target_(nullptr, true), canvas_(&target_) {
  info_.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
}

TKVDibbitmap::~TKVDibbitmap() { FreeBits(); }

// Counts back from the end of the memory: with three rows, row 0 starts at 2 * rowLen_. The row is
// not checked, so it must lie in 0..height_ - 1 and pixels must exist.
uint8_t* TKVDibbitmap::GetScanLine(int32_t row) { return bits_.get() + int64_t(rowLen_) * (height_ - row - 1); }

TKVPixelFormat TKVDibbitmap::GetPixelFormat() {
  if (bitCount_ == 1) return kv1g;
  if (bitCount_ == 24) return kv24RGB;
  return kvnull;
}

void TKVDibbitmap::Allocate(int32_t width, int32_t height, TKVPixelFormat format) {
  if (format == kv1g) AllocateBits(width, height, 1);
  if (format == kv24RGB) AllocateBits(width, height, 24);
}

void TKVDibbitmap::Assign(TKVBaseBitmap* source) {
  auto* dib = dynamic_cast<TKVDibbitmap*>(source);
  // Assigning to itself has to stop here, because AllocateBits would replace the pixels with zeros
  // before the copy.
  if (!dib || dib == this) return;
  if (!dib->bits_) return FreeBits();
  AllocateBits(dib->width_, dib->height_, dib->bitCount_);
  // Equal width and depth give equal row lengths, so one block copy covers the raster.
  std::memcpy(bits_.get(), dib->bits_.get(), static_cast<size_t>(int64_t(rowLen_) * height_));
}

void TKVDibbitmap::AllocateBits(int32_t width, int32_t height, int32_t bitCount) {
  if (width < 1 || height < 1 || (bitCount != 1 && bitCount != 24)) return;
  const int32_t rowLen = KVBitmapRowLen(width, bitCount, 32);
  const int64_t size = int64_t(rowLen) * height;
  if (size > INT32_MAX) throw std::bad_alloc();  // the header's image size is 32-bit
  std::unique_ptr<uint8_t[]> bits(new uint8_t[static_cast<size_t>(size)]());
  // The image uses the buffer without owning it, so bits must outlive it.
  QImage image(bits.get(), width, height, rowLen, bitCount == 1 ? QImage::Format_Mono : QImage::Format_BGR888);
  if (image.isNull()) throw std::bad_alloc();
  if (bitCount == 1) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});

  // The old pixels go only after the new buffer and image exist, so a failure above leaves the
  // bitmap unchanged.
  FreeBits();
  bits_ = std::move(bits);
  image_ = std::move(image);
  target_.SetImage(&image_);
  width_ = width;
  height_ = height;
  bitCount_ = bitCount;
  rowLen_ = rowLen;
  info_.bmiHeader.biWidth = width;
  info_.bmiHeader.biHeight = height;
  info_.bmiHeader.biBitCount = static_cast<uint16_t>(bitCount);
  info_.bmiHeader.biSizeImage = static_cast<uint32_t>(size);
}

void TKVDibbitmap::FreeBits() {
  // Taken down from user to owner: the painter stops first, then the target lets go of the image,
  // the image of the memory, and the memory is freed last.
  canvas_.ReleasePainter();
  target_.SetImage(nullptr);
  image_ = QImage();
  bits_.reset();
  width_ = height_ = bitCount_ = rowLen_ = 0;
}

void TKVDibbitmap::CopyToTBitmap(TBitmap* bitmap) {
  if (!bitmap) return;
  bitmap->SetSize(1, 1);
  if (bitCount_ == 1) bitmap->SetMonochrome(true);
  if (bitCount_ == 24) bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width_, height_);
  // Row lengths may differ between the two bitmaps; the shorter one keeps the copy inside both.
  const size_t bytes = static_cast<size_t>(std::min(rowLen_, bitmap->RowLen()));
  for (int32_t y = 0; y < height_; ++y) std::memcpy(bitmap->ScanLine(y), GetScanLine(y), bytes);
}
