// Row order and sub-block output shared by the GIF coders.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stream.h"

// Rows of a frame in file order: top to bottom, or the four interlace passes (rows 0, 8, ...;
// 4, 12, ...; 2, 6, ...; 1, 3, ...). Passes without rows are skipped; after the last row
// Row() is height.
class TGIFRowOrder {
public:
  TGIFRowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {
    if (height_ <= 0) row_ = height_ = 0;
  }
  int32_t Row() const { return row_; }
  bool Done() const { return row_ >= height_; }
  void Next() {
    if (!interlaced_) {
      if (row_ < height_) ++row_;
      return;
    }
    row_ += kStep[pass_];
    while (row_ >= height_ && pass_ < 3) row_ = kStart[++pass_];
    if (row_ >= height_) row_ = height_;
  }

private:
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  int32_t height_;
  bool interlaced_;
  int32_t row_ = 0;
  int32_t pass_ = 0;
};

// Packs bytes into data sub-blocks of at most maxBlock bytes and writes them in large pieces.
class TGIFSubBlockWriter {
public:
  TGIFSubBlockWriter(TStream& stream, int32_t maxBlock) : stream_(stream), maxBlock_(maxBlock) {
    out_.reserve(kChunk + 512);
  }
  void Byte(uint8_t b) {
    packet_[count_++] = b;
    if (count_ == maxBlock_) EndPacket();
  }
  // Writes the pending packet and the 0 terminator.
  void Finish() {
    if (count_ > 0) EndPacket();
    out_.push_back(0);
    Drain();
  }
  // Writes a byte outside the sub-blocks (the minimum code size).
  void Raw(uint8_t b) { out_.push_back(b); }

private:
  static constexpr size_t kChunk = 1 << 16;
  void EndPacket() {
    out_.push_back(uint8_t(count_));
    out_.insert(out_.end(), packet_, packet_ + count_);
    count_ = 0;
    if (out_.size() >= kChunk) Drain();
  }
  void Drain() {
    stream_.WriteBuffer(out_.data(), int64_t(out_.size()));
    out_.clear();
  }
  TStream& stream_;
  int32_t maxBlock_;
  int32_t count_ = 0;
  uint8_t packet_[255];
  std::vector<uint8_t> out_;
};
