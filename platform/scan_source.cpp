#include "platform/scan_source.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex gSourcesLock;

std::vector<std::shared_ptr<TScanSource>>& Sources() {
  static std::vector<std::shared_ptr<TScanSource>> sources;
  return sources;
}

}  // namespace

std::vector<std::shared_ptr<TScanSource>> KVScanSources() {
  std::lock_guard lock(gSourcesLock);
  return Sources();
}

void KVRegisterScanSource(std::shared_ptr<TScanSource> source) {
  std::lock_guard lock(gSourcesLock);
  if (source) Sources().push_back(std::move(source));
}

void KVUnregisterScanSource(const TScanSource* source) {
  std::lock_guard lock(gSourcesLock);
  std::erase_if(Sources(), [&](const auto& s) { return s.get() == source; });
}
