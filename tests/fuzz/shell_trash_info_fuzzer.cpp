// Feeds arbitrary bytes to the trash info readers as an info file's content: they give the decoded
// Path= of the [Trash Info] section or nothing, never more bytes than the file holds, and a
// DeletionDate= in its one shape or nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/namespace_trash.h"

namespace {

// A folder in memory-backed storage; each input gets a name of its own, so that the reader's
// cache (by name, time and size) never answers for an earlier input.
const std::string& Folder() {
  static const std::string dir = [] {
    char pattern[] = "/dev/shm/trash-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t counter = 0;
  const std::string file = Folder() + "/" + std::to_string(counter++) + ".trashinfo";
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  const std::optional<std::string> path = ReadTrashInfoPath(file);
  const std::optional<std::string> date = ReadTrashInfoDeletionDate(file);
  std::remove(file.c_str());
  if (path) Check(!path->empty() && path->size() <= size);
  if (date) Check(date->size() == 19 && (*date)[10] == 'T');
  return 0;
}
