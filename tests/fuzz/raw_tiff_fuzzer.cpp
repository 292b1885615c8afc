// Feeds arbitrary bytes to the raw decoder's TIFF chain parser (sub-directories, EXIF, maker notes).
#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRawFuzzState f(data, size);
  kvraw::read_tiff_directories(*f.state, 0);
  f.CheckTexts();
  return 0;
}
