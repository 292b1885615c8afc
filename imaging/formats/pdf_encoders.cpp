/*
 * Turns binary data into ASCII85 text or run-length code, and ASCII85 back into bytes. The
 * encoders append to the caller's vector and return only what they added, so several blocks can
 * share one buffer; the decoder writes into a fixed buffer and moves the input pointer on.
 */
#include "imaging/formats/pdf_encoders.h"

#include "platform/stream.h"

namespace {

constexpr int32_t kLineLength = 75;

bool IsA85Digit(uint8_t c) { return c >= '!' && c <= 'u'; }

}  // namespace

int64_t KVASCII85EncodeBlock(const uint8_t* input, int64_t length, std::vector<uint8_t>& output, int64_t& count) {
  size_t start = output.size();
  int32_t line = 0;
  for (int64_t i = 0; i < length; i += 4) {
    int32_t groupSize = int32_t(length - i < 4 ? length - i : 4);
    uint32_t word = 0;
    for (int32_t k = 0; k < 4; ++k) word = (word << 8) | (k < groupSize ? input[i + k] : 0);
    int32_t written;
    // Only a full group may become z, because z decodes to four bytes; a short group of zeros is
    // written out in digits.
    if (word == 0 && groupSize == 4) {
      output.push_back('z');
      written = 1;
    } else {
      char digits[5];
      for (int32_t k = 4; k >= 0; --k) {
        digits[k] = char(word % 85 + 33);
        word /= 85;
      }
      // A short group of n bytes, filled up with zeros, keeps its first n + 1 digits. The single
      // byte 0x41 gives the digits 20 and 75, written as 5l.
      output.insert(output.end(), digits, digits + groupSize + 1);
      written = groupSize + 1;
    }
    count += written;
    line += written;
    if (line >= kLineLength) {
      output.push_back('\r');
      output.push_back('\n');
      line = 0;
    }
  }
  for (char c : {'~', '>', '\r', '\n'}) output.push_back(uint8_t(c));
  return int64_t(output.size() - start);
}

int64_t KVASCII85DecodeBlock(const uint8_t*& input, int64_t length, uint8_t* output, int64_t capacity) {
  const uint8_t* end = input + length;
  const uint8_t* p = input;
  int64_t written = 0;
  uint64_t word = 0;
  int32_t group = 0;
  auto emit = [&](int32_t bytes) {
    // Five digits can reach 85^5 - 1, which is above 32 bits; word has 64 so that this shows here
    // instead of wrapping.
    if (word > 0xFFFFFFFFull || written + bytes > capacity) return false;
    for (int32_t k = 0; k < bytes; ++k) output[written++] = uint8_t(word >> (24 - 8 * k));
    return true;
  };
  bool ended = false;
  while (p < end && !ended) {
    uint8_t c = *p++;
    if (c == '~') {
      // The > is itself in the digit range, so this scan stops on it. A ~ with no > next is
      // skipped like white space.
      const uint8_t* q = p;
      while (q < end && !IsA85Digit(*q) && *q != 'z') ++q;
      if (q < end && *q == '>') {
        p = q + 1;
        ended = true;
      }
    } else if (c == 'z') {
      if (group != 0) return -1;
      word = 0;
      if (!emit(4)) return -1;
    } else if (IsA85Digit(c)) {
      word = word * 85 + (c - 33);
      if (++group == 5) {
        if (!emit(4)) return -1;
        word = 0;
        group = 0;
      }
    }
  }
  input = p;
  if (group == 1) return -1;
  if (group > 1) {
    // Missing digits count as 84, the highest, to make up for the digits cut off by the encoder:
    // 20 and 75 give 0x41 again in the top byte.
    for (int32_t k = group; k < 5; ++k) word = word * 85 + 84;
    if (!emit(group - 1)) return -1;
  }
  return written;
}

int64_t KVPSRunLengthEncode(const uint8_t* input, int64_t length, std::vector<uint8_t>& output) {
  size_t start = output.size();
  int64_t j = 0;
  while (j < length) {
    int64_t run = 1;
    while (j + run < length && run < 128 && input[j + run] == input[j]) ++run;
    if (run >= 2) {
      // Runs of 2 to 128 give 255 down to 129 and literals 0 to 127, which leaves 128 free as the
      // end byte. 7 7 7 9 becomes 254 7 0 9 128.
      output.push_back(uint8_t(257 - run));
      output.push_back(input[j]);
      j += run;
      continue;
    }
    int64_t literal = 1;
    while (j + literal < length && literal < 128 && input[j + literal] != input[j + literal - 1]) ++literal;
    output.push_back(uint8_t(literal - 1));
    output.insert(output.end(), input + j, input + j + literal);
    j += literal;
  }
  output.push_back(128);
  return int64_t(output.size() - start);
}

void KVWriteStrLn(TStream& stream, const std::string& text) {
  std::string line = text + "\r\n";
  stream.WriteBuffer(line.data(), int64_t(line.size()));
}
