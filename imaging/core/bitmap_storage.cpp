// TKVBitmap: storage choice, locations and wrapping of storage that belongs to the caller.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/palette_helpers.h"
#include "imaging/core/raster_prefault.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/system_helpers.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

// Decides where a bitmap's pixels live (memory, a file or a class-library bitmap) and binds
// storage that the caller supplies. Allocate releases or empties the old raster, records size and
// format and goes on to AllocateImage, where ChosenLocation weighs the byte size against
// MinFileSize. SetLocation rebuilds the raster elsewhere. In kvTBitmap the geometry and the cached
// row pointers mirror the class-library bitmap, so UpdateFromTBitmap has to run after that bitmap
// was changed from outside.
void KVCheckTBitmapFormat(TKVPixelFormat format) {
  switch (format) {
    case kv32f: throw Exception("kv32f pixel format not allowed when Location=kvTBitmap");
    case kvCMYK: throw Exception("kvCMYK pixel format not allowed when Location=kvTBitmap");
    case kv48RGB: throw Exception("kvRGB48 pixel format not allowed when Location=kvTBitmap");
    case kvCIELab: throw Exception("kvCIELab pixel format not allowed when Location=kvTBitmap");
    default: break;
  }
}

void TKVBitmap::SetGeometry(int32_t width, int32_t height, TKVPixelFormat format) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixelFormat_ = format;
  bitsPerPixel_ = kvPixelFormatBits[format];
  channels_ = kvPixelFormatChannels[format];
  rowLen_ = KVBitmapRowLen(width_, bitsPerPixel_, bitAlignment_);
}

void TKVBitmap::Allocate(int32_t width, int32_t height, TKVPixelFormat format) {
  if (location_ == kvTBitmap) KVCheckTBitmapFormat(format);
  if (bitmapWrapped_) {
    // The caller's bitmap stays and is re-sized.
    alphaChannel_.reset();
    palette_.reset();
    paletteLen_ = 0;
    rowPointers_.clear();
  } else {
    FreeImage(true);
  }
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixelFormat_ = format;
  if (bitmapWrapped_ && (width_ == 0 || height_ == 0 || format == kvnull)) {
    vclBitmap_->SetSize(0, 0);
    ResetGeometry();
    // Stays set so that the next Allocate again re-sizes the caller's bitmap.
    bitmapWrapped_ = true;
    return;
  }
  AllocateImage();
}

// True when a fresh Allocate would yield the same kind of raster: own memory with equal size,
// format, row length and allocator, and still within MinFileSize, which may have changed since.
bool TKVBitmap::KeepsRasterFor(int32_t width, int32_t height, TKVPixelFormat format) const {
  if (location_ != kvMemory || !rawBlock_ || memoryWrapped_ || bitmapWrapped_ || rawAllocator_ != MemoryAllocator)
    return false;
  if (width != width_ || height != height_ || format != pixelFormat_) return false;
  const int64_t size = int64_t(rowLen_) * height_;
  return rowLen_ == KVBitmapRowLen(width_, bitsPerPixel_, bitAlignment_) && ChosenLocation(size) == kvMemory;
}

// A reused raster keeps its old pixels and palette, so the caller must write every row.
void TKVBitmap::AllocateForOverwrite(int32_t width, int32_t height, TKVPixelFormat format) {
  if (!KeepsRasterFor(width, height, format)) {
    Allocate(width, height, format);
    return;
  }
  alphaChannel_.reset();
  Full = false;
}

TKVLocation TKVBitmap::ChosenLocation(int64_t size) const {
  TKVLocation location = location_;
  // A size equal to MinFileSize passes neither test and keeps the location asked for: with
  // MinFileSize 1000, 999 bytes go to memory and 1001 to a file. kvTBitmap passes through
  // unchanged.
  if (location == kvFile && size < MinFileSize) location = kvMemory;
  if (location == kvMemory && size > MinFileSize) location = kvFile;
  return location;
}

void TKVBitmap::AllocateImage() {
  if (width_ <= 0 || height_ <= 0 || pixelFormat_ == kvnull) return;
  try {
    if (pixelFormat_ == kv8p) AllocatePalette();
    try {
      SetGeometry(width_, height_, pixelFormat_);
    } catch (const Exception&) {
      throw std::bad_alloc();  // a row longer than int32 bytes cannot be had
    }
    const int64_t size = int64_t(rowLen_) * height_;
    location_ = ChosenLocation(size);
    // When the file cannot be had, the raster goes to memory whatever its size.
    if (location_ == kvFile && !AllocateFileRaster(size)) location_ = kvMemory;
    if (location_ == kvMemory) AllocateMemoryRaster(size);
    if (location_ == kvTBitmap) AllocateVclRaster();
    Full = false;
  } catch (...) {
    FreeImage(true);
    throw;
  }
}

bool TKVBitmap::AllocateFileRaster(int64_t size) { return fileBuffer_->AllocateFile(size, "IMG"); }

void TKVBitmap::AllocateMemoryRaster(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX - 64) throw std::bad_alloc();
  const size_t total = static_cast<size_t>(size) + 32;
  void* block = MemoryAllocator == kvmaSystem ? KVSystemAlloc(total) : std::calloc(1, total);
  if (!block) throw std::bad_alloc();
  KVAdviseHugePages(block, total);
  KVPrefaultRaster(block, total);
  rawBlock_ = block;
  rawAllocator_ = MemoryAllocator;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  // The 32 spare bytes leave room to move the pixel start up to a multiple of 32: an address with
  // remainder 20 is advanced by 12, one with remainder 0 not at all.
  alignedPixels_ = static_cast<uint8_t*>(block) + ((32 - address % 32) % 32);
}

void TKVBitmap::AllocateVclRaster() {
  EnsureVclBitmap();
  PrepareVclBitmap(pixelFormat_);
}

void TKVBitmap::UpdateTBitmapPalette() {
  if (location_ != kvTBitmap || !vclBitmap_ || paletteLen_ < 1) return;
  std::vector<TPaletteEntry> entries(static_cast<size_t>(paletteLen_));
  for (int32_t i = 0; i < paletteLen_; ++i)
    entries[i] = TPaletteEntry{palette_[i].r, palette_[i].g, palette_[i].b, 0};
  vclBitmap_->SetPaletteEntries(0, paletteLen_, entries.data());
}

TBitmap& TKVBitmap::EnsureVclBitmap() {
  if (!vclBitmap_) {
    ownedVclBitmap_ = std::make_unique<TBitmap>();
    vclBitmap_ = ownedVclBitmap_.get();
    bitmapWrapped_ = false;
  }
  return *vclBitmap_;
}

// Gives the class-library bitmap the depth of the format and this size, cleared.
void TKVBitmap::PrepareVclBitmap(TKVPixelFormat format) {
  TBitmap& bitmap = *vclBitmap_;
  bitmap.SetSize(0, 0);
  switch (format) {
    case kv1g: bitmap.SetPixelFormat(pf1bit); break;
    case kv8p:
    case kv8g:
    case kv16g: bitmap.SetPixelFormat(pf8bit); break;
    default: bitmap.SetPixelFormat(pf24bit); break;
  }
  // kv16g is stored here as 8-bit gray, so pixelFormat_ afterwards differs from the format asked
  // for.
  if (format == kv16g) format = kv8g;
  pixelFormat_ = format;
  bitsPerPixel_ = kvPixelFormatBits[format];
  channels_ = kvPixelFormatChannels[format];
  bitmap.SetSize(width_, height_);
  // The gray palette is what lets UpdateFromTBitmap recognise the bitmap as kv8g; with another
  // palette it would be read as kv8p, unless it is an alpha channel.
  if (format == kv8g) KVSetGrayPalette(&bitmap);
  rowLen_ = bitmap.RowLen();
  CacheRowPointers();
}

void TKVBitmap::CacheRowPointers() {
  rowPointers_.clear();
  if (!vclBitmap_) return;
  const int32_t height = vclBitmap_->GetHeight();
  rowPointers_.reserve(static_cast<size_t>(std::max(height, 0)));
  for (int32_t r = 0; r < height; ++r) rowPointers_.push_back(vclBitmap_->ScanLine(r));
}

// ---- locations ----

void TKVBitmap::SetLocation(TKVLocation location) {
  if (location == location_) return;
  if (location == kvTBitmap) KVCheckTBitmapFormat(pixelFormat_);
  if (location != kvTBitmap && location_ != kvTBitmap && !IsEmpty()) {
    // Memory and file are chosen by size again; the same outcome needs no move.
    const TKVLocation saved = location_;
    // The new location is set only for the query and then put back. A memory bitmap smaller than
    // MinFileSize that is sent to kvFile would end in memory again, so it stays put.
    location_ = location;
    const TKVLocation chosen = ChosenLocation(int64_t(rowLen_) * height_);
    location_ = saved;
    if (chosen == saved) return;
  }
  RebuildFrom([&](TKVBitmap& old) {
    location_ = location;
    Allocate(old.width_, old.height_, old.pixelFormat_);
    CopyPixelsFrom(old);
    Full = old.Full;  // the rows are byte for byte the same
  });
}

TBitmap* TKVBitmap::GetVclBitmap() {
  SetLocation(kvTBitmap);
  // SetLocation allocates nothing for an empty bitmap, so the class-library bitmap may still have
  // to be created here.
  return &EnsureVclBitmap();
}

TCanvas* TKVBitmap::GetCanvas() { return &GetVclBitmap()->Canvas(); }

// ---- wrapping ----

void TKVBitmap::EncapsulateTBitmap(TBitmap* bitmap, bool freeFirst) {
  // Without freeFirst the alpha channel stays; owned storage is released either way.
  FreeImage(freeFirst);
  if (!bitmap) return;
  vclBitmap_ = bitmap;
  bitmapWrapped_ = true;
  location_ = kvTBitmap;
  // No class-library depth maps to kvnull, so UpdateFromTBitmap sees a changed format and sets up
  // geometry, palette and row pointers anew.
  pixelFormat_ = kvnull;
  UpdateFromTBitmap();
}

// The memory must hold height rows of the length that bitAlignment_ gives, and must outlive its
// use here. Pixels start at its first byte, without the shift to a multiple of 32.
void TKVBitmap::EncapsulateMemory(void* memory, int32_t width, int32_t height, TKVPixelFormat format,
                                  bool freeFirst) {
  FreeImage(freeFirst);
  if (!memory) return;
  SetGeometry(width, height, format);
  if (format == kv8p) AllocatePalette();
  location_ = kvMemory;
  memoryWrapped_ = true;
  rawBlock_ = memory;
  alignedPixels_ = static_cast<uint8_t*>(memory);
}

namespace {
TKVPixelFormat FormatOfVclBitmap(TBitmap& bitmap, bool isAlphaChannel) {
  switch (bitmap.GetPixelFormat()) {
    case pf1bit: return kv1g;
    // An 8-bit alpha channel counts as kv8g whatever its palette.
    case pf8bit: return isAlphaChannel || KVIsGrayPalette(&bitmap) ? kv8g : kv8p;
    default: return kv24RGB;
  }
}
}  // namespace

void TKVBitmap::UpdateFromTBitmap() {
  if (!vclBitmap_ || updatingFromVcl_) return;
  // Stops calls that lead back here while the bitmap is being read; Done clears the flag on each
  // way out, exceptions included.
  updatingFromVcl_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{updatingFromVcl_};

  TBitmap& bitmap = *vclBitmap_;
  const TPixelFormat depth = bitmap.GetPixelFormat();
  // Other depths are read as kv24RGB rows, so they are made 24-bit.
  if (depth != pf1bit && depth != pf8bit && depth != pf24bit) bitmap.SetPixelFormat(pf24bit);
  const TKVPixelFormat format = FormatOfVclBitmap(bitmap, isAlphaChannel_);
  const int32_t width = bitmap.GetWidth();
  const int32_t height = bitmap.GetHeight();
  if (width != width_ || height != height_ || format != pixelFormat_) {
    width_ = width;
    height_ = height;
    pixelFormat_ = format;
    bitsPerPixel_ = kvPixelFormatBits[format];
    channels_ = kvPixelFormatChannels[format];
    rowLen_ = bitmap.RowLen();
    Full = false;
    if (format == kv8p) {
      AllocatePalette();
    } else {
      palette_.reset();
      paletteLen_ = 0;
    }
    // An alpha channel of another size no longer matches the pixels; it is reallocated and filled
    // with 255, and its old values are lost.
    if (alphaChannel_ && (alphaChannel_->width_ != width || alphaChannel_->height_ != height)) {
      alphaChannel_->Allocate(width, height, kv8g);
      alphaChannel_->Fill(255);
    }
    CacheRowPointers();
  } else if (rowPointers_.size() != static_cast<size_t>(std::max(height, 0)) ||
             (height > 0 && bitmap.ScanLine(0) != rowPointers_[0])) {
    // Rows can move while size and format stay the same; a different row count or first row
    // pointer reveals it.
    CacheRowPointers();
  }
  // The palette is copied even when nothing else differs, since it can change without touching
  // size or format.
  if (format == kv8p) KVCopyTBitmapPaletteToTKVBitmap(&bitmap, this);
}
