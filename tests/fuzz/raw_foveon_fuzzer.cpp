// Feeds arbitrary bytes to the raw decoder's Sigma block parser.
#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRawFuzzState f(data, size);
  kvraw::parse_foveon(*f.state);
  f.CheckTexts();
  return 0;
}
