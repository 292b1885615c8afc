// Reading JPEG 2000 streams and reference PNM files for the JPEG 2000 tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/formats/jpeg2000.h"
#include "imaging/params/io_params.h"
#include "png_bmp_test_support.h"

struct TJ2KRead {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  bool aborted = false;

  TJ2KRead() = default;
  explicit TJ2KRead(const std::vector<uint8_t>& bytes, bool preview = false) {
    TMemoryStream s;
    FillStream(s, bytes);
    Read(s, preview);
  }
  void Read(TStream& s, bool preview = false) {
    J2KReadStream(s, bitmap, params, progress.rec, preview);
    aborted = progress.aborting;
  }
};

// A binary PGM, PPM or PAM of up to 16 bits; samples in file order.
struct TPnm {
  int32_t width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<uint32_t> samples;

  explicit TPnm(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > 1 && bytes[1] == '7') {
      ReadPam(bytes);
      return;
    }
    size_t pos = 2;
    channels = bytes.size() > 1 && bytes[1] == '6' ? 3 : 1;
    auto number = [&]() {
      while (pos < bytes.size() && (isspace(bytes[pos]) || bytes[pos] == '#')) {
        if (bytes[pos] == '#')
          while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        else
          ++pos;
      }
      int32_t v = 0;
      while (pos < bytes.size() && isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
      return v;
    };
    width = number(), height = number(), maxval = number();
    ++pos;
    const size_t n = size_t(width) * height * channels, size = maxval > 255 ? 2 : 1;
    for (size_t i = 0; i < n && pos + size <= bytes.size(); ++i, pos += size)
      samples.push_back(size == 2 ? uint32_t(bytes[pos] << 8 | bytes[pos + 1]) : bytes[pos]);
  }
  // PAM: WIDTH, HEIGHT, DEPTH and MAXVAL lines up to ENDHDR.
  void ReadPam(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    std::istringstream header(text.substr(0, end));
    for (std::string key; header >> key;) {
      if (key == "WIDTH") header >> width;
      else if (key == "HEIGHT") header >> height;
      else if (key == "DEPTH") header >> channels;
      else if (key == "MAXVAL") header >> maxval;
    }
    const size_t size = maxval > 255 ? 2 : 1, n = size_t(width) * height * channels;
    for (size_t i = 0, pos = end + 7; i < n && pos + size <= bytes.size(); ++i, pos += size)
      samples.push_back(size == 2 ? uint32_t(bytes[pos] << 8 | bytes[pos + 1]) : bytes[pos]);
  }
  // The top 8 bits of a sample of the file's precision (narrower ones shifted up).
  // Sample i in 8 bits: 8 and 16 bits keep their top 8 bits, other precisions are scaled to
  // 0..255 and rounded.
  uint8_t Reduced(size_t i) const {
    int prec = 0;
    while ((1 << prec) <= maxval) ++prec;
    if (prec == 8 || prec == 16) return uint8_t((uint32_t(samples[i]) << (32 - prec)) >> 24);
    return uint8_t(std::lround(samples[i] * 255.0 / ((1 << prec) - 1)));
  }
};
