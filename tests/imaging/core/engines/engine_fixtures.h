// Helpers of the engine and processing tests: fixture files, bitmaps at a location, pixel patterns, pixel
// access and dumps, and packed DIBs.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"

inline std::string FixturePath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A binary PBM, PGM or PPM file (8-bit samples) as kv1g, kv8g or kv24RGB; raises on anything else.
inline std::unique_ptr<TKVBitmap> ReadPnmFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < 3 || data[0] != 'P') throw std::runtime_error("not a PNM fixture: " + name);
  const char kind = static_cast<char>(data[1]);
  size_t pos = 2;
  auto number = [&] {
    while (pos < data.size() && (std::isspace(data[pos]) || data[pos] == '#')) {
      if (data[pos] == '#')
        while (pos < data.size() && data[pos] != '\n') ++pos;
      else
        ++pos;
    }
    int32_t v = 0;
    while (pos < data.size() && std::isdigit(data[pos])) v = v * 10 + (data[pos++] - '0');
    return v;
  };
  const int32_t w = number(), h = number();
  if (kind != '4' && number() != 255) throw std::runtime_error("only 8-bit samples: " + name);
  ++pos;  // the single white space before the samples
  const TKVPixelFormat format = kind == '4' ? kv1g : kind == '5' ? kv8g : kv24RGB;
  const size_t rowBytes = kind == '4' ? size_t(w + 7) / 8 : size_t(w) * (kind == '5' ? 1 : 3);
  if (data.size() < pos + rowBytes * size_t(h)) throw std::runtime_error("short fixture: " + name);
  auto bitmap = std::make_unique<TKVBitmap>(w, h, format);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = &data[pos + size_t(y) * rowBytes];
    uint8_t* out = bitmap->GetScanLine(y);
    std::memset(out, 0, static_cast<size_t>(bitmap->GetRowLen()));
    for (size_t i = 0; i < rowBytes; ++i) {
      if (kind == '4')
        out[i] = static_cast<uint8_t>(~in[i]);  // PBM: a set bit is black
      else if (kind == '6')
        out[i] = in[i - i % 3 + 2 - i % 3];     // red, green, blue to blue, green, red
      else
        out[i] = in[i];
    }
    if (kind == '4' && w % 8) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
  }
  return bitmap;
}

// A fixture of tests/data by its name there.
inline std::unique_ptr<TKVBitmap> LoadPnm(const std::string& name) { return ReadPnmFile(FixturePath(name)); }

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

// FNV-1a over the size, the format, every pixel byte and the alpha channel's likewise.
inline uint64_t BitmapDigest(TKVBitmap& bitmap) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](uint8_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  auto addAll = [&](TKVBaseBitmap& b) {
    for (int32_t v : {b.GetWidth(), b.GetHeight(), int32_t(b.GetPixelFormat())})
      for (int k = 0; k < 4; ++k) add(uint8_t(v >> (8 * k)));
    for (uint8_t v : PixelsOf(b)) add(v);
  };
  addAll(bitmap);
  if (bitmap.GetHasAlphaChannel()) addAll(*bitmap.GetAlphaChannel());
  return h;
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

inline TRGB& Pixel(TKVBaseBitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<TRGB*>(bitmap.GetScanLine(y))[x];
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

inline void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A packed DIB: a 40-byte header followed by table and pixel bytes.
inline std::vector<uint8_t> Dib(int32_t width, int32_t height, int32_t bits, uint32_t compression,
                                const std::vector<uint8_t>& rest, uint32_t colorsUsed = 0) {
  std::vector<uint8_t> d(40, 0);
  Put32(d, 0, 40);
  Put32(d, 4, uint32_t(width));
  Put32(d, 8, uint32_t(height));
  d[12] = 1;
  d[14] = uint8_t(bits);
  Put32(d, 16, compression);
  Put32(d, 32, colorsUsed);
  d.insert(d.end(), rest.begin(), rest.end());
  return d;
}

