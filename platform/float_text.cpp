/*
 * Converts between floating-point numbers and decimal text without using the locale. For output,
 * DecimalDigits reduces a magnitude to rounded significant digits and an exponent, and the callers
 * lay these out as fixed or scientific text and add the sign. For input, TryStrToFloat trims
 * blanks, checks the syntax itself and only then lets std::from_chars compute the value;
 * StrToFloat and StrToFloatDef differ only in how they answer a failure.
 */
#include "platform/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/exceptions.h"

namespace {
// Both the default precision and the upper clamp. DecimalDigits relies on the clamp: it produces
// 21 digits and reads the one at index precision.
constexpr int kPrecision = 15;

// The value's significant digits (at most precision, rounded half away from zero in decimal)
// without trailing zeros, and its decimal exponent: value = d.ddd x 10^exponent.
void DecimalDigits(long double magnitude, int precision, std::string& digits, int& exponent) {
  char buffer[64];
  // Twenty decimals give 21 significant digits, more than any caller keeps, so there is a digit
  // beyond the cut to round by. magnitude must be finite and not negative, or the text would not
  // have the layout taken apart below.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 20);
  const std::string text(buffer, done.ptr);  // d.dddddddddddddddddddde[+-]xx
  const size_t e = text.find('e');
  digits = text.substr(0, 1) + text.substr(2, e - 2);
  exponent = std::atoi(text.c_str() + e + 1);
  // Only the first dropped digit decides the rounding, and '5' itself rounds up.
  const bool roundUp = digits[size_t(precision)] >= '5';
  digits.resize(size_t(precision));
  // Carries from the last kept digit to the left, stopping at the first that is not 9. For 9.996
  // at precision 3, "999" becomes "000", then "100" with exponent 1, and trimming leaves "1",
  // which is 10.
  for (size_t i = digits.size(); roundUp && i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      break;
    }
    digits[i] = '0';
    if (i == 0) {  // 9.99.. became 10.0..
      digits.insert(digits.begin(), '1');
      // Drops the last zero so the length stays at precision after the insertion.
      digits.pop_back();
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Places the point by the exponent: "25" with -3 gives "0.0025", "5" with 3 gives "5000", and
// "1234" with 1 gives "12.34".
std::string FixedText(const std::string& digits, int exponent) {
  if (exponent < 0) return "0." + std::string(-exponent - 1, '0') + digits;
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
  return digits.substr(0, whole) + "." + digits.substr(whole);
}

// A single digit gets no point, and a positive exponent no plus sign: "15" with -7 gives "1.5E-7",
// "1" with 20 gives "1E20".
std::string ScientificText(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1, std::string::npos);
  }
  text += 'E';
  text += std::to_string(exponent);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text is [sign] digits [. digits] [e [sign] digits] with at least one mantissa digit.
bool IsNumberSyntax(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissaDigits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++mantissaDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++mantissaDigits;
  }
  // Either side of the point may be empty, as in "5." or ".5", but not both.
  if (mantissaDigits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Anything left over, such as a second point or an inner blank, makes the text invalid.
  return i == n;
}
}  // namespace

std::string FloatToStrGeneral(long double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches negative zero, which therefore prints without a sign.
  if (value == 0) return "0";
  precision = precision < 1 ? 1 : precision > kPrecision ? kPrecision : precision;
  std::string digits;
  int exponent = 0;
  DecimalDigits(std::fabs(value), precision, digits, exponent);
  const std::string sign = value < 0 ? "-" : "";
  // The exponent is the one after rounding: 9999.6 at precision 4 rounds to 10000, so its exponent
  // 4 is no longer below the precision and the result is "1E4".
  if (exponent >= -5 && exponent < precision) return sign + FixedText(digits, exponent);
  return sign + ScientificText(digits, exponent);
}

std::string FloatToStr(long double value) { return FloatToStrGeneral(value, kPrecision); }

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits) {
  if (format != ffFixed) throw Exception("FloatToStrF: only the fixed format is available");
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Rounding to significant digits first hides binary noise. The double nearest 1.005 lies just
  // below it, but 15 digits restore "1005", so two decimals give "1.01" and not "1.00".
  precision = precision < 1 ? 1 : precision > kPrecision ? kPrecision : precision;
  digits = digits < 0 ? 0 : digits > 18 ? 18 : digits;
  std::string mantissa = "0";
  int exponent = 0;
  if (value != 0) DecimalDigits(std::fabs(value), precision, mantissa, exponent);
  if (exponent >= precision) return FloatToStrGeneral(value, precision);
  // Decimal digits of the value from 10^(whole - 1) down to 10^-digits.
  const int whole = std::max(exponent + 1, 1);
  std::string all(size_t(whole + digits), '0');
  for (size_t i = 0; i < mantissa.size(); ++i) {
    // Column 0 of all stands for 10^(whole - 1) and mantissa[i] for 10^(exponent - i), so the
    // difference is the digit's column. For 0.05, whole is 1 and exponent -2, which puts the 5 in
    // column 2.
    const int at = whole - 1 - (exponent - int(i));
    if (at >= 0 && at < int(all.size())) {
      all[size_t(at)] = mantissa[i];
    } else if (at == int(all.size()) && mantissa[i] >= '5') {  // round half away from zero
      size_t k = all.size();
      while (k > 0 && all[k - 1] == '9') all[--k] = '0';
      if (k == 0)
        all.insert(all.begin(), '1');
      else
        ++all[k - 1];
    }
  }
  const size_t intDigits = all.size() - size_t(digits);
  std::string text = all.substr(0, intDigits);
  if (digits > 0) text += "." + all.substr(intDigits);
  // Keeps a negative value that rounds away from printing a minus sign: -0.04 with one decimal
  // gives "0.0".
  const bool zero = all.find_first_not_of('0') == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + text;
}

bool TryStrToFloat(const std::string& text, long double& value) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  std::string number = text.substr(first, last - first);
  // Refuses empty text, which makes number[0] below valid, and words such as "inf" and "nan",
  // which from_chars would accept.
  if (!IsNumberSyntax(number)) return false;
  if (number[0] == '+') number.erase(0, 1);  // from_chars takes no plus sign
  long double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed,
                                      std::chars_format::general);
  // An overflow shows up as an error code here; value is assigned only after this check.
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return false;
  value = parsed;
  return true;
}

long double StrToFloat(const std::string& text) {
  long double value = 0;
  if (!TryStrToFloat(text, value)) throw Exception("'" + text + "' is not a valid floating point value");
  return value;
}

long double StrToFloatDef(const std::string& text, long double defaultValue) {
  long double value = 0;
  return TryStrToFloat(text, value) ? value : defaultValue;
}
