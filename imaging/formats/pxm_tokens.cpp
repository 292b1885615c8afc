#include "imaging/formats/pxm_tokens.h"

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

std::string TPxmTokens::Next(bool keepComment) {
  uint8_t c = 0;
  do {
    if (Position() >= limit_ || !Byte(c)) return std::string();
  } while (!IsWordByte(c) && c != '#');
  std::string token(1, char(c));
  if (c == '#') {
    while (Byte(c) && c != '\r' && c != '\n')
      if (keepComment) token += char(c);
    return "#" + Trimmed(token.substr(1));
  }
  while (Byte(c) && IsWordByte(c)) token += char(c);
  return token;
}

int32_t TPxmTokens::Number(const std::string& token) {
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
    const int32_t value = TPxmTokens::Number(token);
    if (next < 2 && value == 0) continue;  // a 0 leaves the value for the next token
    *fields[next++] = value;
    if (next == (HasMaxval() ? 3 : 2)) return true;
  }
  return false;
}
