/*
 * Formats a block of bytes as Pascal or hex source text, or a bitmap as rows of characters, and
 * writes each line to a stream as it fills. Both byte writers leave all but the last byte to
 * WriteEntries and then complete the returned remainder themselves, because the last entry takes
 * no comma and may need a closing bracket. The drawing routine shares only the line writer with
 * them.
 */
#include "imaging/io/image_text.h"

#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/stream.h"

namespace {

constexpr char kRamp[] = "W@#*+:., ";
constexpr size_t kFlushAbove = 70;  // a line buffer longer than this is written out

void WriteLine(TStream& text, const std::string& line) {
  const std::string out = line + "\r\n";
  text.WriteBuffer(out.data(), int64_t(out.size()));
}

std::string Hex2(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

// Entries prefix + byte + "," of every byte but the last, flushed as indent + buffer; returns
// what is left in the buffer.
std::string WriteEntries(const uint8_t* bytes, int64_t count, const char* prefix, const std::string& indent,
                         TStream& text) {
  std::string buffer;
  for (int64_t i = 0; i + 1 < count; ++i) {
    buffer += prefix + Hex2(bytes[i]) + ",";
    // Tested after an entry is added, so lines run slightly past the limit: 17 Pascal entries of 4
    // characters make 68 and stay, the 18th makes 72 and is flushed.
    if (buffer.size() > kFlushAbove) {
      WriteLine(text, indent + buffer);
      buffer.clear();
    }
  }
  // Empty when the last flush took everything, as with 19 Pascal bytes; the caller's final byte
  // then stands on a line alone.
  return buffer;
}

}  // namespace

std::string KVTextIdentifier(const std::string& fileName) {
  std::string identifier = fileName;
  const size_t dot = identifier.find('.');
  if (dot != std::string::npos) identifier[dot] = '_';
  return identifier;
}

void KVWritePascalBytes(const uint8_t* bytes, int64_t count, const std::string& identifier, TStream& text) {
  const std::string sizeName = identifier + "_Size";
  WriteLine(text, "const");
  WriteLine(text, "  " + sizeName + " = " + std::to_string(count) + ";");
  if (count <= 0) return;
  WriteLine(text, "  " + identifier + " : array [0.." + sizeName + "-1] of byte = (");
  const std::string rest = WriteEntries(bytes, count, "$", "    ", text);
  WriteLine(text, "    " + rest + "$" + Hex2(bytes[count - 1]) + ");");
}

void KVWriteHexBytes(const uint8_t* bytes, int64_t count, TStream& text) {
  WriteLine(text, "\\\\ Size=" + std::to_string(count));
  if (count <= 0) return;
  const std::string rest = WriteEntries(bytes, count, "0x", "", text);
  WriteLine(text, rest + "0x" + Hex2(bytes[count - 1]));
}

void KVWriteASCIIArt(TKVBitmap& bitmap, TStream& text) {
  const int32_t width = bitmap.GetWidth();
  // One buffer serves all rows, since each pass overwrites every position.
  std::string line(size_t(std::max(width, 0)), ' ');
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const int32_t grey = (row[x].r * gRedToGrayCoef + row[x].g * gGreenToGrayCoef + row[x].b * gBlueToGrayCoef) / 100;
      // Grey 128 gives 1152 / 255 = 4, a "+". Grey 255 gives 9, which the clamp brings back to 8,
      // the space, instead of the string's terminator.
      line[size_t(x)] = kRamp[std::clamp(grey * 9 / 255, 0, 8)];
    }
    WriteLine(text, line);
  }
}
