// Feeds arbitrary bytes to content detection, from the start and from a later position; it
// never raises and leaves the stream where it was.
#include "fuzz_input.h"
#include "imaging/io/format_detection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  for (const int64_t start : {int64_t(0), int64_t(size / 3)}) {
    stream.SetPosition(start);
    const int32_t type = FindStreamFormat(stream);
    FuzzCheck(stream.GetPosition() == start);
    FuzzCheck(type >= 0);
  }
  return 0;
}
