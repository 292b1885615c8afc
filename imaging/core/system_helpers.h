// Operating-system helpers shared by the library's components.
#pragma once
#include <cstddef>
#include <cstdint>

// Minimum image size in bytes from which a bitmap keeps its pixels in a temporary file;
// -1 lets the bitmap derive it from the free memory.
extern int64_t KVDefMinFileSize;

// Available physical memory in bytes (MemAvailable), 0 when it cannot be read.
int64_t KVGetFreeMemory();

// Whole pages straight from the operating system; nil on failure.
void* KVSystemAlloc(size_t size);
// Releases a block from KVSystemAlloc and sets the variable to nil.
void KVSystemFree(void*& block);
