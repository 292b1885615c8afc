/*
 * Keeps the bytes in one allocation that is replaced when a requested size leaves the range the
 * capacity allows, so a pointer from Data() may be stale after a size change.
 */
#include "imaging/core/byte_array.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"

TKVByteArray::TKVByteArray() { Clear(); }

void TKVByteArray::Reallocate(int64_t capacity) {
  std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity)]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), static_cast<size_t>(std::min(size_, capacity)));
  data_ = std::move(grown);
  capacity_ = capacity;
}

void TKVByteArray::SetSize(int64_t size) {
  if (size < 0) throw Exception("Invalid byte array size (" + std::to_string(size) + ")");
  if (size > capacity_ || size < capacity_ - block_) Reallocate(size + block_);
  size_ = size;
}

void TKVByteArray::AddByteGrowing(uint8_t b) {
  SetSize(size_ + 1);
  data_[size_ - 1] = b;
}

void TKVByteArray::Clear() {
  data_.reset();
  // Zeroed before Reallocate, which would otherwise copy size_ bytes from the released buffer.
  size_ = 0;
  Reallocate(block_);
}

int64_t TKVByteArray::AppendFromStream(TStream& stream, int64_t count) {
  if (count <= 0) return 0;
  const int64_t start = size_;
  SetSize(start + count);
  // data_ is read after SetSize, which may have moved it; a negative result from Read counts as
  // nothing read.
  const int64_t got = std::max<int64_t>(0, std::min(count, stream.Read(data_.get() + start, count)));
  SetSize(start + got);
  return got;
}
