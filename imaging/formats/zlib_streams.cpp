/*
 * Wraps zlib's deflate and inflate in two stream adapters and in one-shot functions for memory and
 * streams. The adapters pass data through a 64 KB buffer and note the wrapped stream's position
 * after each block, so they can return to it before the next transfer. The memory functions share
 * one loop that feeds input in pieces and enlarges the output until zlib reports the end. zlib
 * error codes become exceptions, except where a call without progress is expected.
 */
#include "imaging/formats/zlib_streams.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

constexpr const char* kInvalidOperation = "Invalid ZStream operation!";
constexpr int64_t kStreamChunk = 32768;
constexpr int64_t kSkipChunk = 8192;
// zlib counts in unsigned int; larger transfers go in pieces of this size.
constexpr int64_t kMaxPiece = 1 << 30;

std::string ZErrorText(int code) {
  switch (code) {
    case Z_NEED_DICT: return "need dictionary";
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "zlib error " + std::to_string(code);
  }
}

// zlib's errors are negative. Other codes are handed back so that callers can compare them with
// Z_STREAM_END.
int CompressCheck(int code) {
  if (code < 0) throw EZCompressionError(ZErrorText(code));
  return code;
}

// A dictionary request is an error too: no dictionary is ever supplied.
int DecompressCheck(int code) {
  // Z_NEED_DICT is a positive code, so the sign test alone would let it through.
  if (code < 0 || code == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(code));
  return code;
}

int ZLevel(TZCompressionLevel level) {
  switch (level) {
    case zcNone: return 0;
    case zcFastest: return 1;
    case zcMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

// In the block loops a call that could make no progress is no error: more input or room comes.
int CompressStep(z_stream& z, int flush) {
  int code = deflate(&z, flush);
  return code == Z_BUF_ERROR ? Z_OK : CompressCheck(code);
}
int DecompressStep(z_stream& z) {
  int code = inflate(&z, Z_NO_FLUSH);
  return code == Z_BUF_ERROR ? Z_OK : DecompressCheck(code);
}

// 1 and 256 both give 256, 257 gives 512.
int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

// Room for more output: the buffer grows by half, at least by step.
template <class Buffer>
void Grow(Buffer& out, z_stream& z, int64_t step) {
  // The offset is taken before resize, which may move the block; next_out is then set again from
  // the new address. With a step of 256, a buffer of 4096 bytes grows to 6144.
  size_t used = out.size() - z.avail_out;
  out.resize(out.size() + std::max<size_t>(size_t(step), out.size() / 2));
  z.next_out = out.data() + used;
  z.avail_out = uInt(std::min<size_t>(out.size() - used, size_t(kMaxPiece)));
}

// Hands zlib the next piece once the previous one is used up. left counts the bytes not yet handed
// over, so it reaches 0 while the last piece is still being worked on; ZCompress relies on that to
// choose Z_FINISH.
void FeedInput(z_stream& z, const uint8_t*& in, int64_t& left) {
  if (z.avail_in != 0 || left == 0) return;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(std::min(left, kMaxPiece));
  in += z.avail_in;
  left -= z.avail_in;
}

}  // namespace

// ---- TCustomZStream ----

TCustomZStream::TCustomZStream(TStream& stream)
    : stream_(stream), streamPos_(stream.GetPosition()), buffer_(size_t(kBufferSize)) {}

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

// Some other user may share the wrapped stream and move it between calls; without this, blocks
// would be read from or written to the wrong place.
void TCustomZStream::RestorePosition() {
  if (stream_.GetPosition() != streamPos_) stream_.Seek(streamPos_, soFromBeginning);
}

// ---- TZCompressionStream ----

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level) : TCustomZStream(dest) {
  zrec_.next_out = buffer_.data();
  zrec_.avail_out = uInt(kBufferSize);
  CompressCheck(deflateInit(&zrec_, ZLevel(level)));
}

TZCompressionStream::~TZCompressionStream() {
  // An exception must not leave a destructor. finished_ is set as soon as Finish starts and ended_
  // when zlib's state is freed, so after a Finish that threw, the state is still released below.
  if (!finished_) {
    try {
      Finish();
    } catch (...) {
    }
  }
  if (!ended_) deflateEnd(&zrec_);
}

// Call it with avail_out at 0: the whole buffer is written, whatever zlib has filled.
void TZCompressionStream::WriteFullBuffer() {
  stream_.WriteBuffer(buffer_.data(), kBufferSize);
  zrec_.next_out = buffer_.data();
  zrec_.avail_out = uInt(kBufferSize);
  streamPos_ = stream_.GetPosition();
  DoProgress();
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
  if (finished_ || count < 0) throw EZCompressionError(kInvalidOperation);
  RestorePosition();
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  FeedInput(zrec_, in, left);
  // Runs until zlib has taken all the input, so nothing points into the caller's buffer
  // afterwards. Emptying a full buffer right after each deflate leaves room for the next call,
  // which would otherwise fail with Z_BUF_ERROR. Compressed bytes short of a full block stay in
  // buffer_ until a later Write or Finish.
  while (zrec_.avail_in > 0) {
    CompressCheck(deflate(&zrec_, Z_NO_FLUSH));
    if (zrec_.avail_out == 0) WriteFullBuffer();
    FeedInput(zrec_, in, left);
  }
  return count;
}

int64_t TZCompressionStream::Seek(int64_t offset, int origin) {
  if (offset == 0 && origin == soFromCurrent) return int64_t(zrec_.total_in);
  throw EZCompressionError(kInvalidOperation);
}

void TZCompressionStream::Finish() {
  if (finished_) return;
  // Set before the work, so a failed Finish is not tried again by the destructor and later writes
  // are refused.
  finished_ = true;
  RestorePosition();
  zrec_.next_in = nullptr;
  zrec_.avail_in = 0;
  while (CompressCheck(deflate(&zrec_, Z_FINISH)) != Z_STREAM_END) {
    if (zrec_.avail_out == 0) WriteFullBuffer();
  }
  // The remainder, which is a full block when the stream ended exactly at the buffer's end.
  stream_.WriteBuffer(buffer_.data(), kBufferSize - zrec_.avail_out);
  zrec_.next_out = buffer_.data();
  zrec_.avail_out = uInt(kBufferSize);
  streamPos_ = stream_.GetPosition();
  // This frees zlib's state but leaves the totals in zrec_, so Seek and CompressionRate still
  // answer after Finish.
  deflateEnd(&zrec_);
  ended_ = true;
}

float TZCompressionStream::CompressionRate() const {
  if (zrec_.total_in == 0) return 0;
  // 1000 bytes in and 250 out give 75; data that grew give a negative rate. Output zlib still
  // holds back is not counted, so the figure is final after Finish.
  return float((1.0 - double(zrec_.total_out) / double(zrec_.total_in)) * 100.0);
}

// ---- TZDecompressionStream ----

TZDecompressionStream::TZDecompressionStream(TStream& source)
    : TCustomZStream(source), startPos_(streamPos_) {
  zrec_.next_in = buffer_.data();
  zrec_.avail_in = 0;
  DecompressCheck(inflateInit(&zrec_));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&zrec_); }

int TZDecompressionStream::Inflate(int flush) {
  int code = DecompressCheck(inflate(&zrec_, flush));
  if (code == Z_STREAM_END) {
    ended_ = true;
    GiveBackUnreadInput();
  }
  return code;
}

// Blocks are read without knowing where the zlib data end, so the last one may reach past them. If
// they end 60000 bytes into a 65536-byte block, the source moves back 5536. The seek is relative
// and needs the source to stand at the end of the block, which Read ensures through
// RestorePosition.
void TZDecompressionStream::GiveBackUnreadInput() {
  if (zrec_.avail_in > 0) {
    stream_.Seek(-int64_t(zrec_.avail_in), soFromCurrent);
    streamPos_ = stream_.GetPosition();
  }
  zrec_.next_in = buffer_.data();
  zrec_.avail_in = 0;
}

int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  RestorePosition();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t produced = 0;
  while (produced < count && !ended_) {
    if (zrec_.avail_in == 0) {
      int64_t n = stream_.Read(buffer_.data(), kBufferSize);
      // A source that ends early gives a short count, not an exception; Skip turns that into
      // EReadError for seeks to a given position.
      if (n <= 0) return produced;
      zrec_.next_in = buffer_.data();
      zrec_.avail_in = uInt(n);
      streamPos_ = stream_.GetPosition();
      DoProgress();
    }
    zrec_.next_out = out + produced;
    zrec_.avail_out = uInt(std::min(count - produced, kMaxPiece));
    uInt before = zrec_.avail_out;
    Inflate(Z_NO_FLUSH);
    produced += before - zrec_.avail_out;
  }
  // The output may fill up just before the stream's end: see whether the buffered input ends it,
  // so that Source already stands behind the data. A fault shows at the next read.
  if (!ended_ && zrec_.avail_in > 0) {
    uint8_t none = 0;
    zrec_.next_out = &none;
    zrec_.avail_out = 0;
    // Called directly and not through Inflate: without output room Z_BUF_ERROR is a normal answer
    // here and must not raise.
    if (inflate(&zrec_, Z_NO_FLUSH) == Z_STREAM_END) {
      ended_ = true;
      GiveBackUnreadInput();
    }
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(kInvalidOperation); }

// Moves forward by inflating into a scratch buffer. 20000 bytes go as 8192, 8192 and 3616. With
// toEnd, count is ignored and reading goes on until nothing more comes.
void TZDecompressionStream::Skip(int64_t count, bool toEnd) {
  uint8_t chunk[kSkipChunk];
  while (toEnd || count > 0) {
    int64_t want = toEnd ? kSkipChunk : std::min(count, kSkipChunk);
    int64_t got = Read(chunk, want);
    if (toEnd) {
      if (got == 0) return;
    } else if (got != want) {
      throw EReadError("Stream read error");
    }
    count -= got;
  }
}

// Positions count inflated bytes, so a forward move has to inflate everything in between: from
// 100, going to 300 skips 200. The only way back is a restart at 0. Seeking to the end returns the
// total inflated so far, which is the full size when the data are complete.
int64_t TZDecompressionStream::Seek(int64_t offset, int origin) {
  int64_t current = int64_t(zrec_.total_out);
  if (offset == 0 && origin == soFromBeginning) {
    // Resets total_out to 0 and keeps zlib's memory. The buffered input belongs to a later place
    // and is dropped before the source returns to startPos_.
    DecompressCheck(inflateReset(&zrec_));
    zrec_.next_in = buffer_.data();
    zrec_.avail_in = 0;
    ended_ = false;
    stream_.Seek(startPos_, soFromBeginning);
    streamPos_ = startPos_;
  } else if (origin == soFromCurrent && offset >= 0) {
    Skip(offset, false);
  } else if (origin == soFromBeginning && offset > current) {
    Skip(offset - current, false);
  } else if (origin == soFromEnd && offset == 0) {
    Skip(0, true);
  } else {
    throw EZDecompressionError(kInvalidOperation);
  }
  return int64_t(zrec_.total_out);
}

// ---- one-shot functions ----

namespace {

// Calls step (one checked deflate or inflate call, given the input left) until the end of the
// zlib stream, growing out by growth or more each time it is full; end frees z in every case.
template <class Buffer, class Step, class End>
void OneShot(z_stream& z, const void* inBuf, int64_t inBytes, Buffer& out, int64_t growth, Step step,
             End end) {
  const uint8_t* in = static_cast<const uint8_t*>(inBuf);
  int64_t left = inBytes;
  z.next_out = out.data();
  z.avail_out = uInt(std::min<size_t>(out.size(), size_t(kMaxPiece)));
  try {
    while (true) {
      FeedInput(z, in, left);
      if (step(left) == Z_STREAM_END) break;
      if (z.avail_out == 0) Grow(out, z, growth);
    }
  } catch (...) {
    end(&z);
    // A failure leaves the caller an empty buffer, never partial output.
    out.clear();
    throw;
  }
  out.resize(out.size() - z.avail_out);
  end(&z);
}

}  // namespace

void ZCompress(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& out, TZCompressionLevel level) {
  // Room for the input plus a tenth and 12 bytes, which often avoids growing: 1000 bytes give
  // 1112, rounded up to 1280. Empty input still gets 256.
  out.assign(size_t(RoundUp256(inBytes + inBytes / 10 + 12)), 0);
  z_stream z{};
  CompressCheck(deflateInit(&z, ZLevel(level)));
  // Z_FINISH is passed once the last piece has been handed over, at once for empty input, which
  // gives a valid empty zlib stream.
  OneShot(z, inBuf, inBytes, out, 256,
          [&z](int64_t left) { return CompressCheck(deflate(&z, left > 0 ? Z_NO_FLUSH : Z_FINISH)); }, deflateEnd);
}

namespace {

template <class Buffer>
void Decompress(const void* inBuf, int64_t inBytes, Buffer& out, int64_t outEstimate) {
  // Without an estimate the output starts at the rounded input size, 1024 for 1000 bytes, and the
  // minimum of 256 keeps it from being empty. Truncated input ends the loop with an exception, as
  // inflate reports Z_BUF_ERROR once it can make no progress.
  const int64_t step = std::max<int64_t>(RoundUp256(inBytes), 256);
  out.clear();
  out.resize(size_t(outEstimate > 0 ? outEstimate : step));
  z_stream z{};
  DecompressCheck(inflateInit(&z));
  OneShot(z, inBuf, inBytes, out, step, [&z](int64_t) { return DecompressCheck(inflate(&z, Z_NO_FLUSH)); },
          inflateEnd);
}

}  // namespace

void ZDecompress(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& out, int64_t outEstimate) {
  Decompress(inBuf, inBytes, out, outEstimate);
}

void ZDecompress(const void* inBuf, int64_t inBytes, TZBuffer& out, int64_t outEstimate) {
  Decompress(inBuf, inBytes, out, outEstimate);
}

// ---- TZBuffer ----

void TZBuffer::resize(size_t size) {
  if (size > capacity_) {
    // The result is held apart from data_, so when realloc fails the old block is still owned and
    // gets freed. Shrinking and clear keep the capacity for reuse.
    void* grown = std::realloc(data_, size);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = size;
  }
  size_ = size;
}

std::string ZCompressStr(const std::string& text, TZCompressionLevel level) {
  std::vector<uint8_t> out;
  ZCompress(text.data(), int64_t(text.size()), out, level);
  return std::string(out.begin(), out.end());
}

std::string ZDecompressStr(const std::string& text) {
  std::vector<uint8_t> out;
  ZDecompress(text.data(), int64_t(text.size()), out);
  return std::string(out.begin(), out.end());
}

void ZCompressStream(TStream& inStream, TStream& outStream, TZCompressionLevel level) {
  std::vector<uint8_t> inBuf(kStreamChunk), outBuf(kStreamChunk);
  z_stream z{};
  CompressCheck(deflateInit(&z, ZLevel(level)));
  try {
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      int64_t n = inStream.Read(inBuf.data(), kStreamChunk);
      // The end of the input shows as an empty read, so finishing takes a round of its own without
      // input.
      if (n <= 0) flush = Z_FINISH;
      z.next_in = inBuf.data();
      z.avail_in = uInt(std::max<int64_t>(n, 0));
      int code;
      do {
        z.next_out = outBuf.data();
        z.avail_out = uInt(kStreamChunk);
        code = CompressStep(z, flush);
        // A full output buffer may mean more is pending, so deflate is called again. If it had
        // filled the buffer exactly, that call has nothing to do, which CompressStep accepts.
        outStream.WriteBuffer(outBuf.data(), kStreamChunk - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
    }
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
}

void ZDecompressStream(TStream& inStream, TStream& outStream) {
  std::vector<uint8_t> inBuf(kStreamChunk), outBuf(kStreamChunk);
  z_stream z{};
  DecompressCheck(inflateInit(&z));
  try {
    int code = Z_OK;
    while (code != Z_STREAM_END) {
      int64_t n = inStream.Read(inBuf.data(), kStreamChunk);
      // The source ran out before the zlib stream ended; without this check truncated data would
      // loop forever.
      if (n <= 0) throw EZDecompressionError(ZErrorText(Z_BUF_ERROR));
      z.next_in = inBuf.data();
      z.avail_in = uInt(n);
      do {
        z.next_out = outBuf.data();
        z.avail_out = uInt(kStreamChunk);
        code = DecompressStep(z);
        outStream.WriteBuffer(outBuf.data(), kStreamChunk - z.avail_out);
      } while (code != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    }
    if (z.avail_in > 0) inStream.Seek(-int64_t(z.avail_in), soFromCurrent);
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
}
