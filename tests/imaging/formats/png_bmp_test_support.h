// Fixture loading and pixel comparison shared by the PNG and BMP codec tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "platform/stream.h"

inline std::string FixturePath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void FillStream(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// A progress record over its own abort flag.
struct TTestProgress {
  bool aborting = false;
  TProgressRec rec;
  TTestProgress() { rec.Aborting = &aborting; }
};

// Red, green, blue, alpha of a pixel as the library holds it (alpha 255 without a channel).
inline void PixelRGBA(TKVBitmap& bitmap, int32_t x, int32_t y, uint8_t out[4]) {
  const uint8_t* row = bitmap.GetScanLine(y);
  switch (bitmap.GetPixelFormat()) {
    case kv1g: {
      const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      out[0] = out[1] = out[2] = v;
      break;
    }
    case kv8g: out[0] = out[1] = out[2] = row[x]; break;
    case kv8p: {
      const TRGB c = bitmap.GetPalette(row[x]);
      out[0] = c.r, out[1] = c.g, out[2] = c.b;
      break;
    }
    default: out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3];
  }
  out[3] = bitmap.GetHasAlphaChannel() ? bitmap.GetAlphaChannel()->GetScanLine(y)[x] : 255;
}

// Index of the first pixel that differs from RGBA bytes, or -1.
inline int64_t FirstDifference(TKVBitmap& bitmap, const std::vector<uint8_t>& rgba, bool withAlpha = true) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (rgba.size() != size_t(w) * h * 4) return -2;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t p[4];
      PixelRGBA(bitmap, x, y, p);
      const uint8_t* e = &rgba[(size_t(y) * w + x) * 4];
      if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2] || (withAlpha && p[3] != e[3])) return int64_t(y) * w + x;
    }
  return -1;
}
