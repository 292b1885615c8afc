// Code-stream builders and sub-block parsing shared by the GIF codec tests.
#pragma once
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "imaging/formats/gif_lzw.h"
#include "platform/stream.h"

// Packs codes of given widths least significant bit first.
struct TCodePacker {
  std::vector<uint8_t> bytes;
  uint32_t accumulator = 0;
  int32_t bits = 0;
  void Put(int32_t code, int32_t width) {
    accumulator |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) bytes.push_back(uint8_t(accumulator)), accumulator >>= 8, bits -= 8;
  }
  std::vector<uint8_t> Finish() {
    if (bits > 0) bytes.push_back(uint8_t(accumulator));
    accumulator = 0, bits = 0;
    return bytes;
  }
};

// Minimum code size, data in sub-blocks of at most blockSize bytes, 0 terminator.
inline std::vector<uint8_t> WrapCodeStream(int32_t minSize, const std::vector<uint8_t>& data, size_t blockSize = 255) {
  std::vector<uint8_t> out{uint8_t(minSize)};
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min(blockSize, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + int64_t(at), data.begin() + int64_t(at + n));
  }
  out.push_back(0);
  return out;
}

// The data bytes and the sub-block lengths of a wrapped code stream (from its minimum code size).
struct TSubBlocks {
  int32_t minSize = 0;
  std::vector<uint8_t> data;
  std::vector<size_t> lengths;
  size_t end = 0;  // offset just past the terminator
};
inline TSubBlocks ParseSubBlocks(const std::vector<uint8_t>& bytes, size_t at = 0) {
  TSubBlocks r;
  r.minSize = bytes.at(at++);
  while (at < bytes.size() && bytes[at] != 0) {
    const size_t n = bytes[at++];
    r.lengths.push_back(n);
    r.data.insert(r.data.end(), bytes.begin() + int64_t(at), bytes.begin() + int64_t(std::min(at + n, bytes.size())));
    at += n;
  }
  r.end = at + 1;
  return r;
}

inline std::vector<uint8_t> RandomIndices(size_t count, int32_t bits, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(count);
  for (auto& b : v) b = uint8_t(random() & ((1u << bits) - 1));
  return v;
}

inline std::vector<uint8_t> StreamToBytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

inline std::vector<uint8_t> Encode(TGIFLZWCompFunc coder, const std::vector<uint8_t>& pixels, int32_t width,
                                   int32_t height, bool interlaced, int32_t bits) {
  TMemoryStream s;
  coder(s, height, width, interlaced, pixels.data(), bits);
  return StreamToBytes(s);
}

// Decodes a code stream followed by one extra byte; position is where the decoder left the stream.
inline std::vector<uint8_t> Decode(const std::vector<uint8_t>& code, int32_t width, int32_t height, bool interlaced,
                                   int64_t& position, uint8_t fill = 0xEE) {
  TMemoryStream s;
  s.Write(code.data(), int64_t(code.size()));
  const uint8_t tail = 0x3B;
  s.Write(&tail, 1);
  s.SetPosition(0);
  std::vector<uint8_t> out(size_t(width) * size_t(height), fill);
  GIFLZWDecompress(s, height, width, interlaced, out.data());
  position = s.GetPosition();
  return out;
}

#include <string>

// Builds GIF streams block by block; colours are 0xRRGGBB.
class TGifBuilder {
public:
  TGifBuilder(const char* version, int32_t width, int32_t height, const std::vector<uint32_t>& global,
              uint8_t background = 0, uint8_t sizeField = 0) {
    bytes.insert(bytes.end(), version, version + 6);
    U16(width), U16(height);
    bytes.push_back(uint8_t(global.empty() ? sizeField : 0x80 | SizeField(global.size())));
    bytes.push_back(background);
    bytes.push_back(0);
    Table(global);
  }
  TGifBuilder& Control(uint8_t packed, uint16_t delay, uint8_t transparent) {
    bytes.insert(bytes.end(), {0x21, 0xF9, 4, packed});
    U16(delay);
    bytes.insert(bytes.end(), {transparent, 0});
    return *this;
  }
  // Raw sub-blocks after 21 label; the terminator is not added.
  TGifBuilder& Raw(const std::vector<uint8_t>& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  // A frame coded by GIFLZWCompress at the depth of its table (8 bits without one).
  TGifBuilder& Image(int32_t width, int32_t height, const std::vector<uint8_t>& indices, bool interlaced = false,
                     const std::vector<uint32_t>& local = {}, int32_t x = 0, int32_t y = 0, int32_t bits = 8) {
    bytes.push_back(0x2C);
    U16(x), U16(y), U16(width), U16(height);
    bytes.push_back(uint8_t((local.empty() ? 0 : 0x80 | SizeField(local.size())) | (interlaced ? 0x40 : 0)));
    Table(local);
    TMemoryStream code;
    GIFLZWCompress(code, height, width, interlaced, indices.data(), bits);
    const auto* p = static_cast<const uint8_t*>(code.Memory());
    bytes.insert(bytes.end(), p, p + code.GetSize());
    return *this;
  }
  std::vector<uint8_t> Trailer() {
    bytes.push_back(0x3B);
    return bytes;
  }
  std::vector<uint8_t> bytes;

private:
  static uint8_t SizeField(size_t entries) {
    uint8_t n = 0;
    while ((size_t(2) << n) < entries) ++n;
    return n;
  }
  void U16(int32_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void Table(const std::vector<uint32_t>& colours) {
    if (colours.empty()) return;
    const size_t entries = size_t(2) << SizeField(colours.size());
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t c = i < colours.size() ? colours[i] : 0;
      bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  }
};

// A binary PPM (P6), PGM (P5) of maxval 255 or PBM (P4, expanded to 0 for black and 255 for
// white): width, height and the samples.
struct TPnm {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};
inline TPnm ParsePnm(const std::vector<uint8_t>& bytes) {
  TPnm pnm;
  if (bytes.size() < 2 || bytes[0] != 'P') return pnm;
  pnm.channels = bytes[1] == '6' ? 3 : 1;
  size_t at = 2;
  const bool bits = bytes[1] == '4';
  int32_t values[3] = {0, 0, 255};
  for (int32_t& v : std::span(values, bits ? 2 : 3)) {
    v = 0;
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    while (at < bytes.size() && std::isdigit(bytes[at])) v = v * 10 + (bytes[at++] - '0');
  }
  ++at;
  pnm.width = values[0], pnm.height = values[1];
  pnm.samples.assign(bytes.begin() + int64_t(std::min(at, bytes.size())), bytes.end());
  if (bits) {
    std::vector<uint8_t> packed = std::move(pnm.samples);
    const size_t rowBytes = size_t(pnm.width + 7) / 8;
    for (int32_t y = 0; y < pnm.height; ++y)
      for (int32_t x = 0; x < pnm.width; ++x)
        pnm.samples.push_back((packed.at(y * rowBytes + size_t(x) / 8) & (0x80 >> (x % 8))) ? 0 : 255);
  }
  return pnm;
}

inline std::vector<uint8_t> ReadFixtureFile(const std::string& path) {
  TMemoryStream s;
  try {
    s.LoadFromFile(path);
  } catch (...) {
    return {};
  }
  return StreamToBytes(s);
}

// Pillow's palette indices of the first frame of a GIF file (Debian's python3-pil).
inline bool PillowIndices(const std::string& file, std::vector<uint8_t>& indices) {
  const std::string out = file + ".indices";
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).tobytes())\" " +
                              file + " " + out + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  indices = ReadFixtureFile(out);
  return true;
}
