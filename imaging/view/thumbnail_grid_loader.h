// Inside the thumbnail grid: a background load and the thread that starts them.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/thumbnail_grid.h"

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
