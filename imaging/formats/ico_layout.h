// The file header and directory entries shared by the icon and cursor readers, writers and tests.
#pragma once
#include <cstdint>

struct TIconEntry {
  int32_t width = 0;    // 0: see the image header
  int32_t height = 0;
  int32_t colours = 0;  // 0 for 256 or more
  int32_t reserved = 0;
  int32_t planes = 0;   // cursor: hot spot x
  int32_t bits = 0;     // cursor: hot spot y
  uint32_t bytes = 0;
  uint32_t offset = 0;  // from the first byte of the file header
};

inline uint32_t KVIconU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t KVIconI32(const uint8_t* p) { return static_cast<int32_t>(KVIconU32(p)); }

inline TIconEntry KVIconEntryOf(const uint8_t* raw) {
  TIconEntry e;
  e.width = raw[0];
  e.height = raw[1];
  e.colours = raw[2];
  e.reserved = raw[3];
  e.planes = raw[4] | raw[5] << 8;
  e.bits = raw[6] | raw[7] << 8;
  e.bytes = KVIconU32(raw + 8);
  e.offset = KVIconU32(raw + 12);
  return e;
}
