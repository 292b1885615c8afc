// Feeds arbitrary bytes to the BMP reader as the I/O component calls it; the size of the input
// picks native pixel formats and whether alpha is kept. Frames above the pixel limit are only
// read as a preview.
#include <memory>

#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/bmp.h"
#include "imaging/params/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  TIOParamsVals params(nullptr);
  params.IsNativePixelFormat = size & 1;
  const bool ignoreAlpha = size & 2;
  TFuzzProgress progress;
  TKVMask* mask = nullptr;
  BMPReadStream(stream, bitmap, 0, params, progress.rec, true, false, mask, ignoreAlpha);
  delete mask;
  mask = nullptr;
  if (progress.aborting || FuzzTooLarge(params.Width, params.Height)) return 0;

  stream.SetPosition(0);
  BMPReadStream(stream, bitmap, 0, params, progress.rec, false, false, mask, ignoreAlpha);
  std::unique_ptr<TKVMask> alpha(mask);
  FuzzCheckBitmap(bitmap);
  return 0;
}
