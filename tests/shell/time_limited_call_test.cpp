#include "shell/time_limited_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/shell/shell_test_env.h"

namespace {

using namespace std::chrono_literals;

TEST(TimeLimitedCall, ABlockedCallIsAbandonedAndNotRepeated) {
  TTestNamespace ns;
  const std::string fifo = ns.Root() + "/mount-point";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto openForReading = [fifo]() -> int64_t {
    int fd = open(fifo.c_str(), O_RDONLY);  // blocks until a writer comes
    if (fd >= 0) close(fd);
    return 7;
  };
  int64_t result = -1;
  EXPECT_FALSE(RunTimeLimited("fifo", 100ms, openForReading, result));
  EXPECT_EQ(result, -1);

  // The first is still blocked: a call that waited its limit out would not return.
  EXPECT_FALSE(RunTimeLimited("fifo", 24h, openForReading, result));
  EXPECT_TRUE(RunTimeLimited("other", 1s, [] { return int64_t(3); }, result));
  EXPECT_EQ(result, 3);

  int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // releases the blocked reader
  ASSERT_GE(writer, 0);
  bool answered = false;
  for (int i = 0; i < 200 && !answered; ++i) {
    answered = RunTimeLimited("fifo", 1s, [] { return int64_t(9); }, result);
    if (!answered) std::this_thread::sleep_for(10ms);
  }
  close(writer);
  EXPECT_TRUE(answered);
  EXPECT_EQ(result, 9);
}

}  // namespace
