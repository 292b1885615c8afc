// What a file operation costs in read calls, and a GIF of many tiny frames to count them on.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/io/file_open.h"
#include "platform/stream.h"

// Read and seek calls that reached a file, and the bytes they read.
struct TFileCalls {
  std::atomic<int64_t> reads{0}, seeks{0}, bytesRead{0};
};

// A file stream that counts the calls reaching the file, into its own counts or shared ones.
class TCountingFileStream : public TFileStream {
public:
  explicit TCountingFileStream(const std::string& name, TFileCalls* into = nullptr)
      : TFileStream(name, fmOpenRead | fmShareDenyWrite), calls_(into ? *into : own_) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t done = TFileStream::Read(buffer, count);
    ++calls_.reads;
    calls_.bytesRead += std::max<int64_t>(done, 0);
    return done;
  }
  int64_t Seek(int64_t offset, int origin) override {
    ++calls_.seeks;
    return TFileStream::Seek(offset, origin);
  }
  const TFileCalls& Calls() const { return calls_; }

private:
  TFileCalls own_;
  TFileCalls& calls_;
};

// While it lives, every file a load opens by name is read through a TCountingFileStream that
// adds to calls.
class TCountFileReads {
public:
  TCountFileReads() {
    gKVOpenFileForReading = [this](const std::string& name) -> std::unique_ptr<TStream> {
      return std::make_unique<TCountingFileStream>(name, &calls);
    };
  }
  ~TCountFileReads() { gKVOpenFileForReading = nullptr; }
  TCountFileReads(const TCountFileReads&) = delete;
  TCountFileReads& operator=(const TCountFileReads&) = delete;
  TFileCalls calls;
};

// A load that reads its file once: a few calls plus one for every 4 KiB buffer of the file,
// whatever its frame count, and each byte at most twice (the format test and the load). No read
// at all means the load went round the seam.
inline ::testing::AssertionResult ReadOnce(const TFileCalls& calls, int64_t fileSize) {
  const int64_t allowed = 8 + fileSize / 4096;
  if (calls.reads > 0 && calls.reads <= allowed && calls.bytesRead <= 2 * fileSize)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << calls.reads << " reads (at most " << allowed << ") of "
                                       << calls.bytesRead << " bytes, file of " << fileSize;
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
