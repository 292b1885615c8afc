// One PNG chunk (length, type, data, CRC), for tests that build or extend PNG files by hand.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> PngChunk(const std::string& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                                uint8_t(data.size())};
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
  for (int shift : {24, 16, 8, 0}) chunk.push_back(uint8_t(crc >> shift));
  return chunk;
}
