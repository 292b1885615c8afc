/*
 * Puts a buffer of one block over another stream. bufPos_ is the block's start in that stream,
 * bufOffset_ the place inside it and bufCount_ how many of its bytes are valid; a count of 0 means
 * the block has yet to be loaded. Reads and writes work on the block, and a dirty block is written
 * back before another takes its place. size_ is kept here and can run ahead of the stream below
 * until the block is written.
 */
#include <algorithm>
#include <cstring>

#include "shell/st_errors.h"
#include "shell/st_streams.h"

namespace {
[[noreturn]] void Raise(int32_t code) { RaiseStError<ECbBufStreamError>(code); }
}  // namespace

TStBufferedStream::TStBufferedStream(TStream* stream) : buffer_(BufferSize) {
  if (!stream) Raise(cbscNilStream);
  stream_ = stream;
  bsInitForNewStream();
}

TStBufferedStream::TStBufferedStream() : buffer_(BufferSize) { bsInitForNewStream(); }

// An exception must not leave a destructor, so a failed write is lost here. Callers that need to
// know about it call bsFlush first.
TStBufferedStream::~TStBufferedStream() {
  if (dirty_ && stream_) {
    try {
      WriteBuffer();
    } catch (...) {
      // nothing can report it any more
    }
  }
}

void TStBufferedStream::CheckStream() const {
  if (!stream_) Raise(cbscNilStream);
}

// Forgets the block without writing it; the callers write a dirty one first.
void TStBufferedStream::bsInitForNewStream() {
  size_ = stream_ ? stream_->GetSize() : 0;
  bufCount_ = bufPos_ = bufOffset_ = 0;
  dirty_ = false;
}

void TStBufferedStream::bsSetStream(TStream* stream) {
  if (stream == stream_) return;
  if (dirty_ && stream_) WriteBuffer();
  stream_ = stream;
  bsInitForNewStream();
}

void TStBufferedStream::LoadBuffer() {
  if (stream_->Seek(bufPos_, soFromBeginning) != bufPos_) Raise(cbscNoSeekForRead);
  // The last block is usually short, and a negative result counts as no data.
  bufCount_ = std::max<int64_t>(0, stream_->Read(buffer_.data(), BufferSize));
}

void TStBufferedStream::WriteBuffer() {
  if (stream_->Seek(bufPos_, soFromBeginning) != bufPos_) Raise(cbscNoSeekForWrite);
  if (stream_->Write(buffer_.data(), bufCount_) != bufCount_) Raise(cbscCannotWrite);
  // Cleared only after a complete write, so a block that failed stays dirty.
  dirty_ = false;
}

void TStBufferedStream::bsFlush() {
  CheckStream();
  if (dirty_) WriteBuffer();
}

bool TStBufferedStream::bsReadChar(char& ch) {
  if (Position() >= size_) return false;
  // Reading a block's last byte leaves the offset at BufferSize; the move to the next block waits
  // until another byte is wanted.
  if (bufOffset_ >= BufferSize) {
    if (dirty_) WriteBuffer();
    bufPos_ += BufferSize;
    bufOffset_ = 0;
    bufCount_ = 0;
  }
  if (bufCount_ == 0) LoadBuffer();
  if (bufOffset_ >= bufCount_) return false;  // the stream below is shorter than it said
  ch = char(buffer_[size_t(bufOffset_++)]);
  return true;
}

int64_t TStBufferedStream::Read(void* buffer, int64_t count) {
  CheckStream();
  count = std::min(count, size_ - Position());
  if (count <= 0) return 0;
  if (bufCount_ == 0) LoadBuffer();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t rest = count;
  for (;;) {
    // Copies what the block still has and goes on with the next: 10 bytes with 4 left in the block
    // are copied as 4 and then 6.
    const int64_t n = std::min(rest, std::max<int64_t>(0, bufCount_ - bufOffset_));
    std::memcpy(out, buffer_.data() + bufOffset_, size_t(n));
    out += n;
    rest -= n;
    bufOffset_ += n;
    if (rest == 0) break;
    if (dirty_) WriteBuffer();
    bufPos_ += BufferSize;
    bufOffset_ = 0;
    LoadBuffer();
    if (bufCount_ == 0) break;  // the stream below is shorter than it said
  }
  return count - rest;
}

int64_t TStBufferedStream::Write(const void* buffer, int64_t count) {
  CheckStream();
  if (count <= 0) return 0;
  // The block is loaded even for writing, because the whole block goes back later and the bytes
  // around the new ones must survive.
  if (bufCount_ == 0) LoadBuffer();
  auto* in = static_cast<const uint8_t*>(buffer);
  int64_t rest = count;
  for (;;) {
    const int64_t n = std::min(rest, BufferSize - bufOffset_);
    std::memcpy(buffer_.data() + bufOffset_, in, size_t(n));
    dirty_ = true;
    bufOffset_ += n;
    in += n;
    rest -= n;
    if (bufOffset_ > bufCount_) {
      bufCount_ = bufOffset_;
      size_ = std::max(size_, bufPos_ + bufCount_);
    }
    if (rest == 0) break;
    WriteBuffer();
    bufPos_ += BufferSize;
    bufOffset_ = 0;
    // Past the end there is nothing to load, so the new block starts empty.
    if (bufPos_ < size_)
      LoadBuffer();
    else
      bufCount_ = 0;
  }
  return count;
}

int64_t TStBufferedStream::Seek(int64_t offset, int origin) {
  CheckStream();
  if (offset == 0 && origin == soFromCurrent) return Position();
  int64_t target;
  switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = SaturatedSeekTarget(Position(), offset); break;
    case soFromEnd: target = SaturatedSeekTarget(size_, offset); break;
    default: Raise(cbscBadOrigin);
  }
  target = std::clamp<int64_t>(target, 0, size_);
  // Blocks start at multiples of BufferSize: if that were 4096, target 5000 would give block 4096
  // and offset 904. Within the same block the loaded bytes are kept.
  const int64_t block = target - target % BufferSize;
  if (block != bufPos_) {
    if (dirty_) WriteBuffer();
    bufPos_ = block;
    bufCount_ = 0;
  }
  bufOffset_ = target - bufPos_;
  return target;
}

void TStBufferedStream::SetSize(int64_t newSize) {
  CheckStream();
  if (newSize == size_) return;
  const int64_t old = Position();
  // bsInitForNewStream drops the block, so pending bytes have to go out before it.
  if (dirty_) WriteBuffer();
  stream_->SetSize(newSize);
  bsInitForNewStream();
  Seek(std::min(newSize, old), soFromBeginning);
}
