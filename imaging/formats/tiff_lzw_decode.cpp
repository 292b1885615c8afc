// TIFF LZW decoding: a string table of prefix links, strings written back to front into an
// output buffer that keeps the bytes decoded past the row for the next call.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/formats/tiff_lzw.h"

namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kMaxEntries = 4096;
constexpr size_t kMaxString = kMaxEntries;

struct TEntry {
  int32_t prefix;  // -1 for the single bytes
  uint16_t length;
  uint8_t last;
  uint8_t first;
};

class TDecoder {
public:
  TDecoder(const uint8_t* data, int64_t size, int32_t rowLen)
      : data_(data), size_(size), rowLen_(size_t(rowLen)), table_(new TEntry[kMaxEntries]),
        out_(new uint8_t[size_t(rowLen) * 2 + kMaxString]), row_(new uint8_t[size_t(rowLen)]) {
    for (int32_t i = 0; i < 256; ++i) table_[i] = TEntry{-1, 1, uint8_t(i), uint8_t(i)};
  }

  // The next row, zero-filled past the end of the data; null after corrupt data.
  uint8_t* NextRow() {
    Decode();
    if (failed_) return nullptr;
    const size_t take = std::min(fill_, rowLen_);
    std::memcpy(row_.get(), out_.get(), take);
    std::memset(row_.get() + take, 0, rowLen_ - take);
    std::memmove(out_.get(), out_.get() + take, fill_ - take);
    fill_ -= take;
    return row_.get();
  }

private:
  // Fills the bit buffer with whole bytes where the data allow. Eight bytes at a time: the
  // bits of the byte that does not fit are the same bits the next refill puts there.
  static void Refill(const uint8_t* data, int64_t size, int64_t& at, uint64_t& buffer, int32_t& bits) {
    if (at + 8 <= size) {
      uint64_t w;
      std::memcpy(&w, data + at, 8);
      buffer |= __builtin_bswap64(w) >> bits;
      const int32_t bytes = (63 - bits) >> 3;
      at += bytes;
      bits += bytes * 8;
      return;
    }
    while (bits <= 56 && at < size) {
      buffer |= uint64_t(data[at++]) << (56 - bits);
      bits += 8;
    }
  }

  void Decode() {
    int32_t width = width_, entries = entries_, previous = previous_, bits = bits_;
    uint64_t buffer = buffer_;
    int64_t at = at_;
    size_t fill = fill_;
    uint8_t* out = out_.get();
    TEntry* table = table_.get();
    while (fill < rowLen_ && !ended_) {
      if (bits < width) {
        Refill(data_, size_, at, buffer, bits);
        if (bits < width) {
          ended_ = true;
          break;
        }
      }
      const int32_t code = int32_t(buffer >> (64 - width));
      buffer <<= width;
      bits -= width;
      if (code == kClear) {
        entries = kFirstFree, width = 9, previous = -1;
        continue;
      }
      if (code == kEnd) {
        ended_ = true;
        break;
      }
      if (previous >= 0) {
        if (code > entries || entries >= kMaxEntries) return Fail();
        TEntry& e = table[entries];
        e.prefix = previous;
        e.length = uint16_t(table[previous].length + 1);
        e.first = table[previous].first;
        e.last = code < entries ? table[code].first : e.first;
        ++entries;
        if (entries == 511 || entries == 1023 || entries == 2047) ++width;
      } else if (code >= kFirstFree) {
        return Fail();
      }
      const TEntry& e = table[code];
      uint8_t* end = out + fill + e.length;
      fill += e.length;
      for (int32_t c = code; c >= 0; c = table[c].prefix) *--end = table[c].last;
      previous = code;
    }
    width_ = width, entries_ = entries, previous_ = previous, fill_ = fill;
    buffer_ = buffer, bits_ = bits, at_ = at;
  }

  void Fail() { failed_ = true; }

  const uint8_t* data_;
  int64_t size_;
  int64_t at_ = 0;
  size_t rowLen_;
  uint64_t buffer_ = 0;  // unread bits, first at the top
  int32_t bits_ = 0;
  int32_t width_ = 9;
  int32_t entries_ = kFirstFree;
  int32_t previous_ = -1;  // -1 right after a clear code
  bool ended_ = false;
  bool failed_ = false;
  std::unique_ptr<TEntry[]> table_;
  std::unique_ptr<uint8_t[]> out_;  // at most a row less one byte kept, plus one string
  size_t fill_ = 0;
  std::unique_ptr<uint8_t[]> row_;
};

}  // namespace

uint8_t* TIFFLZWDecompress(const uint8_t* data, int64_t dataSize, int32_t rowLen, void*& handle) {
  auto* d = static_cast<TDecoder*>(handle);
  if (!data) {
    delete d;
    handle = nullptr;
    return nullptr;
  }
  if (!d) {
    if (rowLen <= 0 || dataSize < 0) return nullptr;
    d = new TDecoder(data, dataSize, rowLen);
    handle = d;
  }
  return d->NextRow();
}
