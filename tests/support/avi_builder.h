// Writes small AVI files of one video stream, for the media tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace avib {

// Shifts out the lowest byte first whatever the host's byte order, so 0x10 is appended as 10 00 00
// 00.
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The id must have at least four characters, since exactly four are copied. The size field counts
// the data alone: three bytes of data give a size of 3 and a chunk of 12 bytes, made of id, size,
// data and padding.
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(id, id + 4);
  Put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // RIFF chunks start at even offsets, so odd data gets one zero byte that the size field does not
  // count. Without it a reader would look for the next chunk one byte off.
  if (data.size() & 1) out.push_back(0);
  return out;
}

// The type word is part of the list's data and so of its size: an empty list has size 4.
inline std::vector<uint8_t> List(const char* kind, const char* type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), content.begin(), content.end());
  return Chunk(kind, body);
}

// An AVI file of one video stream: its format (strf) and frames ("00dc"), scale / rate frames
// a second, indexed by idx1.
inline std::vector<uint8_t> AviFile(const std::vector<uint8_t>& format, const std::vector<std::vector<uint8_t>>& frames,
                             uint32_t scale, uint32_t rate) {
  std::vector<uint8_t> strh{'v', 'i', 'd', 's'};
  strh.resize(56, 0);
  // Scale, rate and length go to fixed offsets of the stream header, copied in the host's byte
  // order, which matches Put32 on a little-endian machine. In AVI, rate divided by scale gives
  // frames a second: scale 1 and rate 25 mean 25.
  std::memcpy(&strh[20], &scale, 4);
  std::memcpy(&strh[24], &rate, 4);
  const uint32_t length = uint32_t(frames.size());
  std::memcpy(&strh[32], &length, 4);
  std::vector<uint8_t> strl = Chunk("strh", strh);
  const std::vector<uint8_t> strf = Chunk("strf", format);
  strl.insert(strl.end(), strf.begin(), strf.end());
  // The main header stays zero, so a reader has to take the picture size from strf and the frame
  // count from strh.
  std::vector<uint8_t> hdrl = Chunk("avih", std::vector<uint8_t>(56, 0));
  const std::vector<uint8_t> streamList = List("LIST", "strl", strl);
  hdrl.insert(hdrl.end(), streamList.begin(), streamList.end());
  std::vector<uint8_t> movi, idx1;
  for (const auto& frame : frames) {
    Put32(idx1, 0x63643030);  // "00dc"
    Put32(idx1, 0x10);
    // Offsets count from the "movi" type word, hence the 4, and must be taken before this frame is
    // appended. The first frame is at 4; if it holds 3 bytes its chunk takes 12, so the second is
    // at 16.
    Put32(idx1, uint32_t(4 + movi.size()));
    Put32(idx1, uint32_t(frame.size()));
    const std::vector<uint8_t> chunk = Chunk("00dc", frame);
    movi.insert(movi.end(), chunk.begin(), chunk.end());
  }
  std::vector<uint8_t> content = List("LIST", "hdrl", hdrl);
  const std::vector<uint8_t> moviList = List("LIST", "movi", movi), index = Chunk("idx1", idx1);
  content.insert(content.end(), moviList.begin(), moviList.end());
  content.insert(content.end(), index.begin(), index.end());
  return List("RIFF", "AVI ", content);
}

// A BITMAPINFOHEADER and a grey colour table of the given entries.
inline std::vector<uint8_t> Format(int32_t width, int32_t height, uint16_t bits, uint32_t compression, int32_t entries) {
  std::vector<uint8_t> h;
  // Planes and bit count are two 16-bit fields written as one integer: 24 bits give 0x00180001,
  // stored as 01 00 18 00.
  for (const uint32_t v : {40u, uint32_t(width), uint32_t(height), uint32_t(bits) << 16 | 1u, compression, 0u, 0u, 0u,
                           uint32_t(entries), 0u})
    Put32(h, v);
  for (int32_t i = 0; i < entries; ++i) h.insert(h.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return h;
}

}  // namespace avib
