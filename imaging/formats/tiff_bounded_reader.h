// What the page copier and the tag editor share to read a TIFF directory by directory: the
// stream read with bounds checks in the file's byte order, the stored entries, and the tags that
// point at blocks or directories.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stream.h"

// The last byte a classic TIFF can address.
constexpr int64_t kKVTiffMaxClassicPosition = 0xFFFFFFFF;

// An unsigned number of size bytes (1, 2 or 4) in the given byte order.
inline uint32_t KVTiffNumber(const uint8_t* p, int32_t size, bool big) {
  uint32_t v = 0;
  for (int32_t i = 0; i < size; ++i) v |= uint32_t(p[big ? size - 1 - i : i]) << (8 * i);
  return v;
}

// Strip, tile and JPEG stream offsets; their byte-count tags.
inline bool KVTiffIsBlockTag(uint16_t tag) { return tag == 273 || tag == 324 || tag == 513; }
inline uint16_t KVTiffCountTagOf(uint16_t tag) { return tag == 273 ? 279 : tag == 324 ? 325 : tag == 513 ? 514 : 0; }
// EXIF, GPS, interoperability and sub-IFD pointers.
inline bool KVTiffIsSubDirectoryTag(uint16_t tag) { return tag == 34665 || tag == 34853 || tag == 40965 || tag == 330; }

// A directory entry as stored: value holds the value when it fits in 4 bytes, else its offset.
struct TKVTiffRawEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint8_t value[4] = {};
};

inline TKVTiffRawEntry KVTiffRawEntryOf(const uint8_t* e, bool big) {
  TKVTiffRawEntry entry;
  entry.tag = uint16_t(KVTiffNumber(e, 2, big));
  entry.type = uint16_t(KVTiffNumber(e + 2, 2, big));
  entry.count = KVTiffNumber(e + 4, 4, big);
  for (int i = 0; i < 4; ++i) entry.value[i] = e[8 + i];
  return entry;
}

class TKVTiffBoundedReader {
public:
  TKVTiffBoundedReader(TStream& s, bool big) : s_(s), size_(s.GetSize()), big_(big) {}
  int64_t Size() const { return size_; }
  bool Big() const { return big_; }
  // count bytes at at, or false when they are not all inside the stream.
  bool Bytes(int64_t at, int64_t count, std::vector<uint8_t>& out) {
    if (at < 0 || count < 0 || at > size_ || count > size_ - at) return false;
    out.resize(size_t(count));
    s_.SetPosition(at);
    return count == 0 || s_.Read(out.data(), count) == count;
  }
  bool Number(int64_t at, int32_t size, uint32_t& value) {
    std::vector<uint8_t> b;
    if (!Bytes(at, size, b)) return false;
    value = KVTiffNumber(b.data(), size, big_);
    return true;
  }
  uint32_t Number(const uint8_t* p, int32_t size) const { return KVTiffNumber(p, size, big_); }

protected:
  void SetBig(bool big) { big_ = big; }

private:
  TStream& s_;
  int64_t size_;
  bool big_;
};
