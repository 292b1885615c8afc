#include "imaging/core/system_helpers.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

int64_t KVDefMinFileSize = -1;

int64_t KVGetFreeMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    long long value = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(f);
  return kib * 1024;
}

namespace {
// Sizes of the blocks handed out, so that KVSystemFree can unmap them.
std::mutex gSystemBlocksLock;
std::unordered_map<void*, size_t>& SystemBlocks() {
  static std::unordered_map<void*, size_t> blocks;
  return blocks;
}
}  // namespace

void* KVSystemAlloc(size_t size) {
  if (size == 0) size = 1;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> lock(gSystemBlocksLock);
  SystemBlocks()[block] = size;
  return block;
}

void KVSystemFree(void*& block) {
  if (!block) return;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(gSystemBlocksLock);
    auto it = SystemBlocks().find(block);
    if (it != SystemBlocks().end()) {
      size = it->second;
      SystemBlocks().erase(it);
    }
  }
  if (size != 0) ::munmap(block, size);
  block = nullptr;
}
