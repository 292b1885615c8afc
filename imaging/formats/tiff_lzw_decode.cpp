// TIFF LZW decoding: a string table of prefix links, strings written back to front into an
// output buffer that keeps the bytes decoded past the row for the next call.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/formats/tiff_lzw.h"

namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kMaxEntries = 4096;

struct TEntry {
  int32_t prefix;  // -1 for the single bytes
  uint16_t length;
  uint8_t last;
  uint8_t first;
};

struct TDecoder {
  const uint8_t* data = nullptr;
  int64_t dataBits = 0;
  int32_t rowLen = 0;
  int64_t bitPos = 0;
  int32_t width = 9;
  int32_t previous = -1;  // -1 right after a clear code
  int32_t entries = kFirstFree;
  bool ended = false;
  bool failed = false;
  TEntry table[kMaxEntries] = {};
  std::vector<uint8_t> out;  // decoded bytes; [0, fill) hold data
  size_t fill = 0;
  std::vector<uint8_t> row;

  int32_t NextCode() {
    if (bitPos + width > dataBits) return kEnd;
    const int64_t byte = bitPos >> 3;
    uint32_t w = 0;
    for (int64_t i = byte; i < byte + 3; ++i) w = w << 8 | (i < (dataBits >> 3) ? data[i] : 0);
    const int32_t code = int32_t((w >> (24 - (bitPos & 7) - width)) & ((1u << width) - 1));
    bitPos += width;
    return code;
  }
  void Clear() {
    entries = kFirstFree;
    width = 9;
    previous = -1;
  }
  void Emit(int32_t code) {
    const TEntry& e = table[code];
    if (out.size() < fill + e.length) out.resize(fill + e.length + size_t(rowLen) + 4096);
    uint8_t* end = out.data() + fill + e.length;
    for (int32_t c = code; c >= 0; c = table[c].prefix) *--end = table[c].last;
    fill += e.length;
  }
  bool Add(int32_t prefix, uint8_t last) {
    if (entries >= kMaxEntries) return false;
    TEntry& e = table[entries];
    e.prefix = prefix;
    e.length = uint16_t(table[prefix].length + 1);
    e.first = table[prefix].first;
    e.last = last;
    ++entries;
    if (entries == 511) width = 10;
    else if (entries == 1023) width = 11;
    else if (entries == 2047) width = 12;
    return true;
  }
  // Decodes one code; false at the end of the data or on corrupt data.
  bool Step() {
    const int32_t code = NextCode();
    if (code == kEnd) {
      ended = true;
      return false;
    }
    if (code == kClear) {
      Clear();
      return true;
    }
    if (previous < 0) {
      if (code >= kFirstFree) return Fail();
      Emit(code);
      previous = code;
      return true;
    }
    if (code < entries) {
      if (!Add(previous, table[code].first)) return Fail();
      Emit(code);
    } else if (code == entries) {
      if (!Add(previous, table[previous].first)) return Fail();
      Emit(code);
    } else {
      return Fail();
    }
    previous = code;
    return true;
  }
  bool Fail() {
    failed = true;
    return false;
  }
  uint8_t* NextRow() {
    while (fill < size_t(rowLen) && !ended && !failed) Step();
    if (failed) return nullptr;
    const size_t take = std::min(fill, size_t(rowLen));
    std::memcpy(row.data(), out.data(), take);
    std::memset(row.data() + take, 0, size_t(rowLen) - take);
    std::memmove(out.data(), out.data() + take, fill - take);
    fill -= take;
    return row.data();
  }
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
    d = new TDecoder;
    d->data = data;
    d->dataBits = std::min<int64_t>(dataSize, INT64_MAX / 8) * 8;
    d->rowLen = rowLen;
    for (int32_t i = 0; i < 256; ++i) d->table[i] = TEntry{-1, 1, uint8_t(i), uint8_t(i)};
    d->table[kClear] = d->table[kEnd] = TEntry{-1, 0, 0, 0};
    d->out.resize(size_t(rowLen) * 2 + 4096);
    d->row.resize(size_t(rowLen));
    handle = d;
  }
  return d->NextRow();
}
