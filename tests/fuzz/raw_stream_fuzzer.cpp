// Feeds arbitrary bytes to the raw bitmap stream reader, from a buffer and from a stream. Both
// must agree, and a loaded raster never holds more rows than the bytes could carry. A broken
// promise traps; an exception escapes and is reported as a crash.
#include <cstddef>
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKVBitmap fromBuffer;
  fromBuffer.MinFileSize = INT64_MAX;
  const bool loaded = fromBuffer.LoadRAWFromBufferOrStream(data, int64_t(size), nullptr);
  if (loaded && int64_t(fromBuffer.GetRowLen()) * fromBuffer.GetHeight() > int64_t(size)) __builtin_trap();

  TMemoryStream stream;
  stream.WriteBuffer(data, int64_t(size));
  stream.SetPosition(0);
  TKVBitmap fromStream;
  fromStream.MinFileSize = INT64_MAX;
  if (fromStream.LoadRAWFromBufferOrStream(nullptr, 0, &stream) != loaded) __builtin_trap();
  if (loaded && (fromStream.GetWidth() != fromBuffer.GetWidth() || fromStream.GetHeight() != fromBuffer.GetHeight()))
    __builtin_trap();
  return 0;
}
