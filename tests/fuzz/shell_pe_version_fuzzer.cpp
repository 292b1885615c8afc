// Feeds arbitrary bytes to the PE version-resource reader as a file, and to the block parser
// directly; the block found lies within the file, and queries on a parsed tree stay inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/pe_version_resource.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/pe-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/program.exe";
  }();
  return path;
}

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

void Query(const std::vector<uint8_t>& block) {
  const std::optional<TVersionNode> root = ParseVersionBlock(block);
  if (!root) return;
  for (const char* path : {"\\", "\\StringFileInfo", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\FileVersion"})
    QueryVersionNode(*root, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Query(std::vector<uint8_t>(data, data + size));
  FILE* out = std::fopen(FilePath().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  std::vector<uint8_t> block;
  if (ReadPeVersionBlock(FilePath(), block) == TPeResourceStatus::Found) {
    Check(block.size() <= size);
    Query(block);
  }
  return 0;
}
