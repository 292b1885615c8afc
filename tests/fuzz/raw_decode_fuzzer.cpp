// Feeds arbitrary bytes to the camera RAW reader: the first byte picks preview or full decode,
// half size, 16 bits and thumbnail mode; the rest is the camera file. A full decode runs when the
// preview's size is small, or, with bit 64, whatever size the file declares: the reader's own
// bound on the grid is all that keeps it small.
#include <exception>

#include "fuzz_input.h"
#include "imaging/formats/camera_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  TFuzzLoad load(data + 1, size - 1);
  load.params.RAW_HalfSize = flags & 2;
  load.params.IsNativePixelFormat = flags & 4;
  load.params.RAW_GetExifThumbnail = flags & 8;
  load.params.RAW_UseAutoWB = flags & 16;
  load.params.RAW_UseCameraWB = flags & 32;
  try {
    load.params.RAW_GetExifThumbnail = false;
    KVReadCameraRAWStream(load.stream, load.bitmap, load.params, load.progress.rec, true);
    FuzzCheck(load.bitmap.IsEmpty());
    load.params.RAW_GetExifThumbnail = flags & 8;
    const bool large = (flags & 64) && !load.progress.aborting;
    if (!(flags & 1) && (large ? (load.stream.SetPosition(0), true) : load.ReadInFull())) {
      KVReadCameraRAWStream(load.stream, load.bitmap, load.params, load.progress.rec, false);
      FuzzCheckBitmap(load.bitmap);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
