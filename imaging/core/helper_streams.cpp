/*
 * Layers small streams over a TStream and stores strings in binary form. The buffered reader keeps
 * its own position and refills from the source on demand, while the buffered writer gathers bytes
 * until its buffer is full, a seek or a flush. The null stream only moves a position and a size.
 * The string loaders check each length against the bytes left and hand over the result once
 * everything has been read.
 */
#include "imaging/core/helper_streams.h"

#include <algorithm>
#include <limits>

#include "platform/exceptions.h"
#include "platform/string_list.h"

namespace {
// The position a seek asks for; the current one for an unknown origin or an overflow.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int origin) {
  int64_t result = position;
  switch (origin) {
    case soFromBeginning: return offset;
    case soFromCurrent: return __builtin_add_overflow(position, offset, &result) ? position : result;
    case soFromEnd: return __builtin_sub_overflow(size, offset, &result) ? position : result;
    default: return position;
  }
}
}  // namespace

// ---- TKVBufferedReadStream ----

TKVBufferedReadStream::TKVBufferedReadStream(TStream& source, int32_t bufferSize) : source_(source) {
  origin_ = source.GetPosition();
  // A source standing past its own end gives size 0 instead of a negative one. Both origin_ and
  // size_ must be set before LoadData, which uses them.
  size_ = std::max<int64_t>(source.GetSize() - origin_, 0);
  AllocBufferSize(std::max<int32_t>(bufferSize, 1));
  LoadData();
}

// Buffered bytes are dropped but position_ stays, so the next read refills from the same place and
// loses nothing.
void TKVBufferedReadStream::AllocBufferSize(int32_t size) {
  size = std::max<int32_t>(size, 1);
  buffer_.reset(new uint8_t[static_cast<size_t>(size)]);
  bufferSize_ = size;
  index_ = 0;
  filled_ = 0;
}

void TKVBufferedReadStream::LoadData() {
  index_ = 0;
  filled_ = 0;
  if (position_ < 0 || position_ >= size_) return;
  const int64_t want = std::min<int64_t>(bufferSize_, size_ - position_);
  // Seeking before each refill lets other code move the source between reads.
  source_.Seek(origin_ + position_, soFromBeginning);
  const int64_t got = source_.Read(buffer_.get(), want);
  filled_ = static_cast<int32_t>(std::clamp<int64_t>(got, 0, want));
}

int64_t TKVBufferedReadStream::ReadSlow(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (count > bufferSize_) {
    // A request larger than the buffer gets a buffer of its size, but never beyond the bytes left.
    const int64_t wanted = std::min<int64_t>({count, size_ - position_, std::numeric_limits<int32_t>::max()});
    // With a buffer of 4 and 20 bytes left, a read of 10 grows the buffer to 10; with 3 left it
    // stays at 4. The reload starts at position_, so bytes still buffered are fetched again.
    if (wanted > bufferSize_) {
      AllocBufferSize(static_cast<int32_t>(wanted));
      LoadData();
    }
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && position_ >= 0 && position_ < size_) {
    if (index_ >= filled_) {
      LoadData();
      if (filled_ == 0) break;  // the source gave nothing more
    }
    const int64_t n = std::min<int64_t>({count - done, filled_ - index_, size_ - position_});
    std::memcpy(out + done, buffer_.get() + index_, static_cast<size_t>(n));
    index_ += static_cast<int32_t>(n);
    position_ += n;
    done += n;
  }
  return done;
}

int64_t TKVBufferedReadStream::Write(const void*, int64_t) {
  throw Exception("TKVBufferedReadStream cannot write!");
}

int64_t TKVBufferedReadStream::Seek(int64_t offset, int origin) {
  const int64_t target = SeekTarget(position_, size_, offset, origin);
  // A real move reloads even when the target is already buffered; a seek to the same place keeps
  // the buffer. Positions below 0 or past the end are accepted, and reads there return 0.
  if (target != position_) {
    position_ = target;
    LoadData();
  }
  return position_;
}

// ---- TKVBufferedWriteStream ----

TKVBufferedWriteStream::TKVBufferedWriteStream(TStream& target, int32_t bufferSize)
    : target_(target), bufferSize_(std::max<int32_t>(bufferSize, 1)) {
  buffer_.reset(new uint8_t[static_cast<size_t>(bufferSize_)]);
}

TKVBufferedWriteStream::~TKVBufferedWriteStream() {
  // The last flush still uses the target, so the target must outlive this stream.
  try {
    FlushData();
  } catch (...) {  // a destructor must not throw; the target's own error is lost here
  }
}

int64_t TKVBufferedWriteStream::Read(void*, int64_t) {
  throw Exception("TKVBufferedWriteStream cannot read!");
}

int64_t TKVBufferedWriteStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  bool complete = true;
  for (int64_t left = count; left > 0;) {
    // With a buffer of 4 holding 3 bytes, a write of 6 copies 1 and flushes, copies 4 and flushes,
    // then leaves 1 waiting. A short flush does not stop the loop; the remaining bytes are still
    // taken.
    const int64_t n = std::min<int64_t>(left, bufferSize_ - fill_);
    std::memcpy(buffer_.get() + fill_, in, static_cast<size_t>(n));
    fill_ += static_cast<int32_t>(n);
    in += n;
    left -= n;
    if (fill_ == bufferSize_ && !FlushData()) complete = false;
  }
  return complete ? count : 0;
}

bool TKVBufferedWriteStream::FlushData() {
  const bool earlierComplete = !lostBytes_;
  lostBytes_ = false;
  if (fill_ == 0) return earlierComplete;
  const int32_t waiting = fill_;
  // Emptied before the target is called, so bytes it refuses or throws on are not sent again by a
  // later flush or the destructor.
  fill_ = 0;
  return target_.Write(buffer_.get(), waiting) == waiting && earlierComplete;
}

int64_t TKVBufferedWriteStream::Seek(int64_t offset, int origin) {
  // Waiting bytes belong at the target's old position, so they go out before it moves. The return
  // value is a position and cannot report a short write, so lostBytes_ carries it to the next
  // flush.
  if (!FlushData()) lostBytes_ = true;
  return target_.Seek(offset, origin);
}

// ---- TNulStream ----

int64_t TNulStream::Advance(int64_t count) {
  if (count <= 0 || __builtin_add_overflow(position_, count, &position_)) return 0;
  size_ = std::max(size_, position_);
  return count;
}

int64_t TNulStream::Seek(int64_t offset, int origin) {
  position_ = SeekTarget(position_, size_, offset, origin);
  // A seek from the end leaves the size alone: at size 10, Seek(-4, soFromEnd) gives position 14
  // while the size stays 10 until bytes are counted there.
  if (origin == soFromBeginning || origin == soFromCurrent) size_ = std::max(size_, position_);
  return position_;
}

// ---- Length-prefixed strings ----

namespace {
void WriteInt32(TStream& stream, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // Shifting the bytes out keeps the stored order the same on any host.
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  stream.WriteBuffer(bytes, 4);
}

int32_t ReadInt32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int64_t BytesLeft(TStream& stream) { return stream.GetSize() - stream.GetPosition(); }
}  // namespace

void SaveStringToStream(TStream& stream, const std::string& text) {
  // Checked before the prefix is written, so an oversized string leaves the stream untouched.
  if (text.size() > size_t(std::numeric_limits<int32_t>::max())) throw EWriteError("String too long for a stream");
  WriteInt32(stream, static_cast<int32_t>(text.size()));
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void LoadStringFromStream(TStream& stream, std::string& text) {
  const int32_t length = ReadInt32(stream);
  if (length < 0 || length > BytesLeft(stream))
    throw EReadError("Invalid string length in stream (" + std::to_string(length) + ")");
  std::string read(static_cast<size_t>(length), '\0');
  stream.ReadBuffer(read.data(), length);
  text.swap(read);
}

void SaveStringListToStream(TStream& stream, const TStringList& list) {
  WriteInt32(stream, list.Count());
  for (int32_t i = 0; i < list.Count(); ++i) SaveStringToStream(stream, list.Get(i));
}

void LoadStringListFromStream(TStream& stream, TStringList& list) {
  // The count is widened before multiplying, because 1073741824 times 4 would wrap to 0 in 32 bits
  // and pass the check.
  const int32_t count = ReadInt32(stream);
  // Every string takes at least its four length bytes.
  if (count < 0 || int64_t(count) * 4 > BytesLeft(stream))
    throw EReadError("Invalid string count in stream (" + std::to_string(count) + ")");
  TStringList read;
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    LoadStringFromStream(stream, text);
    read.Add(text);
  }
  list = std::move(read);
}
