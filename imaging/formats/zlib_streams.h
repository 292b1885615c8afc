// zlib compression as stream adapters and one-shot functions over buffers, strings and streams.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

enum TZCompressionLevel : uint8_t { zcNone, zcFastest, zcDefault, zcMax };

class EZLibError : public Exception {
public:
  explicit EZLibError(const std::string& message) : Exception(message) {}
};
class EZCompressionError : public EZLibError {
public:
  explicit EZCompressionError(const std::string& message) : EZLibError(message) {}
};
class EZDecompressionError : public EZLibError {
public:
  explicit EZDecompressionError(const std::string& message) : EZLibError(message) {}
};

class TCustomZStream : public TStream {
public:
  static constexpr int64_t kBufferSize = 65536;
  ~TCustomZStream() override = default;
  TCustomZStream(const TCustomZStream&) = delete;
  TCustomZStream& operator=(const TCustomZStream&) = delete;

  TNotifyEvent OnProgress;
  // Called once per 64 KB block exchanged with the wrapped stream.
  virtual void DoProgress();

protected:
  explicit TCustomZStream(TStream& stream);
  // Puts the wrapped stream back where this adapter left it, should someone have moved it.
  void RestorePosition();

  TStream& stream_;
  int64_t streamPos_;
  z_stream zrec_{};
  std::vector<uint8_t> buffer_;
};

// Write-only: what is written is deflated into Dest. Finish (or the destructor) completes it.
class TZCompressionStream : public TCustomZStream {
public:
  TZCompressionStream(TStream& dest, TZCompressionLevel level);
  // Completes the data unless Finish did; errors are swallowed there, so call Finish to see them.
  ~TZCompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;  // raises
  int64_t Write(const void* buffer, int64_t count) override;
  // Only Seek(0, soFromCurrent): the uncompressed bytes written so far.
  int64_t Seek(int64_t offset, int origin) override;

  // Flushes the end of the zlib stream to Dest; raises EZCompressionError or EWriteError.
  void Finish();
  // Per cent saved; 0 before anything was written.
  float CompressionRate() const;

private:
  void WriteFullBuffer();
  bool finished_ = false;
  bool ended_ = false;
};

// Read-only: reads inflate from Source, which is left right behind the compressed data.
class TZDecompressionStream : public TCustomZStream {
public:
  explicit TZDecompressionStream(TStream& source);
  ~TZDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // raises
  // Forward moves, back to 0 (the position Source had at creation) and to the end.
  int64_t Seek(int64_t offset, int origin) override;
  // True once the end of the zlib stream has been inflated.
  bool Ended() const { return ended_; }

private:
  int Inflate(int flush);
  void GiveBackUnreadInput();
  void Skip(int64_t count, bool toEnd);
  int64_t startPos_;
  bool ended_ = false;
};

// A byte block that grows without clearing what it adds: large blocks grow in place through
// realloc, without a copy.
class TZBuffer {
public:
  TZBuffer() = default;
  ~TZBuffer() { std::free(data_); }
  TZBuffer(const TZBuffer&) = delete;
  TZBuffer& operator=(const TZBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // New bytes are left as they are; raises std::bad_alloc.
  void resize(size_t size);
  void clear() { size_ = 0; }

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// One-shot functions; errors raise EZCompressionError / EZDecompressionError.
void ZCompress(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& out, TZCompressionLevel level);
void ZDecompress(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& out, int64_t outEstimate = 0);
// The same into a block whose unused bytes are never cleared.
void ZDecompress(const void* inBuf, int64_t inBytes, TZBuffer& out, int64_t outEstimate = 0);
std::string ZCompressStr(const std::string& text, TZCompressionLevel level = zcDefault);
std::string ZDecompressStr(const std::string& text);
// From the position of inStream to its end (compress) or to the end of the zlib stream
// (decompress, inStream then right behind it), appended at outStream's position.
void ZCompressStream(TStream& inStream, TStream& outStream, TZCompressionLevel level = zcDefault);
void ZDecompressStream(TStream& inStream, TStream& outStream);
