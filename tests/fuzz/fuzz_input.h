// Small helpers shared by the fuzz targets: the input as a read-only stream, and a check that
// stops the run when a reader breaks one of its promises.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

// The fuzzer's bytes as a stream; nothing is copied and nothing may be written.
class TFuzzStream : public TCustomMemoryStream {
public:
  TFuzzStream(const uint8_t* data, size_t size) { SetPointer(const_cast<uint8_t*>(data), int64_t(size)); }
};

inline void FuzzCheck(bool promise) {
  if (!promise) __builtin_trap();
}

// A progress record with its own abort flag.
struct TFuzzProgress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  TFuzzProgress() { rec.Aborting = &aborting; }
};

// A target built with FUZZ_PRODUCT_LIMITS (a *_full twin) reads every image the product reads;
// the others skip large images for speed.
#ifdef FUZZ_PRODUCT_LIMITS
inline constexpr bool FuzzAtProductLimits = true;
#else
inline constexpr bool FuzzAtProductLimits = false;
#endif

// Images above this many pixels are only measured, which keeps the runs fast.
inline constexpr int64_t FuzzMaxPixels = int64_t(1) << 18;

// A decoded image is either empty or has a row for every line it claims.
inline void FuzzCheckBitmap(TKVBitmap& bitmap) {
  if (bitmap.IsEmpty()) return;
  FuzzCheck(bitmap.GetWidth() > 0 && bitmap.GetHeight() > 0);
  const int32_t rowLen = bitmap.GetRowLen();
  FuzzCheck(rowLen > 0);
  for (int32_t row = 0; row < bitmap.GetHeight(); ++row) {
    volatile const uint8_t* line = bitmap.GetScanLine(row);
    FuzzCheck(line != nullptr);
    (void)line[0];
    (void)line[rowLen - 1];
  }
}

// Above FuzzMaxPixels; never at the product's limits.
inline bool FuzzTooLarge(int64_t width, int64_t height) {
  if (FuzzAtProductLimits) return false;
  const int64_t w = width < 0 ? -width : width, h = height < 0 ? -height : height;
  return w != 0 && h > FuzzMaxPixels / w;
}

// Whether any frame header in the bytes declares more than FuzzMaxPixels (kept out for speed).
inline bool FuzzJpegDeclaresLargeFrame(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xC0) continue;
    uint8_t code = data[i + 1];
    if (code == 0xC4 || code == 0xC8 || code == 0xCC) continue;
    if (FuzzTooLarge(data[i + 5] << 8 | data[i + 6], data[i + 7] << 8 | data[i + 8])) return true;
  }
  return false;
}

// One input as a reader target loads it: the stream, a memory bitmap, parameters whose native
// formats the input's size picks, and a progress record.
struct TFuzzLoad {
  TFuzzStream stream;
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TFuzzProgress progress;
  TFuzzLoad(const uint8_t* data, size_t size) : stream(data, size) {
    bitmap.MinFileSize = INT64_MAX;
    params.IsNativePixelFormat = size & 1;
  }
  // After the preview: true, with the stream back at its start, unless the preview aborted.
  bool ReadAtAnySize() {
    if (progress.aborting) return false;
    stream.SetPosition(0);
    return true;
  }
  // The same, and false for an image above FuzzMaxPixels.
  bool ReadInFull() { return !FuzzTooLarge(params.Width, params.Height) && ReadAtAnySize(); }
};
