// Small image helpers of the processing tests: fixture files, PPM reading, pixel access.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"

namespace test_images {

inline std::string DataPath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened yields an empty vector, because the stream then has nothing to
  // iterate over.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A binary PPM (P6, maxval 255) as kv24RGB; empty on anything else.
inline std::unique_ptr<TKVBitmap> ReadPpm(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // The text header is parsed from a copy of at most the first 64 bytes, so a longer header is not
  // read in full.
  std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream s(head);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  s >> magic >> width >> height >> maxval;
  auto bitmap = std::make_unique<TKVBitmap>();
  // One whitespace byte separates the maxval from the pixels: with the header "P6 4 2 255" tellg
  // is 10 and the pixels start at 11. After a failed parse tellg returns -1, start wraps to 0, and
  // the next check returns the empty bitmap.
  const size_t start = size_t(s.tellg()) + 1;
  if (magic != "P6" || maxval != 255 || bytes.size() < start + size_t(width) * height * 3) return bitmap;
  bitmap->Allocate(width, height, kv24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    const uint8_t* p = bytes.data() + start + size_t(y) * width * 3;
    // PPM stores red first, while TRGB is filled in the order blue, green, red.
    for (int x = 0; x < width; ++x) row[x] = TRGB{p[x * 3 + 2], p[x * 3 + 1], p[x * 3]};
  }
  return bitmap;
}

inline TRGB& Pixel(TKVBitmap& b, int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(b.GetScanLine(y))[x]; }
// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 shifted right by 5.
inline bool Bit(TKVBitmap& b, int32_t x, int32_t y) { return (b.GetScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

inline std::unique_ptr<TKVBitmap> Uniform(int32_t width, int32_t height, TRGB colour) {
  auto b = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) Pixel(*b, x, y) = colour;
  return b;
}

inline TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

inline std::string Str(const TRGB& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Writes v with its lowest byte first; d must already hold at + 4 bytes.
inline void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A packed DIB: a 40-byte header followed by table and pixel bytes.
inline std::vector<uint8_t> Dib(int32_t width, int32_t height, int32_t bits, uint32_t compression,
                                const std::vector<uint8_t>& rest, uint32_t colorsUsed = 0) {
  std::vector<uint8_t> d(40, 0);
  Put32(d, 0, 40);
  Put32(d, 4, uint32_t(width));
  // A negative height is stored as its two's complement, the form that marks a top-down DIB.
  Put32(d, 8, uint32_t(height));
  d[12] = 1;
  d[14] = uint8_t(bits);
  Put32(d, 16, compression);
  Put32(d, 32, colorsUsed);
  d.insert(d.end(), rest.begin(), rest.end());
  return d;
}

}  // namespace test_images
