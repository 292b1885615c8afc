/*
 * Splits a portable map into header tokens, plain sample values and raw raster bytes, all served
 * from one chunk that Refill loads from the buffered stream. Read drains that chunk first, so
 * binary rows can follow the header tokens without losing bytes. A "#" that ends one token is
 * remembered in commentNext_, and the following Next or NextValue call begins inside that comment.
 */
#include "imaging/formats/pxm_tokens.h"

#include <algorithm>
#include <cstring>

#include "platform/string_list.h"

namespace {

bool IsWordByte(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Trimmed(const std::string& text) {
  size_t from = 0, to = text.size();
  while (from < to && uint8_t(text[from]) < 33) ++from;
  while (to > from && uint8_t(text[to - 1]) < 33) --to;
  return text.substr(from, to - from);
}

}  // namespace

TPxmTokens::TPxmTokens(TStream& source, int64_t limit, int32_t bufferSize)
    : in_(source, bufferSize), limit_(limit), chunkSize_(bufferSize), chunk_(new uint8_t[size_t(bufferSize)]) {}

bool TPxmTokens::Refill() {
  const int64_t got = in_.Read(chunk_.get(), chunkSize_);
  next_ = chunk_.get();
  end_ = next_ + std::max<int64_t>(0, got);
  return got > 0;
}

// Takes what the chunk still holds, then reads the rest straight into buffer: if 100 bytes are
// asked for and 30 are buffered, 30 are copied and 70 read.
int64_t TPxmTokens::Read(void* buffer, int64_t count) {
  const int64_t buffered = std::min<int64_t>(count, end_ - next_);
  if (buffered > 0) {
    std::memcpy(buffer, next_, size_t(buffered));
    next_ += buffered;
  }
  if (buffered == count) return count;
  return buffered + std::max<int64_t>(0, in_.Read(static_cast<uint8_t*>(buffer) + buffered, count - buffered));
}

void TPxmTokens::SkipComment() {
  uint8_t c;
  while (Byte(c) && c != '\r' && c != '\n') {
  }
}

bool TPxmTokens::NextValue(int32_t& value) {
  uint8_t c = 0;
  if (commentNext_) SkipComment();
  commentNext_ = false;
  do {
    if (!Byte(c)) return false;
    // c is still '#' after the comment, which is no word byte, so the loop goes on.
    if (c == '#') SkipComment();
  } while (!IsWordByte(c));
  int64_t v = 0;
  bool number = true;
  do {
    // Held at INT32_MAX + 1, so a long run of digits cannot overflow and still ends as -1.
    if (c >= '0' && c <= '9') v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(INT32_MAX) + 1);
    else number = false;
  } while (Byte(c) && IsWordByte(c));
  commentNext_ = c == '#';
  value = number && v <= INT32_MAX ? int32_t(v) : -1;
  return true;
}

std::string TPxmTokens::Next(bool keepComment) {
  uint8_t c = 0;
  if (commentNext_) {
    commentNext_ = false;
    c = '#';
  } else {
    do {
      // The limit is tested only before a token starts; one begun earlier is read to its end.
      if (Position() >= limit_ || !Byte(c)) return std::string();
    } while (!IsWordByte(c) && c != '#');
  }
  std::string token(1, char(c));
  if (c == '#') {
    while (Byte(c) && c != '\r' && c != '\n')
      if (keepComment) token += char(c);
    // An empty comment still gives "#", which keeps it apart from the empty string returned at the
    // end.
    return "#" + Trimmed(token.substr(1));
  }
  while (Byte(c) && IsWordByte(c)) token += char(c);
  commentNext_ = c == '#';
  return token;
}

int32_t TPxmTokens::Number(const std::string& token) {
  // Ten digits are enough for INT32_MAX; longer tokens are refused even when they only have
  // leading zeros.
  if (token.empty() || token.size() > 10) return -1;
  int64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > INT32_MAX ? -1 : int32_t(v);
}

bool TPxmHeader::Read(TPxmTokens& tokens, TStringList* comments, int32_t tokenLimit) {
  int32_t* const fields[3] = {&width, &height, &maxval};
  int32_t next = -1;  // -1: the magic; then the field index
  for (int32_t n = 0; n < tokenLimit; ++n) {
    const std::string token = tokens.Next(comments != nullptr);
    if (token.empty()) return false;
    if (token[0] == '#') {
      if (comments) comments->Add(token.substr(1));
      continue;
    }
    if (next < 0) {
      magic = token;
      if (!Known()) return false;
      maxval = 1;
      next = 0;
      continue;
    }
    // A token that is no number is stored as -1, for the caller's range test to reject.
    const int32_t value = TPxmTokens::Number(token);
    if (next < 2 && value == 0) continue;  // a 0 leaves the value for the next token
    *fields[next++] = value;
    if (next == (HasMaxval() ? 3 : 2)) return true;
  }
  return false;
}
