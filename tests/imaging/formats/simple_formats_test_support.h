// Helpers of the PCX, icon, portable-map and wireless-bitmap tests: netpbm references as RGBA.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/params/io_params.h"
#include "png_bmp_test_support.h"

// One reader call over a stream of the bytes, a fresh bitmap, parameters and abort flag.
struct TReadCall {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  // read(stream): the reader under test; true when it did not set the abort flag.
  template <typename Read>
  bool Run(const std::vector<uint8_t>& bytes, Read read) {
    TMemoryStream s;
    FillStream(s, bytes);
    read(s);
    return !progress.aborting;
  }
};

// RGBA bytes of a binary P6 (maxval 255) file as netpbm tools write them; width and height out.
inline std::vector<uint8_t> PpmAsRGBA(const std::vector<uint8_t>& ppm, int32_t& width, int32_t& height) {
  size_t at = 0;
  auto number = [&]() {
    while (at < ppm.size() && (ppm[at] < '0' || ppm[at] > '9')) ++at;
    int32_t v = 0;
    while (at < ppm.size() && ppm[at] >= '0' && ppm[at] <= '9') v = v * 10 + (ppm[at++] - '0');
    return v;
  };
  at = 2;
  width = number();
  height = number();
  number();
  ++at;
  std::vector<uint8_t> out;
  for (size_t i = at; i + 2 < ppm.size() + 2 && out.size() < size_t(width) * height * 4; i += 3) {
    out.insert(out.end(), {ppm[i], ppm[i + 1], ppm[i + 2], 255});
  }
  return out;
}

// The file cut at each sixteenth of its length (1/16 .. 15/16).
inline std::vector<std::vector<uint8_t>> CutCopies(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 1; k < 16; ++k) out.emplace_back(file.begin(), file.begin() + int64_t(file.size() * k / 16));
  return out;
}

// Every 1/16 cut of a file and a copy with one byte flipped at every 1/16 mark.
inline std::vector<std::vector<uint8_t>> DamagedCopies(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < 16; ++k) {
    const size_t mark = file.size() * k / 16;
    out.emplace_back(file.begin(), file.begin() + mark);
    auto flipped = file;
    if (mark < flipped.size()) flipped[mark] ^= 0xFF;
    out.push_back(std::move(flipped));
  }
  return out;
}
