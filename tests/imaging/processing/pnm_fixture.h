// Reads the binary PBM, PGM and PPM fixtures of tests/data into bitmaps (kv1g, kv8g, kv24RGB).
#pragma once
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"

inline std::string FixturePath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/" + name; }

inline std::unique_ptr<TKVBitmap> LoadPnm(const std::string& name) {
  std::ifstream file(FixturePath(name), std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < 3 || data[0] != 'P') throw std::runtime_error("not a PNM fixture: " + name);
  const char kind = static_cast<char>(data[1]);
  size_t pos = 2;
  // Each call skips white space and # comments, then reads digits and stops on the character after
  // them. With no digit left it returns 0.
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
  // The two initialisers run in the written order, so the width is read before the height.
  const int32_t w = number(), h = number();
  // A PBM header has no maximum value, so number() must not be called for it: it would run on into
  // the packed bits.
  if (kind != '4' && number() != 255) throw std::runtime_error("only 8-bit samples: " + name);
  ++pos;  // the single white space before the samples
  const TKVPixelFormat format = kind == '4' ? kv1g : kind == '5' ? kv8g : kv24RGB;
  const size_t rowBytes = kind == '4' ? size_t(w + 7) / 8 : size_t(w) * (kind == '5' ? 1 : 3);
  // Guards the row reads below, which index data without a check of their own.
  if (data.size() < pos + rowBytes * size_t(h)) throw std::runtime_error("short fixture: " + name);
  auto bitmap = std::make_unique<TKVBitmap>(w, h, format);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = &data[pos + size_t(y) * rowBytes];
    uint8_t* out = bitmap->GetScanLine(y);
    // Clears the row's bytes past rowBytes, which the copy loop does not write.
    std::memset(out, 0, static_cast<size_t>(bitmap->GetRowLen()));
    for (size_t i = 0; i < rowBytes; ++i) {
      // The index for kind 6 mirrors each triple: bytes 3, 4 and 5 read 5, 4 and 3.
      if (kind == '4')
        out[i] = static_cast<uint8_t>(~in[i]);  // PBM: a set bit is black
      else if (kind == '6')
        out[i] = in[i - i % 3 + 2 - i % 3];     // red, green, blue to blue, green, red
      else
        out[i] = in[i];
    }
    // The inversion has set the unused bits of the last byte. For w = 10 the mask is 0xC0, which
    // keeps its two pixels.
    if (kind == '4' && w % 8) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
  }
  return bitmap;
}
