/*
 * Turns integers, strings and list marks into a tag byte, with a little-endian payload where there
 * is one, and back again. The writer gathers bytes in its buffer and passes them on when it is
 * full; the reader fills its buffer from the stream and takes a value's tag before its payload.
 * Until FlushBuffer runs, the stream's own position can lag behind the writer or run ahead of the
 * reader. Both classes keep only a reference, and their destructors still use it, so the stream
 * must outlive them.
 */
#include "shell/st_filer.h"

#include <cstring>

#include "platform/exceptions.h"

namespace {
[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }
[[noreturn]] void ValueError() { throw EReadError("Invalid property value"); }
}  // namespace

TWriter::TWriter(TStream& stream, int bufferSize) : stream_(stream), buffer_(size_t(bufferSize)) {}

TWriter::~TWriter() {
  try {
    FlushBuffer();
  } catch (...) {
    // a failing stream was reported by the explicit flush already, or cannot be reported here
  }
}

void TWriter::FlushBuffer() {
  // used_ is cleared before the write, so if WriteBuffer throws, the bytes are dropped and the
  // destructor's flush does not send them a second time.
  size_t count = used_;
  used_ = 0;
  if (count > 0) stream_.WriteBuffer(buffer_.data(), int64_t(count));
}

void TWriter::Write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (used_ == buffer_.size()) FlushBuffer();
    size_t n = std::min(count, buffer_.size() - used_);
    std::memcpy(&buffer_[used_], p, n);
    used_ += n;
    p += n;
    count -= n;
  }
}

void TWriter::WriteInteger(int32_t value) {
  uint8_t out[5];
  size_t size;
  if (value >= -128 && value <= 127) {
    out[0] = vaInt8;
    size = 1;
  } else if (value >= -32768 && value <= 32767) {
    out[0] = vaInt16;
    size = 2;
  } else {
    out[0] = vaInt32;
    size = 4;
  }
  // Low byte first: 300 does not fit 8 bits and goes out as vaInt16, 44, 1, since 300 = 1 * 256 +
  // 44.
  uint32_t bits = uint32_t(value);
  for (size_t i = 0; i < size; ++i) out[1 + i] = uint8_t(bits >> (8 * i));
  Write(out, 1 + size);
}

void TWriter::WriteString(const std::string& value) {
  if (value.size() < 256) {
    uint8_t head[2] = {vaString, uint8_t(value.size())};
    Write(head, 2);
  } else {
    // The reader takes the four length bytes as a signed number, so a longer string could not be
    // read back.
    if (value.size() > uint64_t(INT32_MAX)) throw EWriteError("String too long for the stream");
    uint32_t n = uint32_t(value.size());
    uint8_t head[5] = {vaLString, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    Write(head, 5);
  }
  Write(value.data(), value.size());
}

void TWriter::WriteListBegin() {
  uint8_t tag = vaList;
  Write(&tag, 1);
}

void TWriter::WriteListEnd() {
  uint8_t tag = vaNull;
  Write(&tag, 1);
}

TReader::TReader(TStream& stream, int bufferSize) : stream_(stream), buffer_(size_t(bufferSize)) {}

TReader::~TReader() {
  try {
    FlushBuffer();
  } catch (...) {
  }
}

void TReader::FlushBuffer() {
  if (end_ > pos_) stream_.Seek(-int64_t(end_ - pos_), soFromCurrent);
  pos_ = end_ = 0;
}

int64_t TReader::Remaining() {
  int64_t left = stream_.GetSize() - stream_.GetPosition();
  return int64_t(end_ - pos_) + (left > 0 ? left : 0);
}

void TReader::Read(void* data, size_t count) {
  auto* p = static_cast<uint8_t*>(data);
  while (count > 0) {
    // A refill happens only once the buffer is used up, and the byte just read stays in it; that
    // lets the callers of ReadByte undo it with --pos_.
    if (pos_ == end_) {
      int64_t got = stream_.Read(buffer_.data(), int64_t(buffer_.size()));
      if (got <= 0) ReadError();
      pos_ = 0;
      end_ = size_t(got);
    }
    size_t n = std::min(count, end_ - pos_);
    std::memcpy(p, &buffer_[pos_], n);
    pos_ += n;
    p += n;
    count -= n;
  }
}

uint8_t TReader::ReadByte() {
  uint8_t b;
  Read(&b, 1);
  return b;
}

TValueType TReader::NextValue() {
  TValueType tag = TValueType(ReadByte());
  --pos_;  // the byte stays in the buffer
  return tag;
}

bool TReader::EndOfList() { return NextValue() == vaNull; }

void TReader::ReadTag(TValueType expected) {
  if (ReadByte() != expected) {
    --pos_;
    ValueError();
  }
}

void TReader::ReadListBegin() { ReadTag(vaList); }

void TReader::ReadListEnd() { ReadTag(vaNull); }

int32_t TReader::ReadInteger() {
  uint8_t tag = ReadByte();
  size_t size = tag == vaInt8 ? 1 : tag == vaInt16 ? 2 : tag == vaInt32 ? 4 : 0;
  if (size == 0) {
    --pos_;
    ValueError();
  }
  uint8_t raw[4];
  Read(raw, size);
  uint32_t bits = 0;
  for (size_t i = 0; i < size; ++i) bits |= uint32_t(raw[i]) << (8 * i);
  // The cast to the narrow type restores the sign: the byte 254 becomes -2.
  if (size == 1) return int8_t(bits);
  if (size == 2) return int16_t(bits);
  return int32_t(bits);
}

std::string TReader::ReadString() {
  uint8_t tag = ReadByte();
  int64_t length;
  if (tag == vaString) {
    length = ReadByte();
  } else if (tag == vaLString) {
    uint8_t raw[4];
    Read(raw, 4);
    length = int32_t(uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24);
  } else {
    --pos_;
    ValueError();
  }
  // Checked before the string is allocated, so a corrupt length cannot ask for gigabytes; length
  // bytes with the top bit set arrive here as a negative number.
  if (length < 0 || length > Remaining()) ReadError();
  std::string value(size_t(length), '\0');
  Read(value.data(), value.size());
  return value;
}
