// Replaces the global operator new and delete: linked only into the executables that make
// allocations fail one by one (see failing_new.h).
#include "tests/support/failing_new.h"

#include <cstdlib>
#include <new>

thread_local int64_t tAllocationsLeft = -1;

namespace {

void* Allocate(size_t size) {
  // The decrement happens even when the test succeeds, which turns 0 into -1 and lets later
  // allocations through. Starting from 2, two allocations succeed, the third throws and the fourth
  // succeeds.
  if (tAllocationsLeft >= 0 && tAllocationsLeft-- == 0) throw std::bad_alloc();
  // malloc may return null for size 0, which would pass for a failure; operator new has to return
  // a real pointer.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// Goes through the same countdown, so a nothrow allocation uses up a count and can be the one that
// fails, seen as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
