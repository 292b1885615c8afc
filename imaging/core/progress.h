// The progress record handed to readers, writers and processing routines.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

// sender, percent 0..100
using TKVProgressEvent = std::function<void(void* sender, int32_t percent)>;

struct TProgressRec {
  TKVProgressEvent fOnProgress;  // may be empty
  void* Sender = nullptr;
  int32_t val = 0;                         // finished planes or passes
  int32_t tot = 0;                         // their total
  double per1 = 0;                         // percent per step, stored by the routine
  std::atomic<bool>* Aborting = nullptr;   // the caller's abort flag; may be null

  bool Aborted() const { return Aborting && Aborting->load(); }
  void Report(int32_t percent) const {
    if (fOnProgress) fOnProgress(Sender, percent);
  }
};
