// Targa layout shared by the reader, the writer and the content test.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/params/io_param_types.h"

namespace tga {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its zero byte

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline bool KnownImageType(int type) { return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11; }
inline bool KnownDepth(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Offsets in the extension area.
enum : int {
  kExtAuthor = 2,
  kExtDate = 367,
  kExtJobName = 379,
  kExtKeyColour = 470,
  kExtAspect = 474,
  kExtGamma = 478,
};

// Calendar fields of a date and time; false when the calendar rejects them.
bool EncodeDateTime(int year, int month, int day, int hour, int minute, int second, TDateTime& value);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second);

}  // namespace tga
