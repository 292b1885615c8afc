// Progress reports and the abort flag of the GIF reader and writers.
#pragma once
#include <atomic>
#include <string_view>

#include "imaging/core/progress.h"

namespace gif {

// Progress reports and the abort flag (the caller's, or a local one when it has none).
class TProgress {
public:
  explicit TProgress(TProgressRec& rec) : rec_(rec), flag_(rec.Aborting ? *rec.Aborting : local_) {}
  void Report(int32_t percent) {
    if (rec_.OnProgress) rec_.OnProgress(rec_.Sender, percent);
  }
  bool Aborted() const { return flag_; }
  void Abort() { flag_ = true; }
  // Sets the flag and gives the reason.
  void Fail(std::string_view reason) {
    if (rec_.AbortReason && rec_.AbortReason->empty()) *rec_.AbortReason = reason;
    flag_ = true;
  }

private:
  TProgressRec& rec_;
  std::atomic<bool> local_{false};
  std::atomic<bool>& flag_;
};

}  // namespace gif
