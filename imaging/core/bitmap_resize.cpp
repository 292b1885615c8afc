// TKVBitmap: width, height, canvas size, moved regions and row alignment.
#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "platform/bitmap.h"

// Changes a bitmap's size and row layout while keeping its pixels. Where the raster must be
// replaced, RebuildFrom hands the contents to a temporary, lets a callback allocate and fill the
// new raster, then brings back the palette and the alpha channel; if the callback throws, the
// contents are switched back and the exception goes on. Resize adds moves and fills to place the
// old picture on the new canvas. A kvTBitmap bitmap is resized through its class-library bitmap
// instead.
void TKVBitmap::RebuildFrom(const std::function<void(TKVBitmap& old)>& build) {
  TKVBitmap old;
  SwitchTo(old);
  try {
    build(old);
  } catch (...) {
    FreeImage(true);
    old.SwitchTo(*this);
    throw;
  }
  CopyPaletteFrom(old);
  isAlphaChannel_ = old.isAlphaChannel_;
  alphaChannel_ = std::move(old.alphaChannel_);
}

void TKVBitmap::SetWidth(int32_t width) {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  if (width == width_) return;
  // With height 0 there are no pixels to keep, so outside kvTBitmap only the number is stored; a
  // later SetHeight then allocates the raster, if a pixel format is set.
  ChangeSize(width, height_, height_ > 0);
}

void TKVBitmap::SetHeight(int32_t height) {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  if (height == height_) return;
  ChangeSize(width_, height, width_ > 0);
}

// New columns and rows are zero; the alpha channel follows first.
void TKVBitmap::ChangeSize(int32_t width, int32_t height, bool keepPixels) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (alphaChannel_) alphaChannel_->ChangeSize(width, height, keepPixels);
  if (location_ == kvTBitmap) {
    ChangeVclSize(width, height);
  } else if (pixelFormat_ != kvnull && keepPixels) {
    RebuildFrom([&](TKVBitmap& old) {
      Allocate(width, height, old.pixelFormat_);
      CopyPixelsAcross(old, std::min(width, old.width_), std::min(height, old.height_));
    });
  } else {
    width_ = width;
    height_ = height;
  }
  Full = false;
}

void TKVBitmap::ChangeVclSize(int32_t width, int32_t height) {
  if (!vclBitmap_) {
    EnsureVclBitmap();
    PrepareVclBitmap(pixelFormat_ == kvnull ? kv24RGB : pixelFormat_);
  }
  vclBitmap_->SetSize(width, height);  // keeps the top-left pixels, clears the new ones
  // Size, row length and row pointers are read back from the class-library bitmap, since its rows
  // may have moved.
  width_ = vclBitmap_->GetWidth();
  height_ = vclBitmap_->GetHeight();
  rowLen_ = vclBitmap_->RowLen();
  CacheRowPointers();
}

void TKVBitmap::Resize(int32_t newWidth, int32_t newHeight, int32_t background, int32_t alphaBackground,
                       TKVHAlign hAlign, TKVVAlign vAlign) {
  const int32_t w = GetWidth(), h = GetHeight();
  // Every move and fill happens on the alpha channel too, when there is one.
  auto move = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dx, int32_t dy) {
    MoveRegion(x1, y1, x2, y2, dx, dy, background);
    if (alphaChannel_) alphaChannel_->MoveRegion(x1, y1, x2, y2, dx, dy, alphaBackground);
  };
  auto fill = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FillRect(x1, y1, x2, y2, background);
    if (alphaChannel_) alphaChannel_->FillRect(x1, y1, x2, y2, alphaBackground);
  };

  // A canvas that only grows: one new raster, the old pixels placed once and the margins filled,
  // as the moves and fills below leave them.
  if (w <= newWidth && h <= newHeight && (w < newWidth || h < newHeight) && location_ != kvTBitmap &&
      pixelFormat_ != kvnull && !IsEmpty()) {
    // The alpha channel is resized before the rebuild, which carries it over as it is.
    if (alphaChannel_) alphaChannel_->Resize(newWidth, newHeight, alphaBackground, 0, hAlign, vAlign);
    // Centring rounds down: growing 100 columns to 151 gives dx 25, so the left margin is columns
    // 0 to 24 and the right one 125 to 150.
    const int32_t dx = hAlign == kvhCenter ? (newWidth - w) / 2 : hAlign == kvhRight ? newWidth - w : 0;
    const int32_t dy = vAlign == kvvCenter ? (newHeight - h) / 2 : vAlign == kvvBottom ? newHeight - h : 0;
    RebuildFrom([&](TKVBitmap& old) {
      Allocate(newWidth, newHeight, old.pixelFormat_);
      FillRect(0, 0, newWidth - 1, dy - 1, background);
      FillRect(0, dy + h, newWidth - 1, newHeight - 1, background);
      FillRect(0, dy, dx - 1, dy + h - 1, background);
      FillRect(dx + w, dy, newWidth - 1, dy + h - 1, background);
      old.CopyRectTo(*this, 0, 0, dx, dy, w, h);
    });
    Full = false;
    return;
  }
  // Shrinking first moves the wanted part to the top-left, because SetWidth and SetHeight cut from
  // the right and bottom. Centring 100 columns in 60 moves columns 20 to 79 to column 0.
  if (newWidth < w) {
    if (hAlign == kvhCenter) move((w - newWidth) / 2, 0, (w - newWidth) / 2 + newWidth - 1, h - 1, 0, 0);
    if (hAlign == kvhRight) move(w - newWidth, 0, w - 1, h - 1, 0, 0);
  }
  if (newHeight < h) {
    if (vAlign == kvvCenter) move(0, (h - newHeight) / 2, w - 1, (h - newHeight) / 2 + newHeight - 1, 0, 0);
    if (vAlign == kvvBottom) move(0, h - newHeight, w - 1, h - 1, 0, 0);
  }
  SetWidth(newWidth);
  SetHeight(newHeight);
  if (w < newWidth) {
    fill(w, 0, newWidth - 1, newHeight - 1);
    if (hAlign == kvhCenter) move(0, 0, w - 1, h - 1, (newWidth - w) / 2, 0);
    if (hAlign == kvhRight) move(0, 0, w - 1, h - 1, newWidth - w, 0);
  }
  // The columns are already in place, so the vertical step moves rows of the full new width.
  if (h < newHeight) {
    fill(0, h, newWidth - 1, newHeight - 1);
    if (vAlign == kvvCenter) move(0, 0, newWidth - 1, h - 1, 0, (newHeight - h) / 2);
    if (vAlign == kvvBottom) move(0, 0, newWidth - 1, h - 1, 0, newHeight - h);
  }
}

void TKVBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t destX, int32_t destY,
                           int32_t background) {
  const int32_t w = GetWidth(), h = GetHeight();
  // Only the part inside the image moves; the destination shifts with a clipped corner (held in
  // int32: past INT32_MAX it is off the image all the same).
  const auto shift = [](int32_t& dest, int32_t& corner) {
    if (corner >= 0) return;
    dest = static_cast<int32_t>(std::min<int64_t>(int64_t(dest) - corner, INT32_MAX));
    corner = 0;
  };
  shift(destX, x1);
  shift(destY, y1);
  x2 = std::min(x2, w - 1);
  y2 = std::min(y2, h - 1);
  if (IsEmpty() || x2 < x1 || y2 < y1) return;
  // The pixels pass through a separate bitmap, so source and destination may overlap. It needs no
  // palette, because equal formats are copied as raw pixels.
  TKVBitmap region;
  region.MinFileSize = MinFileSize;
  region.Allocate(x2 - x1 + 1, y2 - y1 + 1, GetPixelFormat());
  CopyRectTo(region, x1, y1, 0, 0, x2 - x1 + 1, y2 - y1 + 1);
  // The fill comes before the paste; the other way round it would erase moved pixels wherever the
  // two areas overlap.
  FillRect(x1, y1, x2, y2, background);
  region.CopyRectTo(*this, 0, 0, destX, destY, x2 - x1 + 1, y2 - y1 + 1);
}

void TKVBitmap::SetBitAlignment(int32_t bits) {
  if (bits == bitAlignment_ || location_ != kvMemory) return;
  KVBitmapRowLen(width_, bitsPerPixel_, bits);  // raises for a bad alignment before anything moves
  RebuildFrom([&](TKVBitmap& old) {
    // Allocate derives the row length from bitAlignment_, so the new value must be in place first.
    bitAlignment_ = bits;
    Allocate(old.width_, old.height_, old.pixelFormat_);
    CopyPixelsFrom(old);
  });
}
