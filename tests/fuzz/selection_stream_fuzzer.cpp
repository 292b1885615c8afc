// Feeds arbitrary bytes to the image view's selection stream reader. A stream it refuses must
// leave the selection as it was; one it takes must leave a mask of the image's size that saves
// and loads back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/stream.h"
#include "tests/fuzz/fuzz_input.h"

namespace {
bool SameBytes(TMemoryStream& a, TMemoryStream& b) {
  return a.GetSize() == b.GetSize() && std::memcmp(a.Memory(), b.Memory(), size_t(a.GetSize())) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKelvoraView view;
  view.GetKVBitmap()->Allocate(20, 12, kv24RGB);
  view.Update();
  view.SelectionBase = kvsbBitmap;
  view.Select(2, 3, 9, 7);
  TMemoryStream before;
  view.SaveSelectionToStream(before);

  TFuzzStream input(data, size);
  const bool loaded = view.LoadSelectionFromStream(input);
  TMemoryStream after;
  view.SaveSelectionToStream(after);
  if (!loaded) {
    FuzzCheck(SameBytes(before, after));
  } else {
    TKVMask& mask = *view.GetSelectionMask();
    FuzzCheck(mask.GetWidth() == 20 && mask.GetHeight() == 12);
    after.SetPosition(0);
    FuzzCheck(view.LoadSelectionFromStream(after));
  }
  TFuzzStream merged(data, size);
  view.MergeSelectionFromStream(merged);
  return 0;
}
