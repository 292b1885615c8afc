// Helpers of the TKVBitmap tests: bitmaps at a chosen location and pixel patterns.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/graphics_types.h"
#include "platform/temp_path.h"

inline const char* LocationName(TKVLocation location) {
  switch (location) {
    case kvMemory: return "Memory";
    case kvFile: return "File";
    case kvTBitmap: return "TBitmap";
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

// Indexes the table by the enumerator's value, so the names must stay in the order of
// TKVPixelFormat, and a new format needs an entry here. The names also become part of test names,
// where only letters, digits and underscores are allowed.
inline const char* FormatName(TKVPixelFormat format) {
  static const char* names[] = {"kvnull", "kv1g", "kv8p", "kv8g", "kv16g", "kv24RGB", "kv32f", "kvCMYK", "kv48RGB", "kvCIELab"};
  return names[format];
}

// False for the float, CMYK, 48-bit and Lab formats. Everything else passes, kv16g and kvnull
// included.
inline bool TBitmapTakes(TKVPixelFormat format) {
  return format != kv32f && format != kvCMYK && format != kv48RGB && format != kvCIELab;
}

// An empty bitmap whose next allocation lands at the location: kvMemory and kvTBitmap by
// preference with a MinFileSize no raster reaches, kvFile with MinFileSize 0.
inline std::unique_ptr<TKVBitmap> BitmapAt(TKVLocation location) {
  auto bitmap = std::make_unique<TKVBitmap>();
  bitmap->MinFileSize = location == kvFile ? 0 : INT64_MAX;
  bitmap->SetLocation(location);
  return bitmap;
}

// The location is chosen before the raster is allocated, so the pixels are created there and not
// moved.
inline std::unique_ptr<TKVBitmap> BitmapAt(TKVLocation location, int32_t width, int32_t height,
                                           TKVPixelFormat format) {
  auto bitmap = BitmapAt(location);
  bitmap->Allocate(width, height, format);
  return bitmap;
}

// A byte that depends on row and offset, so shifted or swapped rows are noticed: row 2, byte 3
// gives 62 + 21 + 1 = 84. Sums above 255 wrap.
inline uint8_t PatternByte(int32_t row, int32_t i) { return static_cast<uint8_t>(row * 31 + i * 7 + 1); }

// Writes the pattern over the pixel bytes of every row (not the padding).
inline void WritePattern(TKVBitmap& bitmap) {
  // Rounds bits up to whole bytes: 13 pixels take 2 bytes at one bit and 39 at 24 bits.
  const int64_t bytes = (int64_t(bitmap.GetWidth()) * bitmap.GetBitCount() + 7) / 8;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int64_t i = 0; i < bytes; ++i) row[i] = PatternByte(y, static_cast<int32_t>(i));
  }
  // Comes after the last row is written, since no row pointer is used past this point.
  bitmap.FreeAllMaps();
}

// Returns a copy, which does not depend on the row pointer staying valid.
inline std::vector<uint8_t> RowBytes(TKVBitmap& bitmap, int32_t row) {
  const int64_t bytes = (int64_t(bitmap.GetWidth()) * bitmap.GetBitCount() + 7) / 8;
  const uint8_t* data = bitmap.GetScanLine(row);
  return std::vector<uint8_t>(data, data + bytes);
}

// A bitmap without rows passes, so callers check the size separately.
inline bool HasPattern(TKVBitmap& bitmap) {
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const std::vector<uint8_t> row = RowBytes(bitmap, y);
    for (size_t i = 0; i < row.size(); ++i)
      if (row[i] != PatternByte(y, static_cast<int32_t>(i))) return false;
  }
  return true;
}

// DefTEMPPATH + prefix + "-" + 8 upper-case hex digits + ".tmp"
inline bool IsTempName(const std::string& name, const std::string& prefix) {
  const std::string head = DefTEMPPATH + prefix + "-";
  // Twelve is eight digits plus the four characters of the extension. Checking the length first
  // keeps the later positions inside the name.
  if (name.size() != head.size() + 12 || name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(head.size() + 8, 4, ".tmp") != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     name.begin() + static_cast<std::ptrdiff_t>(head.size() + 8),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Reads any format of one byte per pixel: grey, palette index or alpha.
inline uint8_t Gray8(TKVBitmap& bitmap, int32_t x, int32_t y) { return bitmap.GetScanLine(y)[x]; }

// For kv24RGB only; the fields come in blue, green, red order.
inline TRGB Rgb24(TKVBitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y))[x];
}
