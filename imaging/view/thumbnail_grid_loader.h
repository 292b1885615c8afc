// Inside the thumbnail grid: a background load and the thread that starts them.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/timer.h"

// Posted by a finished background load: the GUI thread schedules the repaint.
constexpr uint32_t KVM_GRIDLOADED = 0xB102;

// How long a repaint asked for by a background load still waits, given the time since the last
// paint ended and the time it took: repaints are spaced by twice that time (the copy to the
// screen follows the paint), at least 40 ms.
std::chrono::milliseconds KVLoadRepaintDelay(std::chrono::steady_clock::duration sinceLastPaint,
                                             std::chrono::steady_clock::duration lastPaintTime);

// One background load. Tag: >= 0 running (the item's index when it started), -2 cancelled,
// -1 finished. The I/O is declared after the bitmap so that it goes first.
struct TKelvoraMView::TJob {
  std::unique_ptr<TKVBitmap> bitmap;
  std::unique_ptr<TKelvoraIO> io;
  uint64_t uid = 0;
  int32_t Tag = 0;
};

// Turns requests into jobs; sleeps on a condition variable while idle and between cycles.
class TKelvoraMView::TStarter {
public:
  explicit TStarter(TKelvoraMView& grid) : grid_(grid) {}
  ~TStarter() { Terminate(); }
  void Start() { thread_ = std::thread([this] { Execute(); }); }
  void Resume();
  // Sets the flag, wakes the thread and joins it.
  void Terminate();
  bool Terminated() const { return terminated_; }

private:
  void Execute();

  TKelvoraMView& grid_;
  std::thread thread_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::atomic<bool> terminated_{false};
};

// Keeps the GUI thread from starving the loaders: the repaints that finished loads ask for are
// paced (KVLoadRepaintDelay), except the one after the last load; a loader thread waiting for
// gThreadCS gets it between two cells of a paint pass, since the lock does not queue its waiters.
class TKelvoraMView::TLoadPacing {
public:
  using TClock = std::chrono::steady_clock;

  void PaintDone(TClock::time_point start, TClock::time_point end) {
    lastPaintEnd_ = end;
    lastPaintTime_ = end - start;
  }
  std::chrono::milliseconds Delay(TClock::time_point now) const {
    return KVLoadRepaintDelay(now - lastPaintEnd_, lastPaintTime_);
  }

  std::atomic<int32_t> lockWaiters{0};
  std::atomic<bool> repaintPosted{false};
  TTimer timer{nullptr, true};

private:
  TClock::time_point lastPaintEnd_{};
  TClock::duration lastPaintTime_{};
};
