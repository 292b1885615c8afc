// Multi-frame readers go back to the start of their stream for every frame. TKVFrameSource
// gives them the bytes from the stream's position to its end in memory, read once, so those
// passes cost no file reads. A memory stream is used as it is, and so is a stream too large to
// copy.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/stream.h"

class TKVFrameSource {
public:
  static constexpr int64_t kMaxCopy = int64_t(256) << 20;

  explicit TKVFrameSource(TStream& stream);
  // Leaves the original stream where the readers left the copy.
  ~TKVFrameSource();
  TKVFrameSource(const TKVFrameSource&) = delete;
  TKVFrameSource& operator=(const TKVFrameSource&) = delete;

  // Position 0 of a copy is the original stream's position at construction.
  TStream& Stream() { return copy_ ? *copy_ : source_; }
  bool Copied() const { return copy_ != nullptr; }

private:
  TStream& source_;
  int64_t start_ = 0;
  std::unique_ptr<TMemoryStream> copy_;
};
