// Feeds arbitrary bytes to the TIFF reader (directory and pixel layout chosen by the input's
// size): a preview, then the full read, at the product's limits.
#include <cstddef>
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

bool Read(TCustomMemoryStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* mask = nullptr;
  int32_t count = 0;
  stream.SetPosition(0);
  TIFFReadStream(bitmap, stream, count, params, progress, preview, mask, true, false, false);
  if (mask && (mask->GetWidth() != bitmap.GetWidth() || mask->GetHeight() != bitmap.GetHeight()) && !aborting)
    __builtin_trap();
  delete mask;
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  IsTIFFStream(stream);
  IsDNGStream(stream);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  TIOParamsVals params(nullptr);
  params.TIFF_ImageIndex = int32_t(size % 2);
  params.IsNativePixelFormat = (size >> 1) & 1;
  if (!Read(stream, bitmap, params, true)) return 0;
  Read(stream, bitmap, params, false);
  return 0;
}
