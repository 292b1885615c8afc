// Page population of fresh rasters on helper threads.
#include "imaging/core/raster_prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr size_t kChunk = size_t(2) << 20;        // one huge page
constexpr size_t kMinimumSize = size_t(16) << 20;  // below this, thread start-up costs more
// Above this, memory a reader that stops early never touches would be taken all the same.
constexpr size_t kMaximumSize = size_t(1) << 30;
constexpr unsigned kMaxHelpers = 2;

// Chunks are taken from the start of the block upwards; bitmap rows are stored bottom-up, so
// a reader going from the top row meets the helpers near the middle.
struct TPrefault {
  uint8_t* first = nullptr;
  size_t chunks = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<size_t> finished{0};
  std::vector<std::thread> helpers;

  void Run() {
    for (size_t i = next++; i < chunks && !stop; i = next++)
      if (::madvise(first + i * kChunk, kChunk, MADV_POPULATE_WRITE) != 0) break;  // unsupported or no memory
    ++finished;
  }
  bool Done() const { return finished == helpers.size(); }
  void Join() {
    stop = true;
    for (std::thread& t : helpers) t.join();
  }
};

struct TRegistry {
  std::mutex lock;
  std::vector<std::pair<void*, std::unique_ptr<TPrefault>>> running;
  std::atomic<size_t> count{0};
};

// Never destroyed: bitmaps with static lifetime may free their rasters after it would be.
TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;
  return *registry;
}

}  // namespace

void KVAdviseHugePages(void* block, size_t size) {
  if (size < 2 * kChunk) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + kChunk - 1) & ~(kChunk - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + size) & ~(kChunk - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void KVPrefaultRaster(void* block, size_t size) noexcept {
  if (size < kMinimumSize || size > kMaximumSize) return;
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned helpers = std::min(kMaxHelpers, cores > 1 ? cores - 1 : 0u);
  if (helpers == 0) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kChunk - 1) & ~(kChunk - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kChunk - 1);
  if (end <= start) return;
  std::unique_ptr<TPrefault> job(new (std::nothrow) TPrefault);
  if (!job) return;
  job->first = reinterpret_cast<uint8_t*>(start);
  job->chunks = (end - start) / kChunk;
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Helpers whose raster is still in use but whose work is over are joined here.
  std::erase_if(registry.running, [&](auto& entry) {
    if (!entry.second->Done()) return false;
    entry.second->Join();
    --registry.count;
    return true;
  });
  // No thread or no memory to be had: the helpers started are joined and the reader faults its
  // own pages. Nothing escapes, so the caller's raster is never left behind.
  try {
    registry.running.reserve(registry.running.size() + 1);
    job->helpers.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) job->helpers.emplace_back([p = job.get()] { p->Run(); });
  } catch (...) {
    job->Join();
    return;
  }
  registry.running.emplace_back(block, std::move(job));
  ++registry.count;
}

void KVEndPrefault(void* block) {
  TRegistry& registry = Registry();
  if (registry.count == 0) return;
  std::unique_ptr<TPrefault> job;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = std::find_if(registry.running.begin(), registry.running.end(),
                           [block](const auto& entry) { return entry.first == block; });
    if (it == registry.running.end()) return;
    job = std::move(it->second);
    registry.running.erase(it);
    --registry.count;
  }
  job->Join();
}
