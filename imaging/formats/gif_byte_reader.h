// A GIF held in memory, read block by block by the rewriting operations.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/formats/gif_internal.h"

namespace gif {

class TByteReader {
public:
  explicit TByteReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Position() const { return at_; }
  size_t Left() const { return data_.size() - at_; }
  // The next byte, or -1 at the end.
  int32_t Byte() { return at_ < data_.size() ? data_[at_++] : -1; }
  // A block introducer; the trailer when the stream ends with it or before it.
  uint8_t Introducer() {
    const int32_t b = Byte();
    return b < 0 || at_ == data_.size() ? kTrailer : uint8_t(b);
  }
  // Copies up to count bytes to out (when given); false when fewer were left.
  bool Take(size_t count, std::vector<uint8_t>* out) {
    const size_t n = std::min(count, Left());
    if (out) out->insert(out->end(), data_.begin() + int64_t(at_), data_.begin() + int64_t(at_ + n));
    at_ += n;
    return n == count;
  }
  // Sub-blocks through their 0 terminator; false when one runs past the end (what there was
  // is copied).
  bool SubBlocks(std::vector<uint8_t>* out) {
    for (;;) {
      const int32_t length = Byte();
      if (length < 0) return false;
      if (out) out->push_back(uint8_t(length));
      if (length == 0) return true;
      if (!Take(size_t(length), out)) return false;
    }
  }
  std::span<const uint8_t> Rest() const { return data_.subspan(at_); }

private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

// Reads the 13 header bytes and the global colour table. out gets the header with the version
// "89a" and the table as far as the data hold it. False when the data do not start with "GIF".
bool CopyHeaderAndTable(TByteReader& in, std::vector<uint8_t>& out);

}  // namespace gif
