// Feeds arbitrary bytes to the JPEG 2000 reader. Images of more than 65,536 pixels are only read
// for their parameters, which keeps the runs fast: the codec's cost grows with the tiles, and a
// column of a million pixels in tiles of 46 rows takes seconds. A decoded image must have the size its
// parameters give.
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
  if (aborting || int64_t(params.Width) * params.Height > (1 << 16)) return 0;
  stream.SetPosition(0);
  J2KReadStream(stream, bitmap, params, progress, false);
  if (!aborting && (bitmap.GetWidth() != params.Width || bitmap.GetHeight() != params.Height)) __builtin_trap();
  return 0;
}
