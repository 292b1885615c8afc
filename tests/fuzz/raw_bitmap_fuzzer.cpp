// Feeds arbitrary bytes to the raw bitmap stream reader, from a buffer and from a stream; both
// must agree, and an image read must save back to a stream of its computed size.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKVBitmap fromBuffer;
  fromBuffer.MinFileSize = INT64_MAX;
  const bool bufferRead = fromBuffer.LoadRAWFromBufferOrStream(data, int64_t(size), nullptr);

  TFuzzStream stream(data, size);
  TKVBitmap fromStream;
  fromStream.MinFileSize = INT64_MAX;
  const bool streamRead = fromStream.LoadRAWFromBufferOrStream(nullptr, 0, &stream);
  FuzzCheck(bufferRead == streamRead);
  if (!bufferRead) {
    FuzzCheck(fromBuffer.IsEmpty() && fromStream.IsEmpty());
    return 0;
  }
  FuzzCheck(fromBuffer.GetWidth() == fromStream.GetWidth() && fromBuffer.GetHeight() == fromStream.GetHeight());
  FuzzCheckBitmap(fromBuffer);

  TMemoryStream saved;
  fromBuffer.SaveRAWToBufferOrStream(nullptr, &saved);
  FuzzCheck(saved.GetSize() == fromBuffer.CalcRAWSize());
  return 0;
}
