// Feeds arbitrary bytes to the AVI reader: open, then the first, middle and last frame. Formats
// above the pixel limit are only opened.
#include "fuzz_input.h"
#include "imaging/formats/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TAviReader reader;
  std::string reason;
  if (!reader.Open(stream, reason)) return 0;
  FuzzCheck(reader.FrameCount() > 0);
  if (FuzzTooLarge(reader.Width(), reader.Height())) return 0;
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
