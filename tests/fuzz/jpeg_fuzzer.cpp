// Feeds arbitrary bytes to the JPEG reader as the I/O component calls it. The size of the input
// picks the options: native pixel formats, the EXIF thumbnail, the scale, and raw YCbCr with
// complemented CMYK as the TIFF reader asks. Frames above the pixel limit are only read as a
// preview.
#include "fuzz_input.h"
#include "imaging/formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  TIOParamsVals& params = load.params;
  params.JPEG_GetExifThumbnail = size & 2;
  params.JPEG_Scale = TIOJPEGScale((size >> 2) % 5);
  params.JPEG_EnableAdjustOrientation = true;
  params.Width = 64;
  params.Height = 48;
  ReadJPegStream(load.stream, nullptr, load.bitmap, params, load.progress.rec, true, false, true, false, true);
  if (!load.ReadInFull()) return 0;
  params.Width = 64;
  params.Height = 48;
  const bool tiffStyle = (size >> 5) & 1;
  ReadJPegStream(load.stream, nullptr, load.bitmap, params, load.progress.rec, false, tiffStyle, true, tiffStyle,
                 !tiffStyle);
  FuzzCheckBitmap(load.bitmap);
  return 0;
}
