// Feeds arbitrary bytes as the text/uri-list of a drop onto the folder tree, as another program
// would send it. Every path taken is absolute and holds no zero byte; a broken promise traps.
#include <QByteArray>
#include <QMimeData>
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/drag_drop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QMimeData mime;
  mime.setData("text/uri-list", QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  for (const std::string& path : DroppedLocalFiles(&mime))
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) __builtin_trap();
  return 0;
}
