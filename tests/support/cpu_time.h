// For tests run in a child process (EXPECT_EXIT): the CPU time the process has used, and a limit
// past which the kernel ends it, so that a call far past its bound ends the child at once.
#pragma once
#include <sys/resource.h>

#include <cmath>

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// False when the limit cannot be set.
inline bool LimitCpuSecondsAbove(double more) {
  const auto limit = static_cast<rlim_t>(std::ceil(CpuSeconds() + more));
  const rlimit cpu{limit, limit + 5};
  return setrlimit(RLIMIT_CPU, &cpu) == 0;
}
