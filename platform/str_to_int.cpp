/*
 * Parses the text in one pass and throws unless it was used up to its end.
 */
#include "platform/str_to_int.h"

int32_t StrToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // 2147483648 may pass for the sake of its negative; beyond it the break stops short of the
    // end, which the test below rejects.
    if (value > int64_t(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (i == digits || i != text.size() || value > INT32_MAX || value < INT32_MIN)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return int32_t(value);
}
