// Feeds arbitrary bytes to the raw decoder's CIFF heap walk, from the header's heap start when
// there is one. A table set out of range raises nothing.
#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRawFuzzState f(data, size);
  int64_t start = 0;
  if (size >= 14 && std::memcmp(data + 6, "HEAPCCDR", 8) == 0)
    start = int64_t(data[2]) | int64_t(data[3]) << 8 | int64_t(data[4]) << 16 | int64_t(data[5]) << 24;
  kvraw::read_ciff_heap(*f.state, start, int64_t(size) - start);
  f.CheckTexts();
  return 0;
}
