// The most bytes held at once by the allocator while one TAllocationPeak lives, counted from
// its start (process-wide: every thread's blocks count). Only sanitizer builds can count.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define BRELLWICK_ALLOCATION_PEAK 1
#endif

class TAllocationPeak {
public:
  TAllocationPeak() {
#ifdef BRELLWICK_ALLOCATION_PEAK
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    available_ = installed;
#endif
    Held() = 0;
    Peak() = 0;
    Counting() = true;
  }
  ~TAllocationPeak() { Counting() = false; }
  bool Available() const { return available_; }
  int64_t Bytes() const { return Peak().load(); }

private:
  static std::atomic<bool>& Counting() {
    static std::atomic<bool> counting{false};
    return counting;
  }
  static std::atomic<int64_t>& Held() {
    static std::atomic<int64_t> held{0};
    return held;
  }
  static std::atomic<int64_t>& Peak() {
    static std::atomic<int64_t> peak{0};
    return peak;
  }
#ifdef BRELLWICK_ALLOCATION_PEAK
  static void OnMalloc(const volatile void*, size_t size) {
    if (!Counting()) return;
    const int64_t now = Held() += int64_t(size);
    for (int64_t seen = Peak(); now > seen && !Peak().compare_exchange_weak(seen, now);) {
    }
  }
  static void OnFree(const volatile void* p) {
    if (Counting() && p) Held() -= int64_t(__sanitizer_get_allocated_size(p));
  }
#endif
  bool available_ = false;
};
