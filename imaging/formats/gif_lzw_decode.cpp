// GIF LZW decoder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/gif_lzw_internal.h"

namespace {

constexpr int32_t kMaxCodes = 4096;

// Reads the data sub-blocks up to their 0 terminator (or the end of the stream) in pieces that
// grow with what was read, and leaves the stream just after what was consumed. Eight zero bytes
// follow the data so that codes can be read a word at a time.
std::vector<uint8_t> GatherSubBlocks(TStream& stream) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(256);
  const int64_t start = stream.GetPosition();
  int64_t consumed = 0;   // bytes of the stream parsed so far
  size_t have = 0, at = 0;  // bytes in chunk, parse position in chunk
  int32_t pending = -1;     // bytes left of the current sub-block; -1 at a length byte
  for (;;) {
    if (at == have) {
      if (have == chunk.size() && chunk.size() < (size_t(1) << 16)) chunk.resize(chunk.size() * 2);
      const int64_t got = stream.Read(chunk.data(), int64_t(chunk.size()));
      if (got <= 0) break;
      have = size_t(got), at = 0;
    }
    if (pending < 0) {
      const uint8_t length = chunk[at++];
      ++consumed;
      if (length == 0) break;
      pending = length;
      continue;
    }
    const size_t take = std::min(size_t(pending), have - at);
    data.insert(data.end(), chunk.begin() + int64_t(at), chunk.begin() + int64_t(at + take));
    at += take, consumed += int64_t(take), pending -= int32_t(take);
    if (pending == 0) pending = -1;
  }
  stream.SetPosition(start + consumed);
  data.resize(data.size() + 8, 0);
  return data;
}

// Codes least significant bit first.
class TCodeReader {
public:
  explicit TCodeReader(const std::vector<uint8_t>& data) : data_(data.data()), bits_(uint64_t(data.size() - 8) * 8) {}
  // False when fewer than size bits are left.
  bool Read(int32_t size, int32_t& code) {
    if (position_ + uint64_t(size) > bits_) return false;
    uint32_t word;
    std::memcpy(&word, data_ + (position_ >> 3), 4);
    code = int32_t((word >> (position_ & 7)) & ((1u << size) - 1));
    position_ += uint64_t(size);
    return true;
  }
  // Whole bytes after the one holding the last bit read.
  bool BytesLeft() const { return (position_ + 7) / 8 < bits_ / 8; }

private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t position_ = 0;
};

// Stores decoded bytes row by row in file order; bytes past the last row are dropped.
class TPixelSink {
public:
  TPixelSink(uint8_t* data, int32_t width, int32_t height, bool interlaced)
      : data_(data), width_(width), order_(height, interlaced) {
    rowStart_ = order_.Done() ? nullptr : data_;
  }
  // Bytes in reverse order: stack[count - 1] comes first.
  void PutReversed(const uint8_t* stack, int32_t count) {
    while (count > 0) {
      if (rowStart_ == nullptr) return;
      const int32_t n = std::min(count, width_ - column_);
      uint8_t* out = rowStart_ + column_;
      for (int32_t i = 0; i < n; ++i) out[i] = stack[count - 1 - i];
      count -= n, column_ += n;
      if (column_ == width_) NextRow();
    }
  }

private:
  void NextRow() {
    column_ = 0;
    order_.Next();
    rowStart_ = order_.Done() ? nullptr : data_ + int64_t(order_.Row()) * width_;
  }
  uint8_t* data_;
  int32_t width_;
  TGIFRowOrder order_;
  uint8_t* rowStart_;
  int32_t column_ = 0;
};

struct TDecoder {
  int32_t minSize, clear, end;
  int32_t size = 0, next = 0, limit = 0;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];

  void Reset() {
    size = minSize + 1;
    next = end + 1;
    limit = 1 << size;
  }
  // Pushes the string of code (below next) in reverse; returns its length.
  int32_t PushString(int32_t code, int32_t depth) {
    while (code >= clear) {
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    stack[depth++] = uint8_t(code);
    return depth;
  }
  uint8_t FirstByte(int32_t code) const {
    while (code >= clear) code = prefix[code];
    return uint8_t(code);
  }
  void Add(int32_t old, uint8_t first) {
    if (next >= kMaxCodes) return;  // table full: codes go on without new entries
    prefix[next] = uint16_t(old);
    suffix[next] = first;
    if (++next >= limit && size < 12) {
      ++size;
      limit <<= 1;
    }
  }
};

enum class TOutcome { Done, Refused };

TOutcome Decode(TDecoder& d, TCodeReader& reader, TPixelSink& sink) {
  int32_t code = 0, old = 0;
  bool afterClear = true;  // a stream without a leading clear code starts as after one
  if (!reader.Read(d.size, code)) return TOutcome::Done;
  while (code != d.end) {
    int32_t length;
    if (code == d.clear || afterClear) {
      while (code == d.clear) {
        d.Reset();
        if (!reader.Read(d.size, code)) return TOutcome::Done;
        if (code == d.end) return reader.BytesLeft() ? TOutcome::Refused : TOutcome::Done;
      }
      if (code >= d.next) code = 0;
      afterClear = false;
      old = code;
      d.stack[0] = uint8_t(code);
      length = 1;
    } else if (code < d.next) {
      length = d.PushString(code, 0);
      d.Add(old, d.stack[length - 1]);
      old = code;
    } else if (code == d.next) {
      const uint8_t first = d.FirstByte(old);
      d.Add(old, first);
      length = d.PushString(code, 0);
      old = code;
    } else {
      return TOutcome::Refused;
    }
    sink.PutReversed(d.stack, length);
    if (!reader.Read(d.size, code)) return TOutcome::Done;
  }
  return TOutcome::Done;
}

}  // namespace

void GIFLZWDecompress(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* data) {
  const int64_t start = stream.GetPosition();
  uint8_t minSize = 0;
  if (stream.Read(&minSize, 1) != 1 || minSize < 2 || minSize > 9) {
    stream.SetPosition(start);
    return;
  }
  const std::vector<uint8_t> codes = GatherSubBlocks(stream);
  if (width <= 0 || height <= 0) return;
  TDecoder decoder;  // its tables are written before they are read
  decoder.minSize = minSize;
  decoder.clear = 1 << minSize;
  decoder.end = decoder.clear + 1;
  decoder.Reset();
  TCodeReader reader(codes);
  TPixelSink sink(data, width, height, interlaced);
  if (Decode(decoder, reader, sink) == TOutcome::Refused) stream.SetPosition(start);
}
