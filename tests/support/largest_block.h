// The largest single block allocated while counting, seen through the sanitizer's allocation
// hooks; builds without a sanitizer cannot count (Stop gives -1).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELLWICK_LARGEST_BLOCK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is tested in a nested #if because a preprocessor that lacks it could not parse the
// call.
#define BRELLWICK_LARGEST_BLOCK 1
#endif
#endif

#ifdef BRELLWICK_LARGEST_BLOCK
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

class TLargestBlock {
public:
  static void Start() {
#ifdef BRELLWICK_LARGEST_BLOCK
    // The static installs the hooks once per process, however often Start is called; they stay in
    // place and counting_ turns them on and off.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    largest_ = 0;
    counting_ = installed;
#endif
  }
  static int64_t Stop() {
    // The exchange ends counting and tells whether it was on, so a Stop without a Start also gives
    // -1.
    const bool counted = counting_.exchange(false);
    return counted ? int64_t(largest_.load()) : -1;
  }

private:
  // Runs inside allocations of whatever thread makes them, so it must not allocate itself.
  static void OnMalloc(const volatile void*, size_t size) {
    if (!counting_.load(std::memory_order_relaxed)) return;
    size_t seen = largest_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen. With 100 stored and a block of 300, another thread storing
    // 500 first makes seen 500 and ends the loop, so the maximum never drops.
    while (size > seen && !largest_.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void OnFree(const volatile void*) {}
  static inline std::atomic<bool> counting_{false};
  static inline std::atomic<size_t> largest_{0};
};
