// Resampling the component's image.
#include <cstdlib>
#include <limits>

#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/kelvora_proc_parts.h"

void TKelvoraProc::Resample(int32_t width, int32_t height, TResampleFilter filter) {
  TKVBitmap* image = Image();
  if (!image || image->GetWidth() == 0 || image->GetHeight() == 0) return;
  TKVBitmap result;
  // The result gets a bitmap of its own because ResampleTo still reads the image while it fills
  // dest.
  if (ResampleTo(&result, width, height, filter)) Image()->Assign(&result);
  Update();
  DoFinishWork();
}

bool TKelvoraProc::ResampleTo(TKVBitmap* dest, int32_t width, int32_t height, TResampleFilter filter) {
  if (!dest || !MakeConsistentBitmap({}) || Image()->IsEmpty()) return false;
  RecordUndo("Resample " + std::to_string(width) + "," + std::to_string(height));
  if (width < 0 && height < 0) return false;
  TKVBitmap& image = *Image();
  const int64_t w = image.GetWidth(), h = image.GetHeight();
  // A side of -1 follows from the other one in the image's proportions, 0 keeps the present side,
  // and other negative values count by their absolute value. A 200 x 100 image with width -1 and
  // height 50 gets 50 * 200 / 100 = 100 columns.
  int64_t newWidth = width == -1 ? height * w / h : width == 0 ? w : std::abs(int64_t(width));
  // The division can round down to 0, as with 20 * 10 / 1000 for a 10 x 1000 image and height 20.
  newWidth = std::max<int64_t>(newWidth, 1);
  int64_t newHeight = height == -1 ? newWidth * h / w : height == 0 ? h : std::abs(int64_t(height));
  newHeight = std::max<int64_t>(newHeight, 1);
  const int64_t maxSide = std::numeric_limits<int32_t>::max();
  if (newWidth > maxSide || newHeight > maxSide) return false;
  dest->Allocate(int32_t(newWidth), int32_t(newHeight), image.GetPixelFormat());
  if (image.GetPixelFormat() == kv8p) KVCopyPalette(*dest, image);
  _KVResampleKVBitmap(&image, dest, filter, OnProgress, this);
  DoFinishWork();
  return true;
}
