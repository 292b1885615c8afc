// TKVBitmap: copying images between bitmaps and moving storage.
#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

// Copies images between bitmaps and hands storage from one to another. Both kinds of assignment
// run through AssignFrom, which lays out this bitmap for the source's size and format, copies the
// rows, then settles alpha channel and palette. SwitchTo and SwitchIntoVclBitmap copy no rows:
// they move or swap the buffers and leave the giving bitmap empty. Row pointers, palette, alpha
// channel and geometry describe one raster, so they travel together.
void TKVBitmap::Assign(TKVBaseBitmap* source) {
  if (auto* bitmap = dynamic_cast<TKVBitmap*>(source)) AssignFrom(*bitmap, false);
}

void TKVBitmap::Assign(TBitmap* source) { CopyFromTBitmap(source); }

void TKVBitmap::AssignImage(TKVBitmap* source) {
  if (source) AssignFrom(*source, true);
}

// Assign (asImage false) and AssignImage (true).
void TKVBitmap::AssignFrom(TKVBitmap& source, bool asImage) {
  if (&source == this) return;
  // In these cases an empty source leaves the current image as it is; a plain Assign outside
  // kvTBitmap goes on and takes over the empty geometry.
  if ((asImage || location_ == kvTBitmap) && source.IsEmpty()) return;
  // Assigning our own alpha channel: keep it alive while this image is re-allocated.
  std::unique_ptr<TKVBitmap> keepSource;
  if (!asImage && &source == alphaChannel_.get()) keepSource = std::move(alphaChannel_);

  if (location_ == kvTBitmap) {
    // Checked before geometry or pixels change, so an unsupported format raises while the old
    // raster is still in place.
    KVCheckTBitmapFormat(source.pixelFormat_);
    AssignIntoVclBitmap(source, asImage);
  } else {
    // AssignImage passes false here, which keeps this alpha channel. AllocateImage takes no
    // arguments, so the geometry fields below must be set before it runs.
    FreeImage(!asImage);
    if (!asImage) bitAlignment_ = source.bitAlignment_;
    width_ = source.width_;
    height_ = source.height_;
    pixelFormat_ = source.pixelFormat_;
    AllocateImage();
  }
  Full = asImage ? false : source.Full;
  CopyPixelsFrom(source);
  // GetAlphaChannel gives nil on an alpha channel, so this test protects the dereference below and
  // also ends the recursion after one level.
  if (!asImage && !isAlphaChannel_) {
    if (source.alphaChannel_)
      GetAlphaChannel()->AssignFrom(*source.alphaChannel_, false);
    else
      RemoveAlphaChannel();
  }
  CopyPaletteFrom(source);
  if (!asImage) DitherMethod = source.DitherMethod;
}

// Re-lays the class-library bitmap for the source's size and format (kv16g arrives as kv8g).
void TKVBitmap::AssignIntoVclBitmap(TKVBitmap& source, bool asImage) {
  if (!asImage) bitAlignment_ = source.bitAlignment_;
  width_ = source.width_;
  height_ = source.height_;
  // Of the formats handled here, kv8p alone needs a palette; for the rest the length is cleared
  // along with the array so that GetPaletteLen agrees.
  if (source.pixelFormat_ == kv8p) {
    AllocatePalette();
  } else {
    palette_.reset();
    paletteLen_ = 0;
  }
  EnsureVclBitmap();
  PrepareVclBitmap(source.pixelFormat_);
}

void TKVBitmap::CopyPixelsFrom(TKVBitmap& source) {
  const int32_t rows = std::min(height_, source.height_);
  if (rows <= 0) return;
  // With equal row length and height both files have the same layout, so the bytes are copied in
  // one go without mapping rows. The size is computed in 64 bits because file rasters can pass 2
  // GB.
  if (location_ == kvFile && source.location_ == kvFile && rowLen_ == source.rowLen_ && height_ == source.height_) {
    FreeAllMaps();
    source.FreeAllMaps();
    source.fileBuffer_->CopyTo(*fileBuffer_, 0, int64_t(rowLen_) * height_);
    return;
  }
  TKVAccessScope reading(source, {kvdRead});
  TKVAccessScope writing(*this, {kvdWrite});
  // Each sample is cut to its high byte, not rounded: 0x80FF is stored as FF 80 and gives 0x80.
  if (source.pixelFormat_ == kv16g && pixelFormat_ == kv8g) {
    const int32_t width = std::min(width_, source.width_);
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* in = source.GetScanLine(y);
      uint8_t* out = GetScanLine(y);
      for (int32_t x = 0; x < width; ++x) out[x] = in[2 * x + 1];  // high byte of the little-endian word
    }
    return;
  }
  // Row lengths can differ although the widths match, because AssignImage keeps this bitmap's own
  // alignment. Three kv24RGB pixels take 9 bytes, padded to 12 at 32 bits and 16 at 64; copying
  // the shorter 12 still covers them.
  const int32_t bytes = std::min(rowLen_, source.rowLen_);
  for (int32_t y = 0; y < rows; ++y) std::memcpy(GetScanLine(y), source.GetScanLine(y), static_cast<size_t>(bytes));
}

// Copies the top-left width x height pixels of a bitmap of the same format; the rest of each
// written row stays zero.
void TKVBitmap::CopyPixelsAcross(TKVBitmap& source, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || IsEmpty() || source.IsEmpty()) return;  // no rows to touch
  // Counted in bits because kv1g rows can end inside a byte: 10 pixels are one whole byte and 2
  // bits of the next. The caller keeps width and height within both bitmaps.
  const int64_t bits = int64_t(width) * bitsPerPixel_;
  TKVAccessScope reading(source, {kvdRead});
  TKVAccessScope writing(*this, {kvdWrite});
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = GetScanLine(y);
    std::memset(out, 0, static_cast<size_t>(rowLen_));
    CopyLeadingBits(out, source.GetScanLine(y), bits);
  }
}

void TKVBitmap::SwitchTo(TKVBitmap& dest) {
  // A bitmap and its own alpha channel cannot trade storage: freeing dest could destroy this
  // object, or dest would end up owning itself.
  if (&dest == this || &dest == alphaChannel_.get() || dest.alphaChannel_.get() == this) return;
  dest.FreeImage(true);
  dest.TakeStorage(*this);
}

void TKVBitmap::SwitchIntoVclBitmap(TKVBitmap& dest) {
  if (location_ != kvTBitmap || dest.location_ != kvTBitmap || !vclBitmap_ || !dest.vclBitmap_) return SwitchTo(dest);
  if (&dest == this || &dest == alphaChannel_.get() || dest.alphaChannel_.get() == this) return;
  // The pixels are swapped, not the objects, so each side keeps its vclBitmap_, ownership and
  // wrapped flag, and a caller's pointer to its bitmap stays good.
  dest.vclBitmap_->SwapPixels(*vclBitmap_);
  dest.rowPointers_.swap(rowPointers_);  // they point into the pixels just swapped
  dest.width_ = width_;
  dest.height_ = height_;
  dest.bitsPerPixel_ = bitsPerPixel_;
  dest.channels_ = channels_;
  dest.rowLen_ = rowLen_;
  dest.pixelFormat_ = pixelFormat_;
  dest.bitAlignment_ = bitAlignment_;
  dest.palette_ = std::move(palette_);
  dest.paletteLen_ = std::exchange(paletteLen_, 0);
  dest.alphaChannel_ = std::move(alphaChannel_);
  dest.Full = Full;
  dest.DitherMethod = DitherMethod;
  FreeImage(true);  // dest's old pixels
}

// Moves every piece of storage of source here; source is left empty with this bitmap's emptied
// file buffer. Nothing is allocated, so nothing can fail half way.
void TKVBitmap::TakeStorage(TKVBitmap& source) {
  // The raw pointers here are overwritten without being released, so the caller must free this
  // bitmap's image first, as SwitchTo does.
  width_ = source.width_;
  height_ = source.height_;
  bitsPerPixel_ = source.bitsPerPixel_;
  channels_ = source.channels_;
  rowLen_ = source.rowLen_;
  pixelFormat_ = source.pixelFormat_;
  currentRow_ = std::exchange(source.currentRow_, nullptr);
  palette_ = std::move(source.palette_);
  paletteLen_ = std::exchange(source.paletteLen_, 0);
  alphaChannel_ = std::move(source.alphaChannel_);
  isAlphaChannel_ = source.isAlphaChannel_;
  alignedPixels_ = std::exchange(source.alignedPixels_, nullptr);
  rawBlock_ = std::exchange(source.rawBlock_, nullptr);
  rawAllocator_ = source.rawAllocator_;
  vclBitmap_ = std::exchange(source.vclBitmap_, nullptr);
  ownedVclBitmap_ = std::move(source.ownedVclBitmap_);
  rowPointers_ = std::move(source.rowPointers_);
  // A moved-from vector has unspecified contents, so it is cleared explicitly.
  source.rowPointers_.clear();
  location_ = source.location_;
  Full = source.Full;
  bitmapWrapped_ = source.bitmapWrapped_;
  memoryWrapped_ = source.memoryWrapped_;
  DitherMethod = source.DitherMethod;
  bitAlignment_ = source.bitAlignment_;
  MemoryAllocator = source.MemoryAllocator;
  fileBuffer_->DeAllocate();
  // Swapped rather than moved, so that both bitmaps still have a buffer object for GetFileBuffer
  // to dereference.
  fileBuffer_.swap(source.fileBuffer_);
  mappedRows_ = std::move(source.mappedRows_);
  source.mappedRows_.clear();
  source.ResetGeometry();
  source.pixelFormat_ = kvnull;
}
