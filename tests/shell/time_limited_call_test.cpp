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
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunTimeLimited("fifo", 100ms, openForReading, result));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(result, -1);

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunTimeLimited("fifo", 1s, openForReading, result));  // the first is still blocked
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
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
