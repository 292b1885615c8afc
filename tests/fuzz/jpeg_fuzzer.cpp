// Feeds arbitrary bytes to the JPEG reader as the I/O component calls it. The size of the input
// picks the options: native pixel formats, the EXIF thumbnail and the scale. Frames above the
// pixel limit are only read as a preview.
#include "fuzz_input.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  TIOParamsVals params(nullptr);
  params.IsNativePixelFormat = size & 1;
  params.JPEG_GetExifThumbnail = size & 2;
  params.JPEG_Scale = TIOJPEGScale((size >> 2) % 5);
  params.JPEG_EnableAdjustOrientation = true;
  params.Width = 64;
  params.Height = 48;
  TFuzzProgress progress;
  ReadJPegStream(stream, nullptr, bitmap, params, progress.rec, true, false, true, false, true);
  if (progress.aborting || FuzzTooLarge(params.Width, params.Height)) return 0;

  stream.SetPosition(0);
  params.Width = 64;
  params.Height = 48;
  ReadJPegStream(stream, nullptr, bitmap, params, progress.rec, false, false, true, false, true);
  FuzzCheckBitmap(bitmap);
  return 0;
}
