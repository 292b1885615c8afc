// Tagged value reader and writer for container streams: strings (tags 6 and 12), integers
// (tags 2, 3 and 4, the smallest that holds the value) and lists (1 opens, 0 closes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaString = 6,
  vaLString = 12,
};

// Writes through a buffer of 1024 bytes; FlushBuffer (or destruction) hands it to the stream.
class TWriter {
public:
  explicit TWriter(TStream& stream, int bufferSize = 1024);
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void WriteInteger(int32_t value);
  void WriteString(const std::string& value);
  void WriteListBegin();
  void WriteListEnd();
  void FlushBuffer();

private:
  void Write(const void* data, size_t count);

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

// Reads through a buffer of 1024 bytes. A value past the stream's end, a length beyond the
// data or an unexpected tag raises EReadError. Destruction (or FlushBuffer) puts the stream
// back right after the last value read.
class TReader {
public:
  explicit TReader(TStream& stream, int bufferSize = 1024);
  ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  int32_t ReadInteger();
  std::string ReadString();
  void ReadListBegin();
  void ReadListEnd();
  // Whether the next value is the list's closing tag (nothing consumed).
  bool EndOfList();
  TValueType NextValue();
  void FlushBuffer();

private:
  void Read(void* data, size_t count);
  uint8_t ReadByte();
  void ReadTag(TValueType expected);
  // Bytes left between the reading position and the stream's end.
  int64_t Remaining();

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};
