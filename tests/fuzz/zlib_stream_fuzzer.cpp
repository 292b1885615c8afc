// Inflates arbitrary bytes through the decompression adapter in reads of varying size, then
// through the stream function. When the latter succeeds, both must give the same output (length
// and checksum) and leave the source at the same place, inside the input.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "imaging/formats/zlib_streams.h"

namespace {

// Keeps only the length and a checksum of what is written.
class TChecksumStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    crc = crc32(crc, static_cast<const Bytef*>(buffer), uInt(count));
    size += count;
    return count;
  }
  int64_t Seek(int64_t, int) override { return size; }
  uLong crc = crc32(0, nullptr, 0);
  int64_t size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source;
  source.WriteBuffer(data, int64_t(size));
  source.SetPosition(0);
  TChecksumStream viaAdapter;
  bool adapterFailed = false;
  try {
    TZDecompressionStream z(source);
    static uint8_t buf[4096];
    int64_t want = 1;
    while (int64_t n = z.Read(buf, want)) {
      viaAdapter.Write(buf, n);
      want = want * 7 % 4093 + 1;
    }
  } catch (const Exception&) {
    adapterFailed = true;
  }
  if (source.GetPosition() > int64_t(size)) __builtin_trap();

  TMemoryStream in;
  in.WriteBuffer(data, int64_t(size));
  in.SetPosition(0);
  TChecksumStream out;
  try {
    ZDecompressStream(in, out);
  } catch (const Exception&) {
    return 0;
  }
  // A complete stream: the adapter must have read it all and stopped at the same place.
  if (adapterFailed || source.GetPosition() != in.GetPosition()) __builtin_trap();
  if (out.size != viaAdapter.size || out.crc != viaAdapter.crc) __builtin_trap();
  return 0;
}
