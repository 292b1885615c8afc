// TKVBitmap: construction, accessors, palette, alpha channel and row access.
#include "imaging/core/bitmap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "imaging/core/raster_prefault.h"
#include "imaging/core/system_helpers.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

// ---- TKVBaseBitmap: every operation is abstract ----

namespace {
// Being noreturn, it lets the methods below leave out a return value.
[[noreturn]] void Abstract() { throw EAbstractError("Abstract Error"); }
}  // namespace

uint8_t* TKVBaseBitmap::GetScanLine(int32_t) { Abstract(); }
int32_t TKVBaseBitmap::GetBitCount() { Abstract(); }
int32_t TKVBaseBitmap::GetHeight() { Abstract(); }
int32_t TKVBaseBitmap::GetWidth() { Abstract(); }
TKVPixelFormat TKVBaseBitmap::GetPixelFormat() { Abstract(); }
int32_t TKVBaseBitmap::GetRowLen() { Abstract(); }
TRGB TKVBaseBitmap::GetPalette(int32_t) { Abstract(); }
void TKVBaseBitmap::SetPalette(int32_t, TRGB) { Abstract(); }
int32_t TKVBaseBitmap::GetPaletteLen() { Abstract(); }
void TKVBaseBitmap::Allocate(int32_t, int32_t, TKVPixelFormat) { Abstract(); }
void TKVBaseBitmap::Assign(TKVBaseBitmap*) { Abstract(); }

// ---- construction ----

namespace {
// Free memory read at most once a second: bitmaps, temporaries included, are made often.
int64_t RecentFreeMemory() {
  static std::atomic<int64_t> readAt{-1}, value{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t last = readAt.load(std::memory_order_relaxed);
  // The -1 makes the first call read. Two threads may both find the value old and each read it
  // again.
  if (last < 0 || now - last >= 1000) {
    value.store(KVGetFreeMemory(), std::memory_order_relaxed);
    readAt.store(now, std::memory_order_relaxed);
  }
  return value.load(std::memory_order_relaxed);
}

int64_t DefaultMinFileSize() {
  // A set KVDefMinFileSize wins over the measured memory. Otherwise half the free memory is the
  // limit, 8 GiB giving 4 GiB, or 32 MiB when the reading is 0.
  if (KVDefMinFileSize != -1) return KVDefMinFileSize;
  const int64_t freeMemory = RecentFreeMemory();
  return freeMemory == 0 ? 33554432 : freeMemory / 2;
}
}  // namespace

TKVBitmap::TKVBitmap() : MinFileSize(DefaultMinFileSize()), fileBuffer_(std::make_unique<TKVFileBuffer>()) {}

TKVBitmap::TKVBitmap(int32_t width, int32_t height, TKVPixelFormat format) : TKVBitmap() {
  Allocate(width, height, format);
}

TKVBitmap::TKVBitmap(int32_t width, int32_t height, TKVLocation location, int64_t minFileSize) : TKVBitmap() {
  // This constructor makes alpha planes: 8-bit grey, filled with 255. The flag keeps
  // GetAlphaChannel from giving the plane an alpha of its own, and an image held in a platform
  // bitmap gets its plane in memory.
  isAlphaChannel_ = true;
  MinFileSize = minFileSize;
  location_ = location == kvTBitmap ? kvMemory : location;
  Allocate(width, height, kv8g);
  Fill(255);
}

TKVBitmap::~TKVBitmap() { FreeImage(true); }

// ---- accessors ----

int32_t TKVBitmap::GetWidth() {
  // The platform bitmap can be changed from outside, so this getter and those below refresh the
  // fields before reading them.
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return width_;
}

int32_t TKVBitmap::GetHeight() {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return height_;
}

int32_t TKVBitmap::GetBitCount() {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return bitsPerPixel_;
}

int32_t TKVBitmap::GetChannelCount() {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return channels_;
}

TKVPixelFormat TKVBitmap::GetPixelFormat() {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return pixelFormat_;
}

int32_t TKVBitmap::GetRowLen() {
  if (location_ == kvTBitmap) UpdateFromTBitmap();
  return rowLen_;
}

// Looks at the fields as last recorded, without the refresh the getters do.
bool TKVBitmap::IsEmpty() { return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitsPerPixel_ == 0; }

// ---- palette ----

TRGB TKVBitmap::GetPalette(int32_t index) {
  // An index outside the palette reads as black, and SetPalette ignores it.
  if (index < 0 || index >= paletteLen_) return TRGB{0, 0, 0};
  return palette_[index];
}

void TKVBitmap::SetPalette(int32_t index, TRGB rgb) {
  if (index < 0 || index >= paletteLen_) return;
  palette_[index] = rgb;
  UpdateTBitmapPalette();
}

void TKVBitmap::AllocatePalette() {
  // An existing array is kept with its entries; only the length is set again.
  if (!palette_) palette_ = std::make_unique<TRGB[]>(256);
  paletteLen_ = 256;
}

void TKVBitmap::CopyPaletteFrom(TKVBitmap& source) {
  // A source without a palette leaves the present one as it is.
  if (source.paletteLen_ > 0) {
    AllocatePalette();
    std::copy_n(source.palette_.get(), source.paletteLen_, palette_.get());
  }
  UpdateTBitmapPalette();
}

// ---- alpha channel ----

TKVBitmap* TKVBitmap::GetAlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  // Made on first request with the image's size, location and file limit. Asking therefore adds a
  // channel: callers who only want to know ask GetHasAlphaChannel first.
  if (!alphaChannel_) alphaChannel_ = std::make_unique<TKVBitmap>(GetWidth(), GetHeight(), location_, MinFileSize);
  return alphaChannel_.get();
}

void TKVBitmap::RemoveAlphaChannel() {
  if (!isAlphaChannel_) alphaChannel_.reset();
}

// ---- rows ----

uint8_t* TKVBitmap::MapFileRow(int32_t row) {
  // The offset is computed in 64 bits, as a large image passes 2 GiB. Rows in the file run from
  // top to bottom, unlike those in memory.
  return static_cast<uint8_t*>(fileBuffer_->Map(int64_t(row) * rowLen_, rowLen_, Access));
}

uint8_t* TKVBitmap::GetScanLine(int32_t row) {
  switch (location_) {
    case kvMemory:
      // Memory holds the bottom row first: with height 100, row 0 starts at 99 * rowLen_.
      return alignedPixels_ + int64_t(rowLen_) * (height_ - 1 - row);
    case kvFile: {
      // One row is mapped this way at a time, so the pointer from the previous call ends here. The
      // field is cleared before unmapping, so that a throw leaves no stale pointer behind.
      if (currentRow_) {
        uint8_t* previous = currentRow_;
        currentRow_ = nullptr;
        fileBuffer_->UnMap(previous);
      }
      currentRow_ = MapFileRow(row);
      return currentRow_;
    }
    case kvTBitmap:
      // A changed height or a moved first row shows that the platform bitmap has new storage, and
      // the row pointers are fetched again.
      if (vclBitmap_ && (vclBitmap_->GetHeight() != height_ || rowPointers_.empty() ||
                         vclBitmap_->ScanLine(0) != rowPointers_[0]))
        UpdateFromTBitmap();
      return rowPointers_.empty() ? nullptr : rowPointers_[row];
  }
  return nullptr;
}

uint8_t* TKVBitmap::GetRow(int32_t row) {
  // Only file rows are mapped and recorded. Unlike with GetScanLine, several can be held at once,
  // and each GetRow needs its own FreeRow.
  if (location_ != kvFile) return GetScanLine(row);
  // Room first, so that the push cannot fail once the row is mapped; doubling keeps it linear.
  if (mappedRows_.size() == mappedRows_.capacity()) mappedRows_.reserve(std::max<size_t>(16, 2 * mappedRows_.size()));
  uint8_t* data = MapFileRow(row);
  mappedRows_.push_back(TMappedRow{row, data});
  return data;
}

void TKVBitmap::FreeRow(int32_t row) {
  if (location_ != kvFile) return;
  // Searches from the newest mapping and releases one per call, so a row taken twice is freed
  // twice. A row that is not mapped is ignored.
  for (size_t i = mappedRows_.size(); i-- > 0;) {
    if (mappedRows_[i].row != row) continue;
    uint8_t* data = mappedRows_[i].data;
    mappedRows_.erase(mappedRows_.begin() + static_cast<std::ptrdiff_t>(i));
    fileBuffer_->UnMap(data);
    return;
  }
}

void TKVBitmap::FreeAllMaps() {
  // The blocks are gathered and the records cleared first, so no failure can leave a record of an
  // unmapped block. Each block is then tried, and the first error is thrown at the end.
  std::vector<uint8_t*> blocks;
  if (currentRow_) blocks.push_back(currentRow_);
  for (size_t i = mappedRows_.size(); i-- > 0;) blocks.push_back(mappedRows_[i].data);
  currentRow_ = nullptr;
  mappedRows_.clear();
  std::exception_ptr firstError;
  for (uint8_t* block : blocks) {
    try {
      fileBuffer_->UnMap(block);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

// ---- release ----

void TKVBitmap::ResetGeometry() {
  width_ = height_ = rowLen_ = bitsPerPixel_ = channels_ = 0;
  paletteLen_ = 0;
  Full = false;
  bitmapWrapped_ = false;
  memoryWrapped_ = false;
}

void TKVBitmap::FreeImage(bool freeAlpha) {
  // With freeAlpha false the alpha plane survives while the image's own pixels go.
  if (freeAlpha) alphaChannel_.reset();
  palette_.reset();
  // The file goes away: its mapped rows are dropped, not written back.
  currentRow_ = nullptr;
  mappedRows_.clear();
  fileBuffer_->DeAllocate();
  // Wrapped memory belongs to someone else and is only forgotten. An own block has its prefault
  // ended while it still exists, then returns to the allocator it came from.
  if (rawBlock_ && !memoryWrapped_) {
    KVEndPrefault(rawBlock_);
    if (rawAllocator_ == kvmaSystem)
      KVSystemFree(rawBlock_);
    else
      std::free(rawBlock_);
  }
  rawBlock_ = nullptr;
  alignedPixels_ = nullptr;
  // vclBitmap_ may point to the owned bitmap, and the row pointers lead into its pixels, so all
  // three go together.
  ownedVclBitmap_.reset();
  vclBitmap_ = nullptr;
  rowPointers_.clear();
  // Comes last because it clears memoryWrapped_, which the release above still reads.
  ResetGeometry();
}
