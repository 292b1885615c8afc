// Feeds arbitrary bytes to the print layout reader. A stream it refuses raises EReadError and
// leaves the record as it was; a stream it reads saves back to its first 58 bytes.
#include <cstring>

#include "fuzz_input.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

static void Save(const TIOPrintPreviewParams& params, TMemoryStream& out) {
  params.SaveToStream(out);
  out.SetPosition(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TIOPrintPreviewParams params;
  TMemoryStream defaults;
  Save(params, defaults);
  try {
    params.LoadFromStream(stream);
  } catch (const EReadError&) {
    TMemoryStream after;
    Save(params, after);
    FuzzCheck(std::memcmp(defaults.Memory(), after.Memory(), size_t(TIOPrintPreviewParams::StreamSize)) == 0);
    return 0;
  }
  FuzzCheck(size >= size_t(TIOPrintPreviewParams::StreamSize));
  TMemoryStream saved;
  Save(params, saved);
  FuzzCheck(saved.GetSize() == TIOPrintPreviewParams::StreamSize);
  FuzzCheck(std::memcmp(saved.Memory(), data, size_t(TIOPrintPreviewParams::StreamSize)) == 0);
  params.SetProperty("POSITION", "9");
  params.SetProperty("SIZE", "-1");
  FuzzCheck(params.Position <= ppBottomRight && params.Size <= psSpecifiedSize);
  return 0;
}
