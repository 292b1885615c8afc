// What the allocator hands out while one TAllocationWatch lives, process-wide (every thread's
// blocks count): the largest single block and the most bytes held at once. Only sanitizer
// builds can count; elsewhere Available() is false and both figures are -1.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELLWICK_ALLOCATION_WATCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRELLWICK_ALLOCATION_WATCH 1
#endif
#endif

#ifdef BRELLWICK_ALLOCATION_WATCH
// The sanitizer runtime's allocator hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

class TAllocationWatch {
public:
  TAllocationWatch() {
#ifdef BRELLWICK_ALLOCATION_WATCH
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    available_ = installed;
#endif
    held_ = 0;
    peak_ = 0;
    largest_ = 0;
    counting_ = available_;
  }
  ~TAllocationWatch() { counting_ = false; }
  TAllocationWatch(const TAllocationWatch&) = delete;
  TAllocationWatch& operator=(const TAllocationWatch&) = delete;

  bool Available() const { return available_; }
  int64_t Largest() const { return available_ ? largest_.load() : -1; }
  int64_t PeakHeld() const { return available_ ? peak_.load() : -1; }

private:
  static void Raise(std::atomic<int64_t>& most, int64_t value) {
    for (int64_t seen = most.load(std::memory_order_relaxed);
         value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed);) {
    }
  }
#ifdef BRELLWICK_ALLOCATION_WATCH
  static void OnMalloc(const volatile void*, size_t size) {
    if (!counting_.load(std::memory_order_relaxed)) return;
    Raise(largest_, int64_t(size));
    Raise(peak_, held_ += int64_t(size));
  }
  static void OnFree(const volatile void* p) {
    if (counting_.load(std::memory_order_relaxed) && p) held_ -= int64_t(__sanitizer_get_allocated_size(p));
  }
#endif
  bool available_ = false;
  static inline std::atomic<bool> counting_{false};
  static inline std::atomic<int64_t> held_{0};
  static inline std::atomic<int64_t> peak_{0};
  static inline std::atomic<int64_t> largest_{0};
};
