// Packed DIBs built in memory for the DIB tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/dib_bitmap.h"

// A packed DIB: header, colour table and the rows given bottom row first.
inline std::vector<uint8_t> PackedDib(int32_t width, int32_t height, uint16_t bitCount,
                                      const std::vector<TRGBQuad>& table,
                                      const std::vector<std::vector<uint8_t>>& rowsBottomUp) {
  TKVBitmapInfoHeader header;
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = bitCount;
  header.biClrUsed = static_cast<uint32_t>(table.size());
  const size_t rowLen = (size_t(width) * bitCount + 31) / 32 * 4;
  std::vector<uint8_t> dib(sizeof header + 4 * table.size() + rowLen * rowsBottomUp.size());
  std::memcpy(dib.data(), &header, sizeof header);
  if (!table.empty()) std::memcpy(dib.data() + sizeof header, table.data(), 4 * table.size());
  for (size_t r = 0; r < rowsBottomUp.size(); ++r)
    std::memcpy(dib.data() + sizeof header + 4 * table.size() + r * rowLen, rowsBottomUp[r].data(),
                std::min(rowLen, rowsBottomUp[r].size()));
  return dib;
}

inline const std::vector<TRGBQuad> kBlackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// A 2 x 2 24-bit DIB: bottom row blue, green; top row red, white.
inline std::vector<uint8_t> FourColours() {
  return PackedDib(2, 2, 24, {}, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}});
}

inline const TKVBitmapInfoHeader* HeaderOf(const std::vector<uint8_t>& dib) {
  return reinterpret_cast<const TKVBitmapInfoHeader*>(dib.data());
}

inline const uint8_t* BitsOf(const std::vector<uint8_t>& dib) { return dib.data() + HeaderOf(dib)->biSize + 4 * HeaderOf(dib)->biClrUsed; }
