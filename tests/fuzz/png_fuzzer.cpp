// Feeds arbitrary bytes to the PNG reader as the I/O component calls it; the size of the input
// picks native pixel formats. Frames above the pixel limit are only read as a preview.
#include "fuzz_input.h"
#include "imaging/formats/png.h"
#include "imaging/params/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  TIOParamsVals params(nullptr);
  params.IsNativePixelFormat = size & 1;
  TFuzzProgress progress;
  ReadPNGStream(stream, bitmap, params, progress.rec, true);
  if (progress.aborting || FuzzTooLarge(params.Width, params.Height)) return 0;

  stream.SetPosition(0);
  ReadPNGStream(stream, bitmap, params, progress.rec, false);
  FuzzCheckBitmap(bitmap);
  if (bitmap.GetHasAlphaChannel()) FuzzCheckBitmap(*bitmap.GetAlphaChannel());
  return 0;
}
