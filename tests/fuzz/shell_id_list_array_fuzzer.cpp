// Feeds arbitrary bytes to the "Shell IDList Array" reader, as a clipboard block from another
// program would come. A parse must stay inside the block: the lists it returns never hold more
// bytes in total than the block, and each is a well-formed list. A broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/shell_clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view block(reinterpret_cast<const char*>(data), size);
  std::optional<TShellIDListArray> array = ParseShellIDListArray(block);
  if (!array) return 0;
  if (!array->Parent) __builtin_trap();
  uint64_t total = ILGetSize(array->Parent.get());
  for (const TPidl& item : array->Items) {
    if (!item) __builtin_trap();
    total += ILGetSize(item.get());
  }
  if (total > size) __builtin_trap();
  return 0;
}
