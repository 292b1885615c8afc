// Feeds arbitrary bytes to the parameter reads of the I/O component, by content detection and
// by each built-in format (chosen by the first byte). They must never raise nor touch the image.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/kelvora_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 16, 19, 20, 0, 21, 4096};
  TFuzzStream stream(data, size);
  TKelvoraIO io;
  io.ParamsFromStream(stream);
  FuzzCheck(io.GetKVBitmap()->GetWidth() == 0);
  stream.SetPosition(0);
  const int32_t fileType = size ? kTypes[data[0] % std::size(kTypes)] : 0;
  io.ParamsFromStreamFormat(stream, fileType);
  FuzzCheck(io.GetKVBitmap()->GetWidth() == 0);
  FuzzCheck(io.Params().FileType == 0 || io.Params().FileType == fileType);
  return 0;
}
