// Rows in and out of the resampling engines, the window of intermediate rows and progress calls.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/progress.h"

// Rgb: 3 bytes a pixel (blue, green, red); Gray: 1 byte a pixel.
enum class TRowLayout : uint8_t { Rgb, Gray };

inline int32_t LayoutChannels(TRowLayout layout) { return layout == TRowLayout::Rgb ? 3 : 1; }

// Reads source rows in a layout, the source read-only meanwhile. Rgb reads any pixel format as
// kv24RGB; with a hidden alpha channel, pixels whose alpha is 0 read as (128, 128, 128). Gray reads
// kv1g as 0 or 255 and one-byte formats as they are.
class TResampleInput {
public:
  TResampleInput(TKVBaseBitmap& source, TRowLayout layout, TKVBitmap* hidden = nullptr);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Channels() const { return LayoutChannels(layout_); }
  // Width x Channels bytes of row y.
  void Read(int32_t y, uint8_t* out);

private:
  void ReadRgb(const uint8_t* row, uint8_t* out);
  void HideTransparent(int32_t y, uint8_t* out);

  TKVBaseBitmap& source_;
  TKVAccessScope access_;
  TKVBitmap* hidden_;
  std::optional<TKVAccessScope> hiddenAccess_;
  TKVPixelFormat format_;
  TRowLayout layout_;
  int32_t width_;
  int32_t height_;
  std::vector<TRGB> palette_;
};

// Writes rows of a layout into dest, dest write-only meanwhile: Rgb into kv24RGB, Gray into
// kv24RGB (the byte three times) or into a one-byte format.
class TResampleOutput {
public:
  TResampleOutput(TKVBaseBitmap& dest, TRowLayout layout);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void Write(int32_t y, const uint8_t* row);

private:
  TKVBaseBitmap& dest_;
  TKVAccessScope access_;
  TRowLayout layout_;
  bool widen_;  // Gray rows into kv24RGB
  int32_t width_;
  int32_t height_;
};

// Intermediate rows made on demand, in increasing order, of which the last `capacity` are kept.
class TWorkRows {
public:
  using TMake = std::function<void(int32_t row, uint8_t* out)>;
  TWorkRows(int64_t rowBytes, int32_t capacity, TMake make);
  // Makes every row up to r first; r must not have been dropped yet.
  const uint8_t* Row(int32_t r);
  int32_t Made() const { return made_; }

private:
  int64_t rowBytes_;
  int32_t capacity_;
  TMake make_;
  std::vector<uint8_t> rows_;
  int32_t made_ = 0;
};

// The window that keeps rows lo[y] .. hi[y] of every destination row y at hand when the rows are
// used for y = 0, 1, ... in turn.
int32_t WorkRowsCapacity(const std::vector<int32_t>& lo, const std::vector<int32_t>& hi);

inline void ReportProgress(const TKVProgressEvent& onProgress, void* sender, int32_t percent) {
  if (onProgress) onProgress(sender, percent);
}

// True when both bitmaps have pixels.
bool HasPixels(TKVBaseBitmap* source, TKVBaseBitmap* dest);
// Bytes per pixel of a format with whole-byte pixels; 0 for kvnull and kv1g.
int32_t BytesPerPixel(TKVPixelFormat format);
// Re-allocates bitmap at its size in format when it has another one.
void EnsureFormat(TKVBaseBitmap& bitmap, TKVPixelFormat format);
// The row of bytes of a 1-bit row: 0 or 255 per pixel.
void ExpandBits(const uint8_t* bits, uint8_t* out, int32_t width);
