// Inflates arbitrary bytes with the one-shot functions: a buffer that fails is left empty, and a
// success compresses back to the same output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/zlib_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  try {
    ZDecompress(data, int64_t(size), out, size > 0 ? data[0] : 0);
  } catch (const EZDecompressionError&) {
    if (!out.empty()) __builtin_trap();
    return 0;
  }
  std::vector<uint8_t> packed, back;
  ZCompress(out.data(), int64_t(out.size()), packed, zcFastest);
  ZDecompress(packed.data(), int64_t(packed.size()), back);
  if (back != out) __builtin_trap();
  return 0;
}
