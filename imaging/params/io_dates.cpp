/*
 * Converts between day numbers, calendar dates and ISO text. Both directions go through days since
 * 1970-01-01 and shift by kUnixEpoch to reach TDateTime. The two civil-date helpers are inverses
 * of each other and check no range, so the text functions check it themselves.
 */
#include "imaging/params/io_dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
// Days between 1970-01-01 and 1899-12-30.
constexpr int64_t kUnixEpoch = 25569;
// TDateTime of 0001-01-01 and of 9999-12-31.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from 1 March, so a leap day comes last and needs no special case. For
  // 2000-03-01 era is 5 and the other parts are 0, giving 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 0 gives doe 135080, yoe 369, doy 306 and
  // mp 10, which is 1970-01-01.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysInMonth(int64_t y, int64_t m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads 1 to maxDigits decimal digits at text[pos].
bool ReadNumber(const std::string& text, size_t& pos, size_t maxDigits, int64_t& value) {
  value = 0;
  size_t digits = 0;
  // Digits beyond maxDigits stay unread, so the caller's test for '-' or the end of the text
  // refuses a longer number.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (text[pos++] - '0');
    ++digits;
  }
  return digits > 0;
}
}  // namespace

TDateTime KVDateToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<TDateTime>(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + kUnixEpoch);
}

std::string KVDateToStr(TDateTime date) {
  // The fraction is the time of day on either side of day 0, so the day is the whole part.
  const double day = std::trunc(date);
  // Written so that NaN fails too, and placed before the cast, which is undefined for values
  // int64_t cannot hold.
  if (!(day >= kFirstDay && day <= kLastDay)) return std::string();
  int64_t y, m, d;
  CivilFromDays(static_cast<int64_t>(day) - kUnixEpoch, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(y), int(m), int(d));
  return text;
}

bool KVTryStrToDate(const std::string& text, TDateTime& date) {
  size_t pos = 0;
  int64_t y, m, d;
  if (!ReadNumber(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-') return false;
  if (!ReadNumber(text, pos, 2, m) || pos >= text.size() || text[pos++] != '-') return false;
  if (!ReadNumber(text, pos, 2, d) || pos != text.size()) return false;
  // The month is checked before DaysInMonth uses it as an array index.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  date = static_cast<TDateTime>(DaysFromCivil(y, m, d) + kUnixEpoch);
  return true;
}
