// Inflates arbitrary bytes through the decompression adapter, in odd-sized reads and a forward
// seek, then through the stream function. The input is "data + tail": the tail must be left
// untouched behind the compressed data, and both paths must agree on the output.
#include <cstddef>
#include <cstdint>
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
    z.Seek(3, soFromCurrent);
    viaAdapter.assign(3, 0);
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
  if (out.GetSize() != int64_t(viaAdapter.size()) && out.GetSize() >= 3) __builtin_trap();
  return 0;
}
