/*
 * Reads the rest of a stream into memory on construction and, on destruction, moves the original
 * stream to the matching position.
 */
#include "imaging/io/frame_source.h"

#include <algorithm>

TKVFrameSource::TKVFrameSource(TStream& stream) : source_(stream) {
  if (dynamic_cast<TCustomMemoryStream*>(&stream)) return;
  start_ = stream.GetPosition();
  const int64_t size = stream.GetSize() - start_;
  if (size <= 0 || size > kMaxCopy) return;
  copy_ = std::make_unique<TMemoryStream>();
  copy_->SetSize(size);
  int64_t got = 0;
  while (got < size) {
    const int64_t n = stream.Read(static_cast<uint8_t*>(copy_->Memory()) + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  copy_->SetSize(got);  // a file that shrank meanwhile ends where its bytes end
  copy_->SetPosition(0);
}

TKVFrameSource::~TKVFrameSource() {
  // Positions in the copy count from start_: a start of 100 and a copy left at 40 put the source
  // at 140.
  if (copy_) source_.SetPosition(start_ + copy_->GetPosition());
}
