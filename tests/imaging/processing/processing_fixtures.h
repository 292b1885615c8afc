// Helpers of the processing tests: bitmaps at a location, pixel patterns and pixel dumps.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"

inline const char* FormatName(TKVPixelFormat format) {
  static const char* names[] = {"kvnull", "kv1g",  "kv8p",   "kv8g",    "kv16g",
                                "kv24RGB", "kv32f", "kvCMYK", "kv48RGB", "kvCIELab"};
  return names[format];
}

inline constexpr TKVPixelFormat kAllFormats[] = {kv1g, kv8p, kv8g, kv16g, kv24RGB, kv32f, kvCMYK, kv48RGB, kvCIELab};

// A bitmap allocated in memory (MinFileSize no raster reaches) or in a temporary file.
inline std::unique_ptr<TKVBitmap> MakeBitmap(int32_t width, int32_t height, TKVPixelFormat format,
                                             TKVLocation location = kvMemory) {
  auto bitmap = std::make_unique<TKVBitmap>();
  bitmap->MinFileSize = location == kvFile ? 0 : INT64_MAX;
  bitmap->SetLocation(location);
  bitmap->Allocate(width, height, format);
  return bitmap;
}

// Bytes that hold the pixels of one row (the padding left out).
inline int64_t PixelBytes(TKVBaseBitmap& bitmap) {
  return (int64_t(bitmap.GetWidth()) * bitmap.GetBitCount() + 7) / 8;
}

inline std::vector<uint8_t> RowOf(TKVBaseBitmap& bitmap, int32_t y) {
  const uint8_t* row = bitmap.GetScanLine(y);
  return std::vector<uint8_t>(row, row + PixelBytes(bitmap));
}

inline void SetRow(TKVBaseBitmap& bitmap, int32_t y, const std::vector<uint8_t>& bytes) {
  std::memcpy(bitmap.GetScanLine(y), bytes.data(), bytes.size());
}

// Every pixel byte, top row first; in kv1g the bits past the width are cleared.
inline std::vector<uint8_t> PixelsOf(TKVBaseBitmap& bitmap) {
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    std::vector<uint8_t> row = RowOf(bitmap, y);
    if (bitmap.GetPixelFormat() == kv1g && bitmap.GetWidth() % 8 != 0)
      row.back() &= static_cast<uint8_t>(0xFF << (8 - bitmap.GetWidth() % 8));
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// Fills every pixel byte from a fixed pseudo-random sequence.
inline void FillNoise(TKVBaseBitmap& bitmap, uint32_t seed = 12345) {
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(PixelBytes(bitmap)));
    for (auto& b : row) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    if (bitmap.GetPixelFormat() == kv32f)  // keep floats in 0 .. 1
      for (size_t i = 0; i + 3 < row.size(); i += 4) {
        const float v = row[i] / 255.0f;
        std::memcpy(&row[i], &v, 4);
      }
    SetRow(bitmap, y, row);
  }
  if (bitmap.GetPixelFormat() == kv8p)
    for (int32_t i = 0; i < 256; ++i)
      bitmap.SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
}

inline TRGB RgbAt(TKVBaseBitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y))[x];
}

inline uint8_t ByteAt(TKVBaseBitmap& bitmap, int32_t x, int32_t y) { return bitmap.GetScanLine(y)[x]; }

inline bool BitAt(TKVBaseBitmap& bitmap, int32_t x, int32_t y) {
  return (bitmap.GetScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

inline void SetBit(TKVBaseBitmap& bitmap, int32_t x, int32_t y, bool value) {
  uint8_t& b = bitmap.GetScanLine(y)[x >> 3];
  const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
  b = value ? (b | mask) : (b & ~mask);
}

// The bytes of pixel (x, y), or its bit as 0 or 1 in kv1g.
inline std::vector<uint8_t> PixelUnit(TKVBaseBitmap& b, int32_t x, int32_t y) {
  const int32_t bits = b.GetBitCount();
  if (bits == 1) return {static_cast<uint8_t>(BitAt(b, x, y))};
  const uint8_t* p = b.GetScanLine(y) + int64_t(x) * bits / 8;
  return std::vector<uint8_t>(p, p + bits / 8);
}

// A one-row kv8g or kv24RGB grey image of the values.
inline std::unique_ptr<TKVBitmap> GreyRow(const std::vector<uint8_t>& values, TKVPixelFormat format) {
  auto bitmap = MakeBitmap(static_cast<int32_t>(values.size()), 1, format);
  std::vector<uint8_t> row;
  for (uint8_t v : values)
    for (int32_t c = 0; c < (format == kv24RGB ? 3 : 1); ++c) row.push_back(v);
  SetRow(*bitmap, 0, row);
  return bitmap;
}

inline std::vector<uint8_t> GreysOfRow(TKVBaseBitmap& bitmap, int32_t y = 0) {
  std::vector<uint8_t> values;
  const int32_t step = bitmap.GetPixelFormat() == kv24RGB ? 3 : 1;
  const std::vector<uint8_t> row = RowOf(bitmap, y);
  for (size_t i = 0; i < row.size(); i += static_cast<size_t>(step)) values.push_back(row[i]);
  return values;
}
