// A growable byte buffer that grows and shrinks in steps of a fixed block.
#pragma once
#include <cstdint>
#include <memory>

class TStream;

class TKVByteArray {
public:
  TKVByteArray();

  // Growing past the capacity makes it size + block; shrinking below capacity - block makes it
  // size + block too. Raises Exception for a negative size.
  void SetSize(int64_t size);
  void AddByte(uint8_t b) {
    if (size_ < capacity_)
      data_[size_++] = b;
    else
      AddByteGrowing(b);
  }
  // Frees the data; size 0 and a fresh block of capacity block.
  void Clear();
  // Grows by count, reads up to count bytes into the new room and gives back what was not read.
  int64_t AppendFromStream(TStream& stream, int64_t count);

  int64_t Size() const { return size_; }
  int64_t Capacity() const { return capacity_; }
  int64_t Block() const { return block_; }
  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  uint8_t& operator[](int64_t index) { return data_[index]; }

private:
  void AddByteGrowing(uint8_t b);
  void Reallocate(int64_t capacity);

  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t block_ = 8192;
  std::unique_ptr<uint8_t[]> data_;
};
