// Feeds arbitrary bytes to the parameter-set stream reader. A stream it refuses raises one of
// the library's exceptions; anything else escapes and is reported as a crash. A stream it takes
// must save and load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {
bool SameBytes(TMemoryStream& a, TMemoryStream& b) {
  return a.GetSize() == b.GetSize() && std::memcmp(a.Memory(), b.Memory(), size_t(a.GetSize())) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream input;
  input.WriteBuffer(data, int64_t(size));
  input.SetPosition(0);
  TIOParamsVals params(nullptr);
  try {
    params.LoadFromStream(input);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream saved, again;
  params.SaveToStream(saved);
  saved.SetPosition(0);
  TIOParamsVals copy(nullptr);
  copy.LoadFromStream(saved);
  copy.SaveToStream(again);
  if (!SameBytes(saved, again)) __builtin_trap();
  return 0;
}
