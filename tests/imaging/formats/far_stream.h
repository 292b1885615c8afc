// A stream double for positions past 4 GiB: it holds a small block at its start and zeros after
// it; writes past the block are counted and dropped, so that a huge stream costs no memory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/stream.h"

class TFarStream : public TStream {
public:
  TFarStream(std::vector<uint8_t> head, int64_t size) : head_(std::move(head)), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::clamp<int64_t>(count, 0, size_ - pos_);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size_t(count));
    if (pos_ < Head()) std::memcpy(out, head_.data() + pos_, size_t(std::min(count, Head() - pos_)));
    pos_ += count;
    read += count;
    return count;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (pos_ < Head())
      std::memcpy(head_.data() + pos_, buffer, size_t(std::min(count, Head() - pos_)));
    pos_ += count;
    size_ = std::max(size_, pos_);
    written += count;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    pos_ = origin == soFromBeginning ? offset : origin == soFromCurrent ? pos_ + offset : size_ + offset;
    return pos_;
  }
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t size) override { size_ = size; }

  const std::vector<uint8_t>& HeadBytes() const { return head_; }
  int64_t read = 0, written = 0;

private:
  int64_t Head() const { return int64_t(head_.size()); }
  std::vector<uint8_t> head_;
  int64_t size_;
  int64_t pos_ = 0;
};

constexpr int64_t kFourGiB = int64_t(1) << 32;
