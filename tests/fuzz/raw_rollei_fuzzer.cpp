// Feeds arbitrary bytes to the raw decoder's Rollei header reader.
#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRawFuzzState f(data, size);
  kvraw::read_rollei_header(*f.state);
  f.CheckTexts();
  return 0;
}
