// Small pieces shared by the writers of the simple formats.
#pragma once
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "platform/stream.h"

// The bitmap itself when it has the format, else a converted copy kept alive by holder.
TKVBitmap& KVWorkImage(TKVBitmap& bitmap, TKVPixelFormat format, std::unique_ptr<TKVBitmap>& holder);

// Writes through SafeStreamWrite; the first short write sets the caller's abort flag.
class TKVCheckedWriter {
public:
  TKVCheckedWriter(TStream& stream, TProgressRec& progress) : stream_(stream), progress_(progress) {}
  void Put(const void* data, int64_t count);
  void Byte(uint8_t value) { Put(&value, 1); }
  bool Failed() const { return failed_; }
  // A short write or the caller's abort.
  bool Stopped() const { return failed_ || (progress_.Aborting && *progress_.Aborting); }
  void Progress(int64_t done, int64_t total) const;

private:
  TStream& stream_;
  TProgressRec& progress_;
  bool failed_ = false;
};
