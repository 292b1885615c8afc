// Tokens of portable maps: runs of letters and digits, and comments from "#" to the line end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/core/helper_streams.h"

class TPxmTokens {
public:
  // Reads the source from its position; limit: bytes after which no token is begun.
  TPxmTokens(TStream& source, int64_t limit = INT64_MAX, int32_t bufferSize = 1 << 16);

  // The next token, comments as "#" and their text (characters below 33 trimmed at both ends);
  // empty at the end. The byte ending a token is consumed; a "#" ending one starts a comment,
  // the next token. keepComment false drops comment text.
  std::string Next(bool keepComment = true);
  // The next token that is not a comment as a number (-1 when it is not one); false at the end.
  bool NextValue(int32_t& value);
  // The value of a decimal token; -1 when it is not a number or exceeds int32.
  static int32_t Number(const std::string& token);
  // The next byte; false at the end.
  bool Byte(uint8_t& value) {
    if (next_ == end_ && !Refill()) return false;
    value = *next_++;
    return true;
  }
  int64_t Read(void* buffer, int64_t count);
  int64_t Position() { return in_.GetPosition() - (end_ - next_); }
  int64_t Left() { return in_.GetSize() - Position(); }

private:
  bool Refill();
  void SkipComment();

  TKVBufferedReadStream in_;
  int64_t limit_;
  int32_t chunkSize_;
  std::unique_ptr<uint8_t[]> chunk_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool commentNext_ = false;  // the last token ended with a "#"
};

// Reads the header of a portable map; false at the end of the stream before it was complete.
struct TPxmHeader {
  std::string magic;
  int32_t width = 0, height = 0, maxval = 1;
  // comments: where comment texts go (null: dropped). tokenLimit: tokens read at most.
  bool Read(TPxmTokens& tokens, TStringList* comments, int32_t tokenLimit = INT32_MAX);
  bool HasMaxval() const { return magic != "P1" && magic != "P4"; }
  bool Known() const { return magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6'; }
};
