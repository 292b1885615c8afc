// Helpers of the compression and document writer tests: random data, files and reference tools.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "png_bmp_test_support.h"

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool HasTool(const std::string& name) { return RunTool("command -v " + name) == 0; }

#include <regex>
#include <sstream>

#include "imaging/core/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/pdf_page_coding.h"
#include "imaging/params/io_params.h"

// An RGB raster read from a binary PPM (P6, maxval 255).
struct TRgbImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int32_t x, int32_t y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline bool ReadPPM(const std::string& path, TRgbImage& image) {
  std::ifstream in(path, std::ios::binary);
  // Header fields, skipping comment lines.
  auto field = [&in]() {
    std::string token;
    while (in >> token && token[0] == '#') std::getline(in, token);
    return token;
  };
  const std::string magic = field();
  image.width = std::atoi(field().c_str());
  image.height = std::atoi(field().c_str());
  const int maxval = std::atoi(field().c_str());
  in.get();
  if (magic != "P6" || maxval != 255 || image.width <= 0 || image.height <= 0) return false;
  image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
  return bool(in);
}

// The largest channel difference between the raster and a kv1g or kv24RGB bitmap of its size; 256
// when the sizes differ.
inline int32_t MaxDifference(const TRgbImage& image, TKVBitmap& bitmap) {
  if (image.width != bitmap.GetWidth() || image.height != bitmap.GetHeight()) return 256;
  int32_t worst = 0;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      uint8_t p[4];
      PixelRGBA(bitmap, x, y, p);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int32_t(image.At(x, y)[c]) - int32_t(p[c])));
    }
  return worst;
}

// A test card: bands, gradients, noise and sharp edges.
inline void FillTestCard(TKVBitmap& bitmap, int32_t width, int32_t height, TKVPixelFormat format, uint32_t seed = 1) {
  bitmap.Allocate(width, height, format);
  std::mt19937 gen(seed);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    if (format == kv1g) {
      for (int32_t x = 0; x < width; ++x) {
        bool white = y < height / 3 ? ((x / 3 + y / 5) % 2 == 0) : y < 2 * height / 3 ? (x % 7 == 0 || y % 4 == 0) : (gen() & 1);
        if (white) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        row[x * 3 + 2] = uint8_t(x * 255 / std::max(1, width - 1));
        row[x * 3 + 1] = uint8_t(y * 255 / std::max(1, height - 1));
        row[x * 3] = y > height / 2 ? uint8_t(gen()) : uint8_t((x / 8 + y / 8) % 2 ? 200 : 30);
      }
    }
  }
}

// Our reader's decode of the JPEG data a page of the bitmap gets with these parameters.
inline bool ReferenceJpegDecode(TKVBitmap& bitmap, TIOParamsVals& params, TKVBitmap& decoded) {
  TTestProgress progress;
  std::vector<uint8_t> jpeg;
  TIOJPEGColorspace space;
  KVJpegCodePage(bitmap, params, progress.rec, jpeg, space);
  TMemoryStream in;
  FillStream(in, jpeg);
  TIOParamsVals readParams{nullptr};
  ReadJPegStream(in, nullptr, decoded, readParams, progress.rec, false, false, false, false, false);
  return !progress.aborting;
}

// Saves through save(stream, progress) into streams that take only the first N bytes, for N from 0
// to full in steps: every save must end with the abort flag set.
template <class Save>
void ExpectEveryCutAborts(int64_t full, int64_t step, Save save) {
  for (int64_t limit = 0; limit < full; limit += step) {
    TLimitedStream out(limit);
    TTestProgress progress;
    save(out, progress.rec);
    EXPECT_TRUE(progress.aborting) << "cut at " << limit;
  }
}
