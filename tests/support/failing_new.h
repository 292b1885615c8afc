// The global operator new of an executable that links support/failing_new.cpp: allocations fail
// one by one on request, throwing std::bad_alloc as outside the sanitizer.
#pragma once
#include <cstdint>

// Allocations of this thread left before one fails; -1: none fails. After a failure it is -1.
extern thread_local int64_t tAllocationsLeft;
