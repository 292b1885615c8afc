// Feeds arbitrary bytes to the reader of a text/uri-list from the clipboard, as another program
// would put it there. Every path it accepts is absolute and holds no zero byte; a broken promise
// traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> paths;
  if (!ParseLocalUriList(std::string_view(reinterpret_cast<const char*>(data), size), paths)) return 0;
  if (paths.empty()) __builtin_trap();
  for (const std::string& path : paths)
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || path.size() > size) __builtin_trap();
  return 0;
}
