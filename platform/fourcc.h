// Four-character codes of RIFF chunks and video formats.
#pragma once
#include <cstdint>
#include <string_view>

// The first four characters, the first in the lowest byte; missing characters count as blanks.
constexpr uint32_t mmioFOURCC(std::string_view code) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(i < code.size() ? code[i] : ' ')) << (8 * i);
  return value;
}
