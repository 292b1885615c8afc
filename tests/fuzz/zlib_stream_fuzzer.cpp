// Inflates arbitrary bytes through the decompression adapter in odd-sized reads, then through the
// stream function. When the latter succeeds, both must give the same output and leave the source
// at the same place, inside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/formats/zlib_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source;
  source.WriteBuffer(data, int64_t(size));
  source.SetPosition(0);
  std::vector<uint8_t> viaAdapter;
  bool adapterFailed = false;
  try {
    TZDecompressionStream z(source);
    uint8_t buf[777];
    while (int64_t n = z.Read(buf, 1 + int64_t(viaAdapter.size() % 777))) viaAdapter.insert(viaAdapter.end(), buf, buf + n);
  } catch (const Exception&) {
    adapterFailed = true;
  }
  if (source.GetPosition() > int64_t(size)) __builtin_trap();

  TMemoryStream in, out;
  in.WriteBuffer(data, int64_t(size));
  in.SetPosition(0);
  try {
    ZDecompressStream(in, out);
  } catch (const Exception&) {
    return 0;
  }
  // A complete stream: the adapter must have read it all and stopped at the same place.
  if (adapterFailed || source.GetPosition() != in.GetPosition()) __builtin_trap();
  if (out.GetSize() != int64_t(viaAdapter.size())) __builtin_trap();
  if (!viaAdapter.empty() && std::memcmp(out.Memory(), viaAdapter.data(), viaAdapter.size()) != 0) __builtin_trap();
  return 0;
}
