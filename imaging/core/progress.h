// The progress record handed to readers, writers and processing routines.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Sender and percent 0..100.
using TKVProgressEvent = std::function<void(void* sender, int32_t percent)>;

struct TProgressRec {
  TKVProgressEvent OnProgress;  // called only when set
  void* Sender = nullptr;
  int32_t Done = 0;             // finished planes or passes
  int32_t Total = 0;
  double Factor = 0;            // per cent per step, 100 / total steps
  std::atomic<bool>* Aborting = nullptr;  // the caller's abort flag, tested between rows; may be nil
  std::string* AbortReason = nullptr;      // why a reader or writer failed, one English line; may be nil
};

// Sets the abort flag and records why, unless an earlier failure already gave its reason.
inline void KVAbort(TProgressRec& progress, std::string_view reason) {
  if (progress.AbortReason && progress.AbortReason->empty()) *progress.AbortReason = reason;
  if (progress.Aborting) *progress.Aborting = true;
}
