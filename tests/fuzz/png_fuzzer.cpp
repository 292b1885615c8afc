// Feeds arbitrary bytes to the PNG reader as the I/O component calls it; the size of the input
// picks native pixel formats. Frames above the pixel limit are only read as a preview. Texts kept
// as stored are parts of the input.
#include "fuzz_input.h"
#include "imaging/formats/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  ReadPNGStream(load.stream, load.bitmap, load.params, load.progress.rec, true);
  if (!load.ReadInFull()) return 0;
  ReadPNGStream(load.stream, load.bitmap, load.params, load.progress.rec, false);
  FuzzCheckBitmap(load.bitmap);
  size_t stored = 0;
  for (const TIOPngStoredText& text : load.params.PNG_StoredTexts) stored += text.Data.size() + 12;
  FuzzCheck(stored <= size);
  if (load.bitmap.GetHasAlphaChannel()) FuzzCheckBitmap(*load.bitmap.GetAlphaChannel());
  return 0;
}
