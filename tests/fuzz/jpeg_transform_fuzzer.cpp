// Feeds arbitrary bytes to the lossless JPEG transform. The input's last two bytes (after the
// EOI, where the library does not look) pick the transform, grey, the markers kept and the cut.
#include "fuzz_input.h"
#include "imaging/formats/jpeg.h"

// Whether any frame header in the bytes declares more than FuzzMaxPixels (kept out for speed).
static bool DeclaresLargeFrame(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xC0) continue;
    uint8_t code = data[i + 1];
    if (code == 0xC4 || code == 0xC8 || code == 0xCC) continue;
    if (FuzzTooLarge(data[i + 5] << 8 | data[i + 6], data[i + 7] << 8 | data[i + 8])) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || DeclaresLargeFrame(data, size)) return 0;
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
