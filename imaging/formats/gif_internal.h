// Block layout of GIF streams, shared by the GIF reader, writers and editors.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/little_endian.h"

namespace gif {

constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9, kComment = 0xFE, kApplication = 0xFF;
constexpr int32_t kHeaderSize = 13, kDescriptorSize = 9;
constexpr char kLoopingIdentifier[] = "NETSCAPE2.0";

// Entries of a colour table whose size field (bits 0-2) is in packed.
inline int32_t TableEntries(uint8_t packed) { return 2 << (packed & 7); }
inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline bool IsSignature(const uint8_t* header) { return std::memcmp(header, "GIF", 3) == 0; }

// Replaces the file's content through a new file renamed over it, so a failed write leaves it
// as it was; raises on failure.
void SaveGIFFile(const std::string& fileName, const void* data, int64_t size);

}  // namespace gif
