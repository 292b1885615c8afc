// For tests run in a child process (EXPECT_EXIT): caps the address space at what the process
// already holds plus a given number of bytes, so that a larger allocation fails.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

// False when the limit cannot be set.
inline bool LimitAddressSpaceAbove(uint64_t extraBytes) {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + extraBytes;
  const rlimit asLimit{limit, limit};
  return pages != 0 && setrlimit(RLIMIT_AS, &asLimit) == 0;
}
