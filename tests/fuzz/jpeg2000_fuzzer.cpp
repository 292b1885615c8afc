// Feeds arbitrary bytes to the JPEG 2000 reader. Images of more than 65,536 pixels are only read
// for their parameters, which keeps the runs fast: the codec's cost grows with the tiles, and a
// column of a million pixels in tiles of 46 rows takes seconds. So does an image with more components
// than the bitmap uses: the codec decodes every one of them. The reader itself bounds the tiles
// and components of the header by the stream's bytes. A decoded image must have the size its
// parameters give, and its alpha channel, if any, the image's size.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

// The component count of the first image-size marker; 1 when there is none.
static double ComponentsOf(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 40 <= size; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0x51) return std::max<uint32_t>(uint32_t(data[i + 38]) << 8 | data[i + 39], 1);
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  const double components = ComponentsOf(data, size);
  J2KReadStream(stream, bitmap, params, progress, true);
  const int64_t pixels = int64_t(params.Width) * params.Height;
  if (aborting) return 0;
  if (!FuzzAtProductLimits && (pixels > (1 << 16) || double(pixels) * components > (1 << 18))) return 0;
  stream.SetPosition(0);
  J2KReadStream(stream, bitmap, params, progress, false);
  if (!aborting && (bitmap.GetWidth() != params.Width || bitmap.GetHeight() != params.Height)) __builtin_trap();
  // An opacity channel covers the image.
  if (!aborting && bitmap.GetHasAlphaChannel() &&
      (bitmap.GetAlphaChannel()->GetWidth() != bitmap.GetWidth() || bitmap.GetAlphaChannel()->GetHeight() != bitmap.GetHeight()))
    __builtin_trap();
  return 0;
}
