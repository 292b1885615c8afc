// Helpers of the colour tests: 16-bit PPM fixtures and channel comparisons.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/imaging/core/engines/engine_fixtures.h"

// A binary PPM with 16-bit samples as kv48RGB.
inline std::unique_ptr<TKVBitmap> ReadPpm16(const std::string& name) {
  const std::vector<uint8_t> data = ReadBytes(FixturePath(name));
  size_t pos = 2;
  auto number = [&] {
    while (pos < data.size() && std::isspace(data[pos])) ++pos;
    int32_t v = 0;
    while (pos < data.size() && std::isdigit(data[pos])) v = v * 10 + (data[pos++] - '0');
    return v;
  };
  const int32_t w = number(), h = number(), maxval = number();
  ++pos;
  if (data.size() < 2 || data[1] != '6' || maxval != 65535 || data.size() < pos + size_t(w) * h * 6)
    throw std::runtime_error("not a 16-bit PPM fixture: " + name);
  auto bitmap = std::make_unique<TKVBitmap>(w, h, kv48RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<TRGB48*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &data[pos + (size_t(y) * w + x) * 6];
      out[x] = TRGB48{uint16_t(p[0] << 8 | p[1]), uint16_t(p[2] << 8 | p[3]), uint16_t(p[4] << 8 | p[5])};
    }
  }
  return bitmap;
}

// The largest difference of any channel between two images of one size and format (8 or 16 bits).
inline int32_t MaxChannelDifference(TKVBitmap& a, TKVBitmap& b) {
  int32_t worst = 0;
  const bool wide = a.GetPixelFormat() == kv48RGB;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    const int32_t n = a.GetWidth() * 3;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t va = wide ? reinterpret_cast<uint16_t*>(a.GetScanLine(y))[i] : a.GetScanLine(y)[i];
      const int32_t vb = wide ? reinterpret_cast<uint16_t*>(b.GetScanLine(y))[i] : b.GetScanLine(y)[i];
      worst = std::max(worst, std::abs(va - vb));
    }
  }
  return worst;
}
