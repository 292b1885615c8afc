// Directory entries of a little-endian TIFF under construction: values longer than 4 bytes go to
// the stream at once, the 12-byte entries are kept until the directory is written.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/formats/writer_support.h"

class TTiffTagWriter {
public:
  // Offsets count from base, the position of the file header.
  TTiffTagWriter(TStream& stream, TKVCheckedWriter& out, int64_t base) : stream_(stream), out_(out), base_(base) {}

  void Long(uint16_t tag, uint32_t value) { Add(tag, 4, 1, value); }
  void Short(uint16_t tag, uint16_t value) { Add(tag, 3, 1, value); }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& values);
  void Longs(uint16_t tag, const std::vector<uint32_t>& values);
  // Numerator-denominator pairs; type 5 (RATIONAL) or 10 (SRATIONAL).
  void Rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values, uint16_t type = 5);
  // The text and its closing NUL; an empty text writes no entry.
  void Ascii(uint16_t tag, const std::string& text);
  void Utf16(uint16_t tag, const std::u16string& text);
  void Block(uint16_t tag, uint16_t type, uint32_t count, const void* data, int64_t size);

  // Writes the sorted directory (made even first) and returns its offset; nextLink follows it.
  uint32_t WriteDirectory(uint32_t nextLink);
  // A writer for another directory of the same file.
  TTiffTagWriter Sibling() const { return TTiffTagWriter(stream_, out_, base_); }
  // The position from base; a position past what classic TIFF addresses is remembered by TooFar.
  uint32_t Offset();
  bool TooFar() const { return tooFar_; }
  bool Empty() const { return entries_.empty(); }
  void MakeEven();

private:
  struct TEntry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  void Add(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { entries_.push_back({tag, type, count, value}); }
  uint32_t Put(const void* data, int64_t size);

  TStream& stream_;
  TKVCheckedWriter& out_;
  int64_t base_;
  std::vector<TEntry> entries_;
  bool tooFar_ = false;
};

// A floating value as a fraction: denominator 1,000,000 divided by 10 while value x denominator
// exceeds 2,147,483,640 (never below 1); the numerator rounded and clamped.
std::pair<uint32_t, uint32_t> KVTiffRational(double value);
std::pair<uint32_t, uint32_t> KVTiffSignedRational(double value);
