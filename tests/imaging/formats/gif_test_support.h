// Code-stream builders and sub-block parsing shared by the GIF codec tests.
#pragma once
#include <cstdint>
#include <random>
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
