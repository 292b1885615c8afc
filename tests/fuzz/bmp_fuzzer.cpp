// Feeds arbitrary bytes to the BMP reader as the I/O component calls it; the size of the input
// picks native pixel formats and whether alpha is kept. Frames above the pixel limit are only
// read as a preview.
#include <memory>

#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  const bool ignoreAlpha = size & 2;
  TKVMask* mask = nullptr;
  BMPReadStream(load.stream, load.bitmap, 0, load.params, load.progress.rec, true, false, mask, ignoreAlpha);
  delete mask;
  mask = nullptr;
  if (!load.ReadInFull()) return 0;
  BMPReadStream(load.stream, load.bitmap, 0, load.params, load.progress.rec, false, false, mask, ignoreAlpha);
  std::unique_ptr<TKVMask> alpha(mask);
  FuzzCheckBitmap(load.bitmap);
  return 0;
}
