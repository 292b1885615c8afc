// The shell library's streams: a 4096-byte block cache in front of another stream, text lines
// over it with a sparse line index, and a stream over a memory-mapped file or shared block.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"

// A seek's base plus its offset, held at the ends of the 64-bit range instead of overflowing.
inline int64_t SaturatedSeekTarget(int64_t base, int64_t offset) {
  int64_t sum;
  if (!__builtin_add_overflow(base, offset, &sum)) return sum;
  return offset > 0 ? INT64_MAX : INT64_MIN;
}

class TStBufferedStream : public TStream {
public:
  // Raises 270 for a nil stream.
  explicit TStBufferedStream(TStream* stream);
  TStBufferedStream();
  // Writes a dirty block; a write failing here is lost.
  ~TStBufferedStream() override;
  TStBufferedStream(const TStBufferedStream&) = delete;
  TStBufferedStream& operator=(const TStBufferedStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t newSize) override;

  virtual void bsInitForNewStream();
  void bsSetStream(TStream* stream);
  bool bsReadChar(char& ch);
  // Writes a dirty block now (273 when the stream takes less).
  void bsFlush();
  TStream* GetStream() const { return stream_; }

  static constexpr int32_t BufferSize = 4096;

protected:
  int64_t Position() const { return bufPos_ + bufOffset_; }
  void LoadBuffer();
  void WriteBuffer();
  void CheckStream() const;

  std::vector<uint8_t> buffer_;
  int64_t bufCount_ = 0;  // valid bytes; 0 = not loaded
  int64_t bufPos_ = 0;    // offset of the block, a multiple of BufferSize
  int64_t bufOffset_ = 0;
  bool dirty_ = false;
  int64_t size_ = 0;
  TStream* stream_ = nullptr;
};

enum TStLineTerminator : uint8_t { ltNone, ltCR, ltLF, ltCRLF, ltOther };

class TStAnsiTextStream : public TStBufferedStream {
public:
  explicit TStAnsiTextStream(TStream* stream);
  ~TStAnsiTextStream() override = default;

  // The next line without its end; ltNone pads it with blanks to FixedLineLength.
  std::string ReadLine();
  // At most maxLength characters of the next line; the stream moves to the next line anyway.
  int32_t ReadLineArray(char* buffer, int32_t maxLength);
  // As ReadLineArray, then a zero byte: buffer holds maxLength + 1 bytes.
  char* ReadLineZ(char* buffer, int32_t maxLength);
  int64_t WriteLine(const std::string& s);
  int64_t WriteLineArray(const char* buffer, int32_t length);
  int64_t WriteLineZ(const char* buffer);
  // The line number reached: LineCount beyond the last line.
  int32_t SeekLine(int32_t lineNumber);
  // The line holding the byte at offset.
  int32_t SeekNearestLine(int64_t offset);
  bool AtEndOfStream() { return Position() >= size_; }

  void bsInitForNewStream() override;
  // Each changes nothing unless the stream is at position 0.
  void atsSetLineTerm(TStLineTerminator value);
  void atsSetLineEndCh(char value);
  // Raises 275 outside 1 .. 4096.
  void atsSetLineLen(int32_t value);
  // MaxInt until the lines have been counted.
  int32_t atsGetLineCount() const;

  TStLineTerminator GetLineTerminator() const { return lineTerminator_; }
  char GetLineTermChar() const { return lineTermChar_; }
  int32_t GetFixedLineLength() const { return fixedLineLength_; }
  // The line index: (line number, start offset) pairs.
  const std::vector<std::pair<int32_t, int64_t>>& LineIndex() const { return index_; }
  int32_t IndexStep() const { return indexStep_; }

  static constexpr int32_t MaxIndexPairs = 1024;

private:
  struct LineSpan {
    int64_t start, end, length;
  };
  LineSpan GetLine();
  void ResetIndex();
  void AppendPair(int32_t line, int64_t offset);
  // Reads groups of lines from the last pair until stop(last pair) or the end.
  template <class Stop>
  void ExtendIndex(Stop stop);
  void SetCurrent(int32_t line, int64_t offset);

  char lineTermChar_ = '\n';
  int32_t fixedLineLength_ = 80;
  TStLineTerminator lineTerminator_ = ltCRLF;
  int32_t lineCount_ = -1;
  int32_t curLine_ = 0;
  int64_t curLinePos_ = 0;
  std::vector<std::pair<int32_t, int64_t>> index_;
  int32_t indexStep_ = 1;
};

// A stream over a file, or over the shared block "/STMMFILE1" whose 6-byte header holds its
// length (6) and the data size (32-bit little-endian), bounded as a mapping of MaxSize would be.
// Both are read and written with positioned I/O, so a full file system gives short counts.
class TStMemoryMappedFile : public TStream {
public:
  TStMemoryMappedFile(const std::string& fileName, int64_t maxSize, bool readOnly, bool sharedData);
  // The creator of the shared block removes it.
  ~TStMemoryMappedFile() override;
  TStMemoryMappedFile(const TStMemoryMappedFile&) = delete;
  TStMemoryMappedFile& operator=(const TStMemoryMappedFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Ends one byte before the end of the block (MaxSize); 0 when read-only.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return GetDataSize(); }
  int64_t GetDataSize();

  static constexpr const char* SharedName = "/STMMFILE1";
  static constexpr int HeaderLength = 6;

private:
  void OpenFile(const std::string& fileName);
  void OpenShared();
  // Shared data: the header's size, limited to the block.
  void RefreshDataSize();
  int64_t WriteThroughFile(const void* buffer, int64_t count);
  int64_t ReadThroughFile(void* buffer, int64_t count);

  int64_t limit_ = 0;  // the block's size, header included: what a mapping would hold
  int headerSize_ = 0;
  int64_t dataSize_ = 0;
  int fd_ = -1;
  int64_t maxSize_ = 0;
  std::mutex mutex_;
  int64_t position_ = 0;
  bool readOnly_ = false;
  bool sharedData_ = false;
  bool createdShared_ = false;
};
