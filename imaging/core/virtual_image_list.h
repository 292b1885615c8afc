// TKVVirtualImageList: many small 1-bit and 24-bit images kept in one temporary file, only a few of
// them held in memory at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/file_buffer.h"
#include "imaging/core/pixel_format.h"

class TBitmap;
class TKVBaseBitmap;
class TKVBitmap;

// One stored image; the store hands it out as the image's handle.
struct TKVVirtualImageInfo {
  int64_t position = 0;  // of the block in the file
  int64_t size = 0;      // of the block
  int64_t mappedSize = 0;
  uint8_t* data = nullptr;  // the mapped copy of the block; nil when not mapped
  uint8_t checkedOut = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  bool hasAlpha = false;
  TKVDataAccess access;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  TKVPixelFormat pixelFormat = kvnull;
};

// Block layout, rows padded to 32 bits, bottom row first: the image rows; with alpha, one byte
// that is non-zero when the alpha is fully opaque, then the alpha rows (8 bits).
class TKVVirtualImageList {
public:
  explicit TKVVirtualImageList(const std::string& prefix);
  ~TKVVirtualImageList();
  TKVVirtualImageList(const TKVVirtualImageList&) = delete;
  TKVVirtualImageList& operator=(const TKVVirtualImageList&) = delete;

  // Adding raises EFCreateError when the store has no file and none can be created.
  TKVVirtualImageInfo* AddKVBitmap(TKVBaseBitmap& bitmap);
  TKVVirtualImageInfo* AddBitmap(TBitmap& bitmap);
  // Stores a rectangle of the bitmap without alpha.
  TKVVirtualImageInfo* AddBitmapRect(TBitmap& bitmap, int32_t x, int32_t y, int32_t width, int32_t height);
  // A block of the right size, mapped for writing; its content is the caller's to write.
  // Raises, with nothing changed, for a negative size or a depth other than 1 and 24.
  TKVVirtualImageInfo* AddBlankImage(int32_t width, int32_t height, int32_t bitsPerPixel,
                                     TKVPixelFormat pixelFormat, bool hasAlpha);
  void Delete(TKVVirtualImageInfo* image);
  int32_t GetImageCount() const { return static_cast<int32_t>(images_.size()); }

  // The checked-out copy's values while the image is checked out, else the stored ones.
  int32_t GetImageWidth(TKVVirtualImageInfo* image);
  int32_t GetImageHeight(TKVVirtualImageInfo* image);
  int32_t GetImageBitCount(TKVVirtualImageInfo* image);
  TKVPixelFormat GetImagePixelFormat(TKVVirtualImageInfo* image);
  int32_t GetImageOriginalWidth(TKVVirtualImageInfo* image) const;
  int32_t GetImageOriginalHeight(TKVVirtualImageInfo* image) const;
  void SetImageOriginalWidth(TKVVirtualImageInfo* image, int32_t value);
  void SetImageOriginalHeight(TKVVirtualImageInfo* image, int32_t value);

  void CopyToKVBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap);
  void DirectCopyToBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap);
  void CopyFromKVBitmap(TKVVirtualImageInfo* image, TKVBitmap& bitmap);

  // Check-out: one shared copy per image, counted; freed at its last release.
  TKVBitmap* GetBitmap(TKVVirtualImageInfo* image);
  void ReleaseBitmap(TKVBitmap* bitmap, bool writeBack);
  void ReleaseBitmapByImage(TKVVirtualImageInfo* image, bool writeBack);

  // Start of the bottom-up rows; valid only while the image stays mapped (callers hold gThreadCS).
  // Of a checked-out copy only while it lies in memory, else nil.
  uint8_t* GetImageBits(TKVVirtualImageInfo* image);
  // Start of the alpha rows; nil without alpha or when the alpha is fully opaque.
  uint8_t* GetAlphaBits(TKVVirtualImageInfo* image);

  // Grows the file in advance for count images of this size (alpha not counted). Raises, with
  // nothing changed, for negative values or an unusable depth.
  void PrepareSpaceFor(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t count);

  int32_t GetMaxMapped() const { return maxMapped_; }
  // Lowering the limit drops the least recently used mappings at once.
  void SetMaxMapped(int32_t value);

  // Internal steps.
  void ReAllocateBits();
  void FreeBits();
  void MapImage(TKVVirtualImageInfo* image, TKVDataAccess access);
  void DiscardImage(TKVVirtualImageInfo* image);
  void DiscardOne();
  void DiscardAll();
  void RemoveImageInfo(int32_t index);
  void AllocImage(TKVVirtualImageInfo* image, int32_t width, int32_t height, int32_t bitsPerPixel,
                  TKVPixelFormat pixelFormat, bool hasAlpha);
  int32_t BmpToReleaseIndexOf(const TKVVirtualImageInfo* image) const;

  // State, for tests and tuning.
  int64_t GetFileSize() const { return fileSize_; }
  int64_t GetHighWaterMark() const { return highWater_; }
  int64_t GetGrowthStep() const { return growthStep_; }
  int32_t GetMappedCount() const { return mappedCount_; }
  bool IsMapped(const TKVVirtualImageInfo* image) const { return image && image->data; }
  // Number of blocks mapped since construction.
  int64_t GetMapCounter() const { return mapCounter_; }
  const std::string& GetFileName() const { return fileBuffer_.FileName(); }
  const TKVFileBuffer& FileBuffer() const { return fileBuffer_; }

private:
  struct TFreeBlock {
    int64_t position;
    int64_t size;
  };
  struct TCheckedOut {
    TKVVirtualImageInfo* image;
    std::unique_ptr<TKVBitmap> bitmap;
    int32_t count;
  };

  TKVVirtualImageInfo* AddRecord(std::unique_ptr<TKVVirtualImageInfo> image);
  void AbandonBlock(TKVVirtualImageInfo* image) noexcept;
  void GrowFile(int64_t extra);
  int32_t IndexOfImage(const TKVVirtualImageInfo* image) const;
  TKVBitmap* CheckedOutCopy(const TKVVirtualImageInfo* image) const;
  void RequireFile();
  void WriteBlock(TKVVirtualImageInfo* image, TKVBaseBitmap& bitmap, TKVBitmap* alphaOwner);
  void ReadBlock(TKVVirtualImageInfo* image, TKVBitmap& bitmap);
  void ReadInto(TKVVirtualImageInfo* image, TKVBitmap& bitmap);

  TKVFileBuffer fileBuffer_;
  int64_t fileSize_ = 262144;
  std::vector<std::unique_ptr<TKVVirtualImageInfo>> images_;
  std::vector<TKVVirtualImageInfo*> mapped_;  // least recently used first
  std::vector<TFreeBlock> freeBlocks_;
  int64_t highWater_ = 0;
  int64_t growthStep_ = 262144;
  int32_t maxMapped_ = 10;
  int32_t mappedCount_ = 0;
  std::vector<TCheckedOut> checkedOut_;
  int64_t lastSize_ = 0;
  std::string prefix_;
  int64_t mapCounter_ = 0;
};

// Copies a rectangle between a bottom-up block of rows and a class-library bitmap: bitmap rows
// bitmapY + height - 1 down to bitmapY pair with block rows blockY, blockY + 1, ...
// direction 1: bitmap to block (a 1-bit bitmap into a 24-bit block becomes white and black
// pixels); direction 0: block to bitmap. Only 1-, 8- and 24-bit bitmaps are copied.
void KVBitmapMapXCopy(uint8_t* data, int32_t rowLen, int32_t bitsPerPixel, TBitmap& bitmap, int32_t blockX,
                      int32_t blockY, int32_t bitmapX, int32_t bitmapY, int32_t width, int32_t height,
                      int32_t direction);
