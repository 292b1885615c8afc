/*
 * Keeps 1-bit and 24-bit images as blocks of one temporary file and maps only some of them at a
 * time. The Add methods go through AllocImage, which takes a free block or space above the
 * high-water mark, grows the file if needed and maps the block for filling. Reading goes through
 * MapImage, which unmaps the least recently used blocks to stay within the limit. GetBitmap hands
 * out a counted copy that shadows the stored size and format until its last release. Resizing the
 * file unmaps every block, so data pointers do not survive it.
 */
#include "imaging/core/virtual_image_list.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/bit_rows.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/temp_files.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {

constexpr int64_t kInitialFileSize = 262144;
constexpr TKVDataAccess kRead{kvdRead};
constexpr TKVDataAccess kWrite{kvdWrite};
constexpr TKVDataAccess kReadWrite{kvdRead, kvdWrite};

// Bytes per row with padding to 32 bits: a width of 10 needs 30 bytes at 24 bits, padded to 32,
// and 4 bytes at 1 bit.
int64_t RowLen(int32_t width, int32_t bitsPerPixel) { return KVBitmapRowLen(width, bitsPerPixel, 32); }

int64_t ImagePartSize(const TKVVirtualImageInfo& image) {
  return int64_t(image.height) * RowLen(image.width, image.bitsPerPixel);
}

// A 10 x 4 image at 24 bits with alpha takes 4 * 32 = 128 bytes for its rows, then the flag byte
// and 4 * 12 alpha bytes: 177 in all.
int64_t BlockSize(int32_t width, int32_t height, int32_t bitsPerPixel, bool hasAlpha) {
  int64_t size = int64_t(height) * RowLen(width, bitsPerPixel);
  if (hasAlpha) size += int64_t(height) * RowLen(width, 8) + 1;
  return size;
}

void RequireStorableDepth(int32_t bitsPerPixel) {
  if (bitsPerPixel != 1 && bitsPerPixel != 24)
    throw Exception("TKVVirtualImageList stores 1-bit and 24-bit images only");
}

void RequireStorableSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  RequireStorableDepth(bitsPerPixel);
  if (width < 0 || height < 0) throw Exception("TKVVirtualImageList: negative image size");
}

TKVPixelFormat StoredFormat(int32_t bitsPerPixel) { return bitsPerPixel == 1 ? kv1g : kv24RGB; }

// Copies rows between a raster (top row 0) and bottom-up block rows.
void RowsToBlock(TKVBaseBitmap& bitmap, uint8_t* block, int64_t blockRowLen, int32_t height) {
  // The two row lengths may differ in padding; the shorter one bounds the copy so that neither row
  // is overrun.
  const int64_t count = std::min<int64_t>(blockRowLen, bitmap.GetRowLen());
  for (int32_t k = 0; k < height; ++k)
    std::memcpy(block + k * blockRowLen, bitmap.GetScanLine(height - 1 - k), size_t(count));
}

void BlockToRows(const uint8_t* block, int64_t blockRowLen, TKVBitmap& bitmap, int32_t height) {
  const int64_t count = std::min<int64_t>(blockRowLen, bitmap.GetRowLen());
  for (int32_t k = 0; k < height; ++k)
    std::memcpy(bitmap.GetScanLine(height - 1 - k), block + k * blockRowLen, size_t(count));
}

// A 1-bit or 24-bit bitmap as it is, any other depth as a 24-bit copy.
TBitmap& StorableBitmap(TBitmap& bitmap, TBitmap& scratch) {
  const TPixelFormat format = bitmap.GetPixelFormat();
  if (format == pf1bit || format == pf24bit) return bitmap;
  scratch.Assign(bitmap);
  scratch.SetPixelFormat(pf24bit);
  return scratch;
}

// Whether the copy's rows lie in memory as the block's do: bottom-up, 32-bit padded.
bool HasBlockRows(TKVBitmap* copy) {
  return copy && !copy->IsEmpty() && copy->GetLocation() == kvMemory &&
         copy->GetRowLen() == RowLen(copy->GetWidth(), copy->GetBitCount());
}

}  // namespace

// ---- construction ----

TKVVirtualImageList::TKVVirtualImageList(const std::string& prefix) : prefix_(prefix) {
  fileSize_ = kInitialFileSize;
  growthStep_ = kInitialFileSize;
  // With no file yet, this creates one. If the buffer is still unallocated afterwards, RequireFile
  // tries again when an image is added.
  ReAllocateBits();
}

TKVVirtualImageList::~TKVVirtualImageList() {
  try {
    FreeBits();
  } catch (...) {
    // A failed write-back of a file about to be deleted loses nothing.
  }
}

// ---- adding and deleting ----

void TKVVirtualImageList::RequireFile() {
  if (!fileBuffer_.IsAllocated()) ReAllocateBits();
  if (!fileBuffer_.IsAllocated())
    throw EFCreateError("Cannot create a temporary file in " + KVTempDirectory());
}

TKVVirtualImageInfo* TKVVirtualImageList::AddRecord(std::unique_ptr<TKVVirtualImageInfo> image) {
  // The vector owns the records through pointers, so a handle stays valid when the vector grows or
  // other images are deleted; it ends with Delete or FreeBits.
  images_.push_back(std::move(image));
  return images_.back().get();
}

TKVVirtualImageInfo* TKVVirtualImageList::AddBlankImage(int32_t width, int32_t height, int32_t bitsPerPixel,
                                                        TKVPixelFormat pixelFormat, bool hasAlpha) {
  auto image = std::make_unique<TKVVirtualImageInfo>();
  AllocImage(image.get(), width, height, bitsPerPixel, pixelFormat, hasAlpha);
  return AddRecord(std::move(image));
}

TKVVirtualImageInfo* TKVVirtualImageList::AddKVBitmap(TKVBaseBitmap& bitmap) {
  RequireStorableDepth(bitmap.GetBitCount());
  TKVBitmap* kvBitmap = dynamic_cast<TKVBitmap*>(&bitmap);
  const bool hasAlpha = kvBitmap && kvBitmap->GetHasAlphaChannel();
  auto image = std::make_unique<TKVVirtualImageInfo>();
  AllocImage(image.get(), bitmap.GetWidth(), bitmap.GetHeight(), bitmap.GetBitCount(), bitmap.GetPixelFormat(),
             hasAlpha);
  try {
    WriteBlock(image.get(), bitmap, hasAlpha ? kvBitmap : nullptr);
  } catch (...) {
    // mapped_ still points at this record, which is destroyed as the exception leaves, so the
    // block has to be unmapped first.
    AbandonBlock(image.get());
    throw;
  }
  return AddRecord(std::move(image));
}

TKVVirtualImageInfo* TKVVirtualImageList::AddBitmap(TBitmap& bitmap) {
  TBitmap scratch;
  TBitmap& storable = StorableBitmap(bitmap, scratch);
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(&storable, true);
  return AddKVBitmap(wrapper);
}

TKVVirtualImageInfo* TKVVirtualImageList::AddBitmapRect(TBitmap& bitmap, int32_t x, int32_t y, int32_t width,
                                                        int32_t height) {
  // Added as 64-bit values: x = 2147483647 with width 1 would overflow int32_t and could slip past
  // the test.
  if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t(x) + width > bitmap.GetWidth() ||
      int64_t(y) + height > bitmap.GetHeight())
    throw Exception("Rectangle outside the bitmap");
  TBitmap scratch;
  TBitmap& storable = StorableBitmap(bitmap, scratch);
  const int32_t bitsPerPixel = _Pixelformat2BitCount(storable.GetPixelFormat());
  TKVVirtualImageInfo* image = AddBlankImage(width, height, bitsPerPixel,
                                             KVVCLPixelFormat2KelvoraPixelFormat(storable.GetPixelFormat()), false);
  // The new block is still mapped for writing from AllocImage, so its data pointer is used
  // directly. y counts from the top: the block's first row is bitmap row y + height - 1.
  KVBitmapMapXCopy(image->data, int32_t(RowLen(width, bitsPerPixel)), bitsPerPixel, storable, 0, 0, x, y, width,
                   height, 1);
  return image;
}

void TKVVirtualImageList::Delete(TKVVirtualImageInfo* image) {
  // The handle is only compared with the stored pointers here, so null or an unknown pointer finds
  // nothing and is ignored.
  const int32_t index = IndexOfImage(image);
  if (index < 0) return;
  freeBlocks_.push_back({image->position, image->size});
  RemoveImageInfo(index);
  // An empty store starts over: the file shrinks or grows to one growth step, allocation begins at
  // offset 0, and ReAllocateBits clears the free list, whose blocks would otherwise overlap new
  // ones.
  if (images_.empty()) {
    fileSize_ = growthStep_;
    highWater_ = 0;
    ReAllocateBits();
  }
}

// Unmaps the block of a record that never made it into the list and gives its space back.
void TKVVirtualImageList::AbandonBlock(TKVVirtualImageInfo* image) noexcept {
  try {
    DiscardImage(image);
  } catch (...) {
    // Its content is dropped anyway.
  }
  freeBlocks_.push_back({image->position, image->size});
}

void TKVVirtualImageList::RemoveImageInfo(int32_t index) {
  TKVVirtualImageInfo* image = images_[size_t(index)].get();
  const int32_t checkedOut = BmpToReleaseIndexOf(image);
  // A checked-out copy dies with its image, so pointers from GetBitmap must not be used after
  // Delete.
  if (checkedOut >= 0) checkedOut_.erase(checkedOut_.begin() + checkedOut);
  DiscardImage(image);
  images_.erase(images_.begin() + index);
}

// ---- queries ----

int32_t TKVVirtualImageList::IndexOfImage(const TKVVirtualImageInfo* image) const {
  for (size_t i = 0; i < images_.size(); ++i)
    if (images_[i].get() == image) return int32_t(i);
  return -1;
}

int32_t TKVVirtualImageList::BmpToReleaseIndexOf(const TKVVirtualImageInfo* image) const {
  for (size_t i = 0; i < checkedOut_.size(); ++i)
    if (checkedOut_[i].image == image) return int32_t(i);
  return -1;
}

TKVBitmap* TKVVirtualImageList::CheckedOutCopy(const TKVVirtualImageInfo* image) const {
  if (!image || !image->checkedOut) return nullptr;
  const int32_t index = BmpToReleaseIndexOf(image);
  return index < 0 ? nullptr : checkedOut_[size_t(index)].bitmap.get();
}

int32_t TKVVirtualImageList::GetImageWidth(TKVVirtualImageInfo* image) {
  // The copy's size may differ from the stored block until a write-back stores it. A null handle
  // gives 0.
  if (TKVBitmap* copy = CheckedOutCopy(image)) return copy->GetWidth();
  return image ? image->width : 0;
}

int32_t TKVVirtualImageList::GetImageHeight(TKVVirtualImageInfo* image) {
  if (TKVBitmap* copy = CheckedOutCopy(image)) return copy->GetHeight();
  return image ? image->height : 0;
}

int32_t TKVVirtualImageList::GetImageBitCount(TKVVirtualImageInfo* image) {
  if (TKVBitmap* copy = CheckedOutCopy(image)) return copy->GetBitCount();
  return image ? image->bitsPerPixel : 0;
}

TKVPixelFormat TKVVirtualImageList::GetImagePixelFormat(TKVVirtualImageInfo* image) {
  if (TKVBitmap* copy = CheckedOutCopy(image)) return copy->GetPixelFormat();
  return image ? image->pixelFormat : kvnull;
}

int32_t TKVVirtualImageList::GetImageOriginalWidth(TKVVirtualImageInfo* image) const {
  return image ? image->OriginalWidth : 0;
}

int32_t TKVVirtualImageList::GetImageOriginalHeight(TKVVirtualImageInfo* image) const {
  return image ? image->OriginalHeight : 0;
}

void TKVVirtualImageList::SetImageOriginalWidth(TKVVirtualImageInfo* image, int32_t value) {
  if (image) image->OriginalWidth = value;
}

void TKVVirtualImageList::SetImageOriginalHeight(TKVVirtualImageInfo* image, int32_t value) {
  if (image) image->OriginalHeight = value;
}

// ---- pixels ----

void TKVVirtualImageList::WriteBlock(TKVVirtualImageInfo* image, TKVBaseBitmap& bitmap, TKVBitmap* alphaOwner) {
  const int64_t rowLen = RowLen(image->width, image->bitsPerPixel);
  RowsToBlock(bitmap, image->data, rowLen, image->height);
  if (!alphaOwner) return;
  TKVBitmap* alpha = alphaOwner->GetAlphaChannel();
  uint8_t* alphaPart = image->data + ImagePartSize(*image);
  // The alpha rows are written even when the flag says fully opaque; ReadBlock then skips them.
  alphaPart[0] = alpha->Full ? 1 : 0;
  RowsToBlock(*alpha, alphaPart + 1, RowLen(image->width, 8), image->height);
}

void TKVVirtualImageList::ReadBlock(TKVVirtualImageInfo* image, TKVBitmap& bitmap) {
  BlockToRows(image->data, RowLen(image->width, image->bitsPerPixel), bitmap, image->height);
  const uint8_t* alphaPart = image->data + ImagePartSize(*image);
  // Flag 0 means the alpha rows matter. For any other flag, or an image without alpha, the
  // target's own channel is removed, so none is left from its earlier use.
  if (image->hasAlpha && alphaPart[0] == 0) {
    TKVBitmap* alpha = bitmap.GetAlphaChannel();
    BlockToRows(alphaPart + 1, RowLen(image->width, 8), *alpha, image->height);
    alpha->Full = false;
  } else {
    bitmap.RemoveAlphaChannel();
  }
}

void TKVVirtualImageList::CopyToKVBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap) {
  if (!image) return;
  // Mapping comes first even when a copy is checked out, so with no file the target stays
  // unchanged. Otherwise the copy wins over the block, because it may hold changes not yet written
  // back.
  MapImage(image, kRead);
  if (!image->data) return;
  if (TKVBitmap* copy = CheckedOutCopy(image)) {
    bitmap.Assign(copy);
    return;
  }
  ReadInto(image, bitmap);
}

void TKVVirtualImageList::DirectCopyToBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap) {
  if (!image) return;
  MapImage(image, kRead);
  if (image->data) ReadInto(image, bitmap);
}

// A bitmap of the stored format and size (kept when it already is one) with the stored pixels.
void TKVVirtualImageList::ReadInto(TKVVirtualImageInfo* image, TKVBitmap& bitmap) {
  const TKVPixelFormat format = StoredFormat(image->bitsPerPixel);
  if (bitmap.GetPixelFormat() != format || bitmap.GetWidth() != image->width || bitmap.GetHeight() != image->height)
    bitmap.Allocate(image->width, image->height, format);
  ReadBlock(image, bitmap);
  bitmap.Full = false;
}

void TKVVirtualImageList::CopyFromKVBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap) {
  if (!image) return;
  RequireStorableDepth(bitmap.GetBitCount());
  MapImage(image, kReadWrite);
  const bool hasAlpha = bitmap.GetHasAlphaChannel();
  // A block is cut for one size, depth and alpha setting, so any difference calls for a new
  // allocation. The handle stays the same, but AllocImage resets OriginalWidth and OriginalHeight
  // to the new size.
  if (bitmap.GetWidth() != image->width || bitmap.GetHeight() != image->height ||
      bitmap.GetBitCount() != image->bitsPerPixel || hasAlpha != image->hasAlpha) {
    // AllocImage sets data to null without unmapping; doing it here keeps mapped_ from holding an
    // entry for the old mapping.
    DiscardImage(image);
    AllocImage(image, bitmap.GetWidth(), bitmap.GetHeight(), bitmap.GetBitCount(), bitmap.GetPixelFormat(),
               hasAlpha);
  }
  if (!image->data) return;
  WriteBlock(image, bitmap, hasAlpha ? &bitmap : nullptr);
}

// ---- check-out ----

TKVBitmap* TKVVirtualImageList::GetBitmap(TKVVirtualImageInfo* image) {
  if (!image) return nullptr;
  MapImage(image, kRead);
  if (!image->data) return nullptr;
  const int32_t index = BmpToReleaseIndexOf(image);
  if (index >= 0) {
    // Each GetBitmap needs its own release: after two calls the count is 2, and the first release
    // leaves the copy alive.
    ++checkedOut_[size_t(index)].count;
    return checkedOut_[size_t(index)].bitmap.get();
  }
  auto copy = std::make_unique<TKVBitmap>();
  DirectCopyToBitmap(image, *copy);
  checkedOut_.push_back({image, std::move(copy), 1});
  image->checkedOut = 1;
  return checkedOut_.back().bitmap.get();
}

void TKVVirtualImageList::ReleaseBitmap(TKVBitmap* bitmap, bool writeBack) {
  if (!bitmap) return;
  auto entry = std::find_if(checkedOut_.begin(), checkedOut_.end(),
                            [bitmap](const TCheckedOut& c) { return c.bitmap.get() == bitmap; });
  if (entry == checkedOut_.end()) return;
  // Pixels held in a TBitmap are taken over first, so that the write-back sees them.
  if (bitmap->GetLocation() == kvTBitmap) bitmap->UpdateFromTBitmap();
  TKVVirtualImageInfo* image = entry->image;
  const int32_t count = --entry->count;
  if (writeBack) CopyFromKVBitmap(image, *bitmap);
  if (count <= 0) {
    image->checkedOut = 0;
    checkedOut_.erase(checkedOut_.begin() + BmpToReleaseIndexOf(image));
  }
}

void TKVVirtualImageList::ReleaseBitmapByImage(TKVVirtualImageInfo* image, bool writeBack) {
  const int32_t index = BmpToReleaseIndexOf(image);
  if (index >= 0) ReleaseBitmap(checkedOut_[size_t(index)].bitmap.get(), writeBack);
}

// ---- direct access ----

uint8_t* TKVVirtualImageList::GetImageBits(TKVVirtualImageInfo* image) {
  if (!image) return nullptr;
  // Changes live in the copy while one is out, so its rows are handed out instead of the block's.
  // Row height - 1 is the start because the lowest row comes first in memory.
  if (image->checkedOut) {
    TKVBitmap* copy = CheckedOutCopy(image);
    return HasBlockRows(copy) ? copy->GetScanLine(copy->GetHeight() - 1) : nullptr;
  }
  // A block still mapped for writing is unmapped and mapped again for reading, so a data pointer
  // taken after AddBlankImage goes stale here.
  MapImage(image, kRead);
  return image->data;
}

uint8_t* TKVVirtualImageList::GetAlphaBits(TKVVirtualImageInfo* image) {
  if (!image || !image->hasAlpha) return nullptr;
  if (image->checkedOut) {
    TKVBitmap* copy = CheckedOutCopy(image);
    if (!HasBlockRows(copy) || !copy->GetHasAlphaChannel()) return nullptr;
    TKVBitmap* alpha = copy->GetAlphaChannel();
    return HasBlockRows(alpha) ? alpha->GetScanLine(alpha->GetHeight() - 1) : nullptr;
  }
  MapImage(image, kRead);
  if (!image->data) return nullptr;
  uint8_t* alphaPart = image->data + ImagePartSize(*image);
  return alphaPart[0] == 0 ? alphaPart + 1 : nullptr;
}

// ---- file space ----

void TKVVirtualImageList::AllocImage(TKVVirtualImageInfo* image, int32_t width, int32_t height, int32_t bitsPerPixel,
                                     TKVPixelFormat pixelFormat, bool hasAlpha) {
  RequireStorableSize(width, height, bitsPerPixel);
  RequireFile();
  const int64_t size = BlockSize(width, height, bitsPerPixel, hasAlpha);
  int64_t position;
  // First fit: the first listed block that is large enough is taken whole. Every file resize
  // clears this list, so only blocks freed since then are candidates.
  auto fit = std::find_if(freeBlocks_.begin(), freeBlocks_.end(),
                          [size](const TFreeBlock& block) { return block.size >= size; });
  if (fit != freeBlocks_.end()) {
    position = fit->position;
    freeBlocks_.erase(fit);
  } else {
    position = highWater_;
    // Keeps the step at least as large as the image, so one growth is enough. Starting from an
    // empty store, images of 300000 and then 400000 bytes raise the step from 262144 to 300000 and
    // 700000, and the file from 262144 to 562144 and 1262144.
    if (size > growthStep_) growthStep_ = lastSize_ + size;
    lastSize_ = size;
    if (highWater_ + size > fileSize_) GrowFile(growthStep_);
    // Raised only after the growth succeeded, so a failed GrowFile reserves no space.
    highWater_ = position + size;
  }
  image->position = position;
  image->size = size;
  image->mappedSize = size;
  image->data = nullptr;
  image->OriginalWidth = width;
  image->OriginalHeight = height;
  image->hasAlpha = hasAlpha;
  image->width = width;
  image->height = height;
  image->bitsPerPixel = bitsPerPixel;
  image->pixelFormat = pixelFormat;
  MapImage(image, kWrite);
}

void TKVVirtualImageList::PrepareSpaceFor(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t count) {
  RequireStorableSize(width, height, bitsPerPixel);
  if (count < 0) throw Exception("TKVVirtualImageList: negative image count");
  // count * height stays below 2^62 and cannot overflow; the product with the row length can.
  // Twenty images of 100 x 50 at 24 bits ask for 20 * 50 * 300 = 300000 bytes, added to the
  // present file size even if room is left in it.
  int64_t extra = 0;
  if (__builtin_mul_overflow(int64_t(count) * height, RowLen(width, bitsPerPixel), &extra))
    throw Exception("TKVVirtualImageList: too much space asked for");
  GrowFile(extra);
}

// The file size is kept as it was when the file cannot be resized.
void TKVVirtualImageList::GrowFile(int64_t extra) {
  const int64_t saved = fileSize_;
  // The builtin stores the wrapped sum in fileSize_ even on overflow, hence the restore.
  if (__builtin_add_overflow(fileSize_, extra, &fileSize_)) {
    fileSize_ = saved;
    throw Exception("TKVVirtualImageList: file too large");
  }
  try {
    ReAllocateBits();
  } catch (...) {
    fileSize_ = saved;
    throw;
  }
}

void TKVVirtualImageList::ReAllocateBits() {
  freeBlocks_.clear();
  if (fileBuffer_.IsAllocated()) {
    // Blocks are unmapped before the file changes size and mapped again on demand; records,
    // positions and highWater_ stay.
    DiscardAll();
    fileBuffer_.ReAllocateFile(fileSize_);
  } else {
    // Without a file the old positions mean nothing, so the records go too and existing handles
    // end here.
    FreeBits();
    fileBuffer_.AllocateFile(fileSize_, prefix_);
  }
}

void TKVVirtualImageList::FreeBits() {
  checkedOut_.clear();
  for (auto& image : images_) image->data = nullptr;
  images_.clear();
  mapped_.clear();
  mappedCount_ = 0;
  freeBlocks_.clear();
  highWater_ = 0;
  fileBuffer_.DeAllocate();
}

// ---- mapping ----

void TKVVirtualImageList::MapImage(TKVVirtualImageInfo* image, TKVDataAccess access) {
  if (image->data && image->access != access) DiscardImage(image);
  if (image->data) {
    auto at = std::find(mapped_.begin(), mapped_.end(), image);
    // Moves the image to the back: [A, B, C, D] with B used becomes [A, C, D, B], so the front
    // that DiscardOne takes is the least recently used.
    std::rotate(at, at + 1, mapped_.end());
    return;
  }
  // Leaves data null, which callers test before touching pixels.
  if (!fileBuffer_.IsAllocated()) return;
  while (mappedCount_ + 1 > maxMapped_ && !mapped_.empty()) DiscardOne();
  // The loop above also stops when nothing is mapped, so one block can be mapped even with a limit
  // of 0 or less. With a limit of 10 and 10 mapped, one is dropped first.
  image->data = static_cast<uint8_t*>(fileBuffer_.Map(image->position, image->size, access));
  image->access = access;
  mapped_.push_back(image);
  ++mappedCount_;
  ++mapCounter_;
}

void TKVVirtualImageList::DiscardImage(TKVVirtualImageInfo* image) {
  if (!image->data) return;
  void* data = image->data;
  // The bookkeeping is done before UnMap, so if that raises, the image already counts as unmapped
  // and DiscardAll does not meet it again.
  image->data = nullptr;
  mapped_.erase(std::find(mapped_.begin(), mapped_.end(), image));
  --mappedCount_;
  fileBuffer_.UnMap(data);
}

void TKVVirtualImageList::DiscardOne() {
  if (!mapped_.empty()) DiscardImage(mapped_.front());
}

void TKVVirtualImageList::DiscardAll() {
  while (!mapped_.empty()) DiscardOne();
}

void TKVVirtualImageList::SetMaxMapped(int32_t value) {
  maxMapped_ = value;
  while (mappedCount_ > std::max(maxMapped_, 0) && !mapped_.empty()) DiscardOne();
}

// ---- rectangle copies with class-library bitmaps ----

void KVBitmapMapXCopy(uint8_t* data, int32_t rowLen, int32_t bitsPerPixel, TBitmap& bitmap, int32_t blockX,
                      int32_t blockY, int32_t bitmapX, int32_t bitmapY, int32_t width, int32_t height,
                      int32_t direction) {
  // The bitmap's depth picks the copy; bitsPerPixel counts only for a 1-bit bitmap going into a
  // 24-bit block. Otherwise the block must have the bitmap's depth. The rectangle is not checked,
  // so the caller must keep it inside both.
  const int32_t bitmapBits = _Pixelformat2BitCount(bitmap.GetPixelFormat());
  if (bitmapBits != 1 && bitmapBits != 8 && bitmapBits != 24) return;
  const bool toBlock = direction == 1;
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* block = data + int64_t(blockY + i) * rowLen;
    // With bitmapY 5 and height 3, i = 0, 1, 2 uses bitmap rows 7, 6, 5.
    uint8_t* row = bitmap.ScanLine(bitmapY + height - 1 - i);
    if (bitmapBits == 1 && toBlock && bitsPerPixel == 24) {
      uint8_t* pixel = block + int64_t(blockX) * 3;
      for (int32_t j = 0; j < width; ++j, pixel += 3) std::memset(pixel, KVGetRowBit(row, bitmapX + j) ? 255 : 0, 3);
    } else if (bitmapBits == 1) {
      // Goes bit by bit, because blockX and bitmapX may start at different positions within a
      // byte.
      for (int32_t j = 0; j < width; ++j) {
        if (toBlock)
          KVSetRowBit(block, blockX + j, KVGetRowBit(row, bitmapX + j));
        else
          KVSetRowBit(row, bitmapX + j, KVGetRowBit(block, blockX + j));
      }
    } else {
      // Pixels are whole bytes here: at 24 bits a blockX of 2 starts at byte 6.
      const int32_t bytes = bitmapBits / 8;
      uint8_t* blockStart = block + int64_t(blockX) * bytes;
      uint8_t* rowStart = row + int64_t(bitmapX) * bytes;
      if (toBlock)
        std::memcpy(blockStart, rowStart, size_t(width) * bytes);
      else
        std::memcpy(rowStart, blockStart, size_t(width) * bytes);
    }
  }
}
