/*
 * Builds TIFF directories entry by entry and turns floating values into TIFF fractions. The tag
 * methods either pack a value into the entry's 4-byte field or send its bytes through Put, which
 * gives back the offset to store there instead. Entries gather in entries_ until WriteDirectory
 * sorts and writes them, so values sent through Put lie before their directory. The offset methods
 * share a flag for positions beyond 32 bits, which the caller has to check through TooFar before
 * linking the directory.
 */
#include "imaging/formats/tiff_tag_writer.h"

#include <algorithm>
#include <cmath>

namespace {
void Le16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); }
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Keeps the scaled value within a signed 32-bit numerator where it can. For 5000, 5000 x 1000000
// is too large, so the denominator drops to 100000 and the numerator becomes 500000000.
uint32_t Denominator(double magnitude) {
  uint32_t den = 1000000;
  while (den > 1 && magnitude * den > 2147483640.0) den /= 10;
  return den;
}
}  // namespace

std::pair<uint32_t, uint32_t> KVTiffRational(double value) {
  // Written as a negated test so that NaN ends here too, along with zero and negative values.
  if (!(value > 0)) return {0, 1};
  const uint32_t den = Denominator(value);
  const double num = std::round(value * den);
  return {num >= 4294967295.0 ? 4294967295u : uint32_t(num), den};
}

std::pair<uint32_t, uint32_t> KVTiffSignedRational(double value) {
  if (std::isnan(value)) return {0, 1};
  const uint32_t den = Denominator(std::fabs(value));
  const double num = std::clamp(std::round(value * den), -2147483647.0, 2147483647.0);
  // A negative numerator is kept as its two's complement bits: -0.5 gives -500000 over 1000000.
  return {uint32_t(int32_t(num)), den};
}

uint32_t TTiffTagWriter::Offset() {
  const int64_t at = stream_.GetPosition() - base_;
  // The flag is never reset, so one check after the last write covers the earlier offsets as well.
  if (at > int64_t(0xFFFFFFFF)) tooFar_ = true;
  return uint32_t(at);
}

void TTiffTagWriter::MakeEven() {
  if (Offset() & 1) out_.Byte(0);
}

uint32_t TTiffTagWriter::Put(const void* data, int64_t size) {
  // Padding has to come before the offset is taken, or the entry would point at the pad byte.
  MakeEven();
  const uint32_t at = Offset();
  out_.Put(data, size);
  return at;
}

void TTiffTagWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
  const uint32_t n = uint32_t(values.size());
  if (n <= 2) {
    // The first value takes the low half, which comes first in a little-endian file: {1, 2} is
    // stored as 0x00020001.
    Add(tag, 3, n, values[0] | (n == 2 ? uint32_t(values[1]) << 16 : 0));
    return;
  }
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) Le16(bytes, v);
  Add(tag, 3, n, Put(bytes.data(), int64_t(bytes.size())));
}

void TTiffTagWriter::Longs(uint16_t tag, const std::vector<uint32_t>& values) {
  if (values.size() == 1) return Long(tag, values[0]);
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) Le32(bytes, v);
  Add(tag, 4, uint32_t(values.size()), Put(bytes.data(), int64_t(bytes.size())));
}

void TTiffTagWriter::Rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values, uint16_t type) {
  std::vector<uint8_t> bytes;
  for (auto [num, den] : values) Le32(bytes, num), Le32(bytes, den);
  Add(tag, type, uint32_t(values.size()), Put(bytes.data(), int64_t(bytes.size())));
}

void TTiffTagWriter::Ascii(uint16_t tag, const std::string& text) {
  // Trailing NULs read with a short value are not part of the text.
  const size_t length = text.find_last_not_of('\0') + 1;
  if (text.empty() || length == 0) return;
  Block(tag, 2, uint32_t(length + 1), text.c_str(), int64_t(length + 1));
}

void TTiffTagWriter::Utf16(uint16_t tag, const std::u16string& text) {
  if (text.empty()) return;
  std::vector<uint8_t> bytes;
  for (char16_t c : text) Le16(bytes, c);
  Le16(bytes, 0);
  Add(tag, 1, uint32_t(bytes.size()), Put(bytes.data(), int64_t(bytes.size())));
}

void TTiffTagWriter::Block(uint16_t tag, uint16_t type, uint32_t count, const void* data, int64_t size) {
  if (size <= 4) {
    uint32_t v = 0;
    // The first byte goes lowest, so Le32 later writes the bytes in their given order: "abc" and
    // its NUL become 0x00636261.
    for (int64_t i = 0; i < size; ++i) v |= uint32_t(static_cast<const uint8_t*>(data)[i]) << (8 * i);
    Add(tag, type, count, v);
    return;
  }
  Add(tag, type, count, Put(data, size));
}

uint32_t TTiffTagWriter::WriteDirectory(uint32_t nextLink) {
  MakeEven();
  const uint32_t at = Offset();
  // TIFF wants entries in ascending tag order; a stable sort keeps entries of equal tag in the
  // order they were added.
  std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> bytes;
  Le16(bytes, uint32_t(entries_.size()));
  for (const TEntry& e : entries_) Le16(bytes, e.tag), Le16(bytes, e.type), Le32(bytes, e.count), Le32(bytes, e.value);
  Le32(bytes, nextLink);
  out_.Put(bytes.data(), int64_t(bytes.size()));
  // Emptied so that the same writer can start another directory.
  entries_.clear();
  return at;
}
