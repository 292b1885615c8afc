// Feeds arbitrary bytes to the lossless JPEG transform. The input's last two bytes (after the
// EOI, where the library does not look) pick the transform, grey, the markers kept and the cut.
#include "fuzz_input.h"
#include "imaging/formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || FuzzJpegDeclaresLargeFrame(data, size)) return 0;
  const uint8_t pick = data[size - 1], cut = data[size - 2];
  TFuzzStream source(data, size);
  TMemoryStream dest;
  TFuzzProgress progress;
  TRect rect{cut & 15, (cut >> 4) * 3, (cut & 15) * 5 + 7, (cut >> 4) * 9 + 15};
  KVJpegLosslessTransform(source, dest, progress.rec, TKVJpegTransform(pick % 9), (pick >> 4) & 1,
                          TKVJpegCopyMarkers((pick >> 5) % 3), rect);
  FuzzCheck(progress.aborting || dest.GetSize() > 0);
  return 0;
}
