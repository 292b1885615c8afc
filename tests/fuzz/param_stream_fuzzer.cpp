// Feeds arbitrary bytes to the parameter stream reader. A stream it refuses raises the library's
// exception; a stream it reads must save and load back to the same bytes.
#include <cstring>

#include "fuzz_input.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"

static void Save(TIOParamsVals& params, TMemoryStream& out) {
  params.SaveToStream(out);
  out.SetPosition(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TIOParamsVals params(nullptr);
  try {
    params.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  TMemoryStream first;
  Save(params, first);
  TIOParamsVals again(nullptr);
  again.LoadFromStream(first);
  TMemoryStream second;
  Save(again, second);
  FuzzCheck(first.GetSize() == second.GetSize());
  FuzzCheck(std::memcmp(first.Memory(), second.Memory(), size_t(first.GetSize())) == 0);
  return 0;
}
