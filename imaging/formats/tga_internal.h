// Targa layout shared by the reader, the writer and the content test.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/params/io_param_types.h"
#include "imaging/formats/little_endian.h"

namespace tga {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its zero byte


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
