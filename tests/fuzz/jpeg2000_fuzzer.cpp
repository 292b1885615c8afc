// Feeds arbitrary bytes to the JPEG 2000 reader: the parameters, then the full read, at the
// product's limits (the reader itself bounds the tiles and components of the header by the
// stream's bytes). A decoded image must have the size its parameters give, and its alpha
// channel, if any, the image's size.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  J2KReadStream(stream, bitmap, params, progress, true);
  if (aborting) return 0;
  stream.SetPosition(0);
  J2KReadStream(stream, bitmap, params, progress, false);
  if (!aborting && (bitmap.GetWidth() != params.Width || bitmap.GetHeight() != params.Height)) __builtin_trap();
  // An opacity channel covers the image.
  if (!aborting && bitmap.GetHasAlphaChannel() &&
      (bitmap.GetAlphaChannel()->GetWidth() != bitmap.GetWidth() || bitmap.GetAlphaChannel()->GetHeight() != bitmap.GetHeight()))
    __builtin_trap();
  return 0;
}
