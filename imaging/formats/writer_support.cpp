/*
 * Gives writers a bitmap in the pixel format they need and an output that remembers its first
 * failure.
 */
#include "imaging/formats/writer_support.h"

#include <algorithm>

#include "imaging/core/row_helpers.h"

TKVBitmap& KVWorkImage(TKVBitmap& bitmap, TKVPixelFormat format, std::unique_ptr<TKVBitmap>& holder) {
  if (bitmap.GetPixelFormat() == format) return bitmap;
  holder = std::make_unique<TKVBitmap>();
  // The conversion works on a copy, so the caller's bitmap keeps its format.
  holder->Assign(&bitmap);
  holder->ConvertToPixelFormat(format);
  return *holder;
}

void TKVCheckedWriter::Put(const void* data, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The piece size is a 32-bit count, so large data go in 1 GB pieces; after a failure nothing
  // more is written.
  while (count > 0 && !failed_) {
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(count, int64_t(1) << 30));
    SafeStreamWrite(stream_, failed_, p, part);
    p += part;
    count -= part;
  }
  if (failed_ && progress_.Aborting) *progress_.Aborting = true;
}

void TKVCheckedWriter::Progress(int64_t done, int64_t total) const {
  if (progress_.OnProgress && total > 0)
    progress_.OnProgress(progress_.Sender, static_cast<int32_t>(done * 100 / total));
}
