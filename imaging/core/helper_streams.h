// Buffered reading and writing over another stream, a read-only stream over a caller's block, a
// counting stream that stores nothing, and length-prefixed strings in binary streams.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/stream.h"

class TStringList;

// Reads the source through a buffer. Positions count from where the source stood at construction
// (position 0); the size is the source's size from there, taken once. Seeking from the end goes to
// size - offset, unlike TStream: Seek(4, soFromEnd) of 10 bytes is position 6, Seek(-4, ...) is 14.
class TKVBufferedReadStream : public TStream {
public:
  TKVBufferedReadStream(TStream& source, int32_t bufferSize);
  ~TKVBufferedReadStream() override = default;
  TKVBufferedReadStream(const TKVBufferedReadStream&) = delete;
  TKVBufferedReadStream& operator=(const TKVBufferedReadStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    // Fast path: the whole request lies in the bytes already buffered.
    if (count > 0 && count <= filled_ - index_) {
      std::memcpy(buffer, buffer_.get() + index_, static_cast<size_t>(count));
      index_ += static_cast<int32_t>(count);
      position_ += count;
      return count;
    }
    return ReadSlow(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override;  // raises
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return size_; }

  // Replaces the buffer by an empty one of the given size.
  void AllocBufferSize(int32_t size);
  // Refills the buffer from the source at this stream's position.
  void LoadData();

private:
  int64_t ReadSlow(void* buffer, int64_t count);

  TStream& source_;
  int32_t bufferSize_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t position_ = 0;
  int32_t index_ = 0;   // next buffered byte to hand out
  int32_t filled_ = 0;  // bytes of the buffer that hold data
  int64_t size_ = 0;
  int64_t origin_ = 0;  // the source's position at construction
};

// Collects writes in a buffer and passes them to the target in whole buffers.
class TKVBufferedWriteStream : public TStream {
public:
  TKVBufferedWriteStream(TStream& target, int32_t bufferSize);
  ~TKVBufferedWriteStream() override;
  TKVBufferedWriteStream(const TKVBufferedWriteStream&) = delete;
  TKVBufferedWriteStream& operator=(const TKVBufferedWriteStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;  // raises
  // Returns count, or 0 when the target took less than a buffer handed to it during this call.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  // Writes the waiting bytes to the target; false when the target took fewer, here or in a flush
  // that a seek made since the last call.
  bool FlushData();

private:
  bool lostBytes_ = false;  // a flush inside Seek fell short and is not reported yet
  TStream& target_;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t bufferSize_ = 0;
  int32_t fill_ = 0;
};

// A read-only stream over a block the caller keeps alive.
class TKVMemStream : public TCustomMemoryStream {
public:
  // Writes are refused, so the block is never changed through this stream.
  TKVMemStream(const void* buffer, int64_t size) { SetPointer(const_cast<void*>(buffer), size); }
  void SetSize(int64_t) override {}
};

// Counts the bytes that would be read or written without touching memory. Seeking from the end
// goes to size - offset.
class TNulStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override { return Advance(count); }
  int64_t Write(const void* buffer, int64_t count) override { return Advance(count); }
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return size_; }

private:
  int64_t Advance(int64_t count);
  int64_t position_ = 0;
  int64_t size_ = 0;  // the highest position reached
};

// int32 length (little-endian) followed by the bytes.
void SaveStringToStream(TStream& stream, const std::string& text);
// Raises EReadError, before allocating, for a length below 0 or beyond the bytes left, and for a
// short read; text is left alone then.
void LoadStringFromStream(TStream& stream, std::string& text);
// int32 count followed by the strings.
void SaveStringListToStream(TStream& stream, const TStringList& list);
// Clears the list and appends the strings read; a bad count or string raises EReadError and leaves
// the list alone.
void LoadStringListFromStream(TStream& stream, TStringList& list);
