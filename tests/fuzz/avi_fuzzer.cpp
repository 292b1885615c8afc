// Feeds arbitrary bytes to the AVI reader at the product's limits: open, then the first, middle
// and last frame. Run with an allocation cap and a time per input.
#include "fuzz_input.h"
#include "imaging/formats/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TAviReader reader;
  std::string reason;
  if (!reader.Open(stream, reason)) return 0;
  FuzzCheck(reader.FrameCount() > 0);
  const int32_t count = reader.FrameCount();
  for (const int32_t index : {0, count / 2, count - 1}) {
    TKVBitmap bitmap;
    bitmap.MinFileSize = INT64_MAX;
    if (reader.ReadFrame(index, bitmap)) {
      FuzzCheck(!bitmap.IsEmpty());
      FuzzCheckBitmap(bitmap);
    }
  }
  return 0;
}
