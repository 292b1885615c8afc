// The file header and directory entries shared by the icon and cursor readers, writers and tests.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/formats/little_endian.h"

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


class TKVBitmap;
struct TProgressRec;

// The image as the PNG data of an icon entry, its transparency from its alpha channel; false
// with the abort flag set when it could not be written.
bool KVIconPngData(TKVBitmap& bitmap, TProgressRec& progress, std::vector<uint8_t>& bytes);

// A side of an icon image as its directory entry stores it: 0 for 256 pixels or more.
inline uint8_t KVIconDirectorySize(int32_t pixels) { return pixels >= 256 ? 0 : uint8_t(pixels); }

inline TIconEntry KVIconEntryOf(const uint8_t* raw) {
  TIconEntry e;
  e.width = raw[0];
  e.height = raw[1];
  e.colours = raw[2];
  e.reserved = raw[3];
  e.planes = KVLe16(raw + 4);
  e.bits = KVLe16(raw + 6);
  e.bytes = KVLe32(raw + 8);
  e.offset = KVLe32(raw + 12);
  return e;
}
