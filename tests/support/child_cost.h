// Runs a piece of work in a forked child and reports what it cost there: CPU time (user and
// system, getrusage) and, in the sanitizer build, the largest single allocation and the peak
// of bytes held. The parent's state is untouched by the work.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "tests/support/allocation_watch.h"
#include "tests/support/cpu_time.h"

struct TChildCost {
  bool finished = false;     // the child ran the work to its end
  bool passed = false;       // what the work returned
  double cpuSeconds = -1;
  int64_t largest = -1;      // -1 without allocation hooks
  int64_t peakHeld = -1;
};


// work: a callable returning bool (its own checks); run in a child.
template <class F>
TChildCost CostInChild(F&& work) {
  TChildCost cost;
  int fds[2];
  if (pipe(fds) != 0) return cost;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return cost;
  }
  if (pid == 0) {
    close(fds[0]);
    TChildCost result;
    {
      TAllocationWatch watch;
      const double before = CpuSeconds();
      result.passed = work();
      result.cpuSeconds = CpuSeconds() - before;
      result.largest = watch.Largest();
      result.peakHeld = watch.PeakHeld();
    }
    result.finished = true;
    [[maybe_unused]] const auto written = write(fds[1], &result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  TChildCost got;
  size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&got);
  for (ssize_t n; have < sizeof got && (n = read(fds[0], bytes + have, sizeof got - have)) > 0;) have += size_t(n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (have == sizeof got) cost = got;
  return cost;
}
