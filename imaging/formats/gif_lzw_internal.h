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

// Writes the minimum code size, then packs bytes into data sub-blocks of at most maxBlock bytes,
// written in large pieces.
class TGIFSubBlockWriter {
public:
  TGIFSubBlockWriter(TStream& stream, int32_t maxBlock, int32_t minCodeSize) : stream_(stream), maxBlock_(maxBlock) {
    out_.reserve(kChunk + 512);
    out_.push_back(uint8_t(minCodeSize));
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

// Codes least significant bit first into sub-blocks.
class TGIFCodePacker {
public:
  explicit TGIFCodePacker(TGIFSubBlockWriter& out) : out_(out) {}
  void Put(int32_t code, int32_t width) {
    accumulator_ |= uint32_t(code) << bitCount_;
    bitCount_ += width;
    while (bitCount_ >= 8) {
      out_.Byte(uint8_t(accumulator_));
      accumulator_ >>= 8;
      bitCount_ -= 8;
    }
  }
  // The last partial byte, then the pending packet and the terminator.
  void Finish() {
    if (bitCount_ > 0) out_.Byte(uint8_t(accumulator_));
    accumulator_ = 0, bitCount_ = 0;
    out_.Finish();
  }

private:
  TGIFSubBlockWriter& out_;
  uint32_t accumulator_ = 0;
  int32_t bitCount_ = 0;
};

// The minimum code size written for a depth: at least 2.
inline int32_t GIFMinCodeSize(int32_t bitsPerPixel) { return bitsPerPixel <= 1 ? 2 : bitsPerPixel; }

// Calls onRow(row pixels) for every row of a width x height frame in file order.
template <typename OnRow>
void ForEachRowInFileOrder(const uint8_t* data, int32_t width, int32_t height, bool interlaced, OnRow onRow) {
  for (TGIFRowOrder order(width > 0 ? height : 0, interlaced); !order.Done(); order.Next())
    onRow(data + int64_t(order.Row()) * width);
}
