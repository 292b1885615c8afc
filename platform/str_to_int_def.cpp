/*
 * Parses trimmed integer text in decimal or hexadecimal, and returns the fallback as soon as the
 * form is broken.
 */
#include "platform/str_to_int_def.h"

#include <cctype>

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  size_t at = begin;
  bool negative = false;
  if (at < end && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < end && text[at] == '$') {
    base = 16, ++at;
  } else if (end - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16, at += 2;
  }
  // A sign or prefix with no digits after it ends here, such as "-" or "$"; empty text does too.
  if (at == end) return fallback;
  int64_t value = 0;
  for (; at < end; ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    int digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      return fallback;
    value = value * base + digit;
    // Stops long before value could overflow 64 bits, yet lets 2147483648 through, since
    // "-$80000000" is valid; without the sign the later range test refuses it.
    if (value > int64_t(INT32_MAX) + 1) return fallback;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return fallback;
  return static_cast<int32_t>(value);
}
