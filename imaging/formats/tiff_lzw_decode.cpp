// TIFF LZW decoding: a string table whose entries remember where their string was last written
// to the output, so that most strings are copied from there; older ones are rebuilt back to front
// through their prefix links. The output buffer keeps a window of recent output and the bytes
// decoded past the row for the next call.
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
constexpr size_t kHistory = size_t(64) << 10;  // output kept behind the read position
constexpr size_t kSlack = 16;                  // a short string is copied as 16 bytes

struct TEntry {
  int64_t at;      // output position (counted from the start) of a copy of the string; -1 for none
  int32_t prefix;  // -1 for the single bytes
  uint16_t length;
  uint8_t last;
  uint8_t first;
};

class TDecoder {
public:
  TDecoder(const uint8_t* data, int64_t size, int32_t rowLen)
      : data_(data), size_(size), rowLen_(size_t(rowLen)), table_(new TEntry[kMaxEntries]),
        capacity_(2 * kHistory + size_t(rowLen) + 2 * kMaxString + kSlack), out_(new uint8_t[capacity_]) {
    for (int32_t i = 0; i < 256; ++i) table_[i] = TEntry{-1, -1, 1, uint8_t(i), uint8_t(i)};
  }

  // The next row; null after corrupt data or when the data end before the row does.
  uint8_t* NextRow() {
    if (capacity_ - fill_ < rowLen_ + kMaxString + kSlack) Compact();
    Decode();
    if (failed_ || fill_ - read_ < rowLen_) return nullptr;
    read_ += rowLen_;
    return out_.get() + read_ - rowLen_;
  }

private:
  // Drops output older than the history window, keeping what is not read yet.
  void Compact() {
    const size_t from = std::min(read_, fill_ > kHistory ? fill_ - kHistory : 0);
    std::memmove(out_.get(), out_.get() + from, fill_ - from);
    base_ += int64_t(from);
    read_ -= from;
    fill_ -= from;
  }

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

  // Writes the string of code at out[fill], where out[0] is output position base; the buffer
  // has kSlack bytes to spare past it.
  static void Emit(const TEntry* table, int32_t code, uint8_t* out, int64_t base, size_t fill) {
    const TEntry& e = table[code];
    uint8_t* dest = out + fill;
    if (e.length == 1) {
      *dest = e.last;
      return;
    }
    if (e.at >= base) {
      // The string is at e.at, but for its last byte when the code refers to the entry made
      // for it: that byte is the string's first.
      const uint8_t* source = out + (e.at - base);
      const bool whole = e.at + e.length <= base + int64_t(fill);
      const size_t copied = whole ? e.length : size_t(e.length) - 1;
      if (copied <= kSlack) {
        uint8_t chunk[kSlack];
        std::memcpy(chunk, source, kSlack);
        std::memcpy(dest, chunk, kSlack);
      } else {
        std::memcpy(dest, source, copied);
      }
      if (!whole) dest[copied] = e.last;
      return;
    }
    uint8_t* end = dest + e.length;
    for (int32_t c = code; c >= 0; c = table[c].prefix) *--end = table[c].last;
  }

  void Decode() {
    int32_t width = width_, entries = entries_, previous = previous_, bits = bits_;
    uint64_t buffer = buffer_;
    int64_t at = at_, previousAt = previousAt_;
    const int64_t base = base_;
    size_t fill = fill_;
    const size_t wanted = read_ + rowLen_;
    uint8_t* out = out_.get();
    TEntry* table = table_.get();
    while (fill < wanted && !ended_) {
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
        const TEntry& p = table[previous];
        e.prefix = previous;
        e.length = uint16_t(p.length + 1);
        e.first = p.first;
        e.last = code < entries ? table[code].first : e.first;
        e.at = previousAt;  // the previous string, followed by the first byte of this one
        ++entries;
        if (entries == 511 || entries == 1023 || entries == 2047) ++width;
      } else if (code >= kFirstFree) {
        return Fail();
      }
      Emit(table, code, out, base, fill);
      previousAt = base + int64_t(fill);
      fill += table[code].length;
      previous = code;
    }
    width_ = width, entries_ = entries, previous_ = previous, fill_ = fill;
    buffer_ = buffer, bits_ = bits, at_ = at, previousAt_ = previousAt;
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
  int64_t previousAt_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::unique_ptr<TEntry[]> table_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> out_;
  int64_t base_ = 0;  // output position of out_[0]
  size_t read_ = 0;   // rows handed out end here
  size_t fill_ = 0;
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
