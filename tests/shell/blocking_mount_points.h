// Mount points that block whoever opens them, for checks that dead mounts are never opened.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// FIFOs stand in for the mount points of dead mounts: whoever opens one for reading blocks. A
// watchdog releases a blocked reader, and inotify tells whether anything opened them.
class TBlockingMountPoints {
public:
  explicit TBlockingMountPoints(std::vector<std::string> paths) : paths_(std::move(paths)) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& path : paths_) {
      EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
      inotify_add_watch(watch_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    watchdog_ = std::thread([this] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() < deadline) continue;
        for (const std::string& path : paths_)
          if (int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
      }
    });
  }
  ~TBlockingMountPoints() {
    done_ = true;
    watchdog_.join();
    close(watch_);
  }
  // Whether any of them was opened or read since the start.
  bool Touched() {
    char buffer[4096];
    return read(watch_, buffer, sizeof buffer) > 0;
  }

private:
  std::vector<std::string> paths_;
  int watch_ = -1;
  std::atomic<bool> done_{false};
  std::thread watchdog_;
};

