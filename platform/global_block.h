// A movable block of shared memory, the unit of clipboard exchange: bytes and their count.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

class GlobalBlock {
public:
  GlobalBlock() = default;
  // size zero bytes; raises std::bad_alloc when they cannot be had (also for a negative size).
  explicit GlobalBlock(int64_t size);
  GlobalBlock(GlobalBlock&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
  GlobalBlock& operator=(GlobalBlock&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;

  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  int64_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::span<uint8_t> Bytes() { return {data_.get(), static_cast<size_t>(size_)}; }
  std::span<const uint8_t> Bytes() const { return {data_.get(), static_cast<size_t>(size_)}; }

private:
  std::unique_ptr<uint8_t[]> data_;
  int64_t size_ = 0;
};
