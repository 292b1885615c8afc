// What a file operation costs in read() calls, and a GIF of many tiny frames to count them on.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/stream.h"

// read() calls of the process so far (/proc/self/io): what a load costs in file reads.
inline int64_t ReadCalls() {
  FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return -1;
  char key[32];
  long long value = -1;
  while (std::fscanf(io, "%31s %lld", key, &value) == 2)
    if (std::string(key) == "syscr:") break;
  std::fclose(io);
  return value;
}

// Bytes in memory that count the calls made on them and the bytes those calls moved: the seam
// through which a test sees what a stream operation costs, whatever else the process reads.
class TCountingStream : public TMemoryStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t done = TMemoryStream::Read(buffer, count);
    ++Reads;
    BytesRead += done;
    return done;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t done = TMemoryStream::Write(buffer, count);
    ++Writes;
    BytesWritten += done;
    return done;
  }
  int64_t Reads = 0, Writes = 0, BytesRead = 0, BytesWritten = 0;
};

// frames frames of 1 x 1 on a 1 x 1 screen, odd ones white and even ones black.
inline std::vector<uint8_t> TinyFramesGIF(int32_t frames) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0,
                              0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
  for (int32_t frame = 0; frame < frames; ++frame) {
    const uint8_t code = frame % 2 ? 0x4C : 0x44;
    const uint8_t image[] = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, code, 0x01, 0};
    gif.insert(gif.end(), std::begin(image), std::end(image));
  }
  gif.push_back(0x3b);
  return gif;
}
