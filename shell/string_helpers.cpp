/*
 * Small text routines that pad, search, trim and format, each working on its arguments alone and
 * returning a new string or a result. The number formats build on each other: KilobyteText goes
 * through CommaizeL to CommaizeChL.
 */
#include "shell/string_helpers.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>

std::string LeftPadChS(const std::string& s, char c, int n) {
  size_t width = size_t(std::clamp(n, 0, 255));
  if (s.size() >= width) return s;
  return std::string(width - s.size(), c) + s;
}

std::string LeftPadS(const std::string& s, int n) { return LeftPadChS(s, ' ', n); }

bool CharExistsS(const std::string& s, char c) { return s.find(c) != std::string::npos; }

bool StrChPosS(const std::string& s, char c, int& pos) {
  size_t at = s.find(c);
  // The position is 1-based so that 0 can mean absent: '.' in "a.b" gives 2.
  pos = at == std::string::npos ? 0 : int(at) + 1;
  return pos != 0;
}

std::string Long2StrL(int64_t n) { return std::to_string(n); }

std::string TrimL(const std::string& s) {
  // The cast keeps bytes above 127, such as those of UTF-8 text, from comparing as negative and
  // being trimmed as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t first = 0, last = s.size();
  while (first < last && blank(s[first])) ++first;
  while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

std::string AddBackSlashL(const std::string& s) {
  bool drive = s.size() == 2 && s[1] == ':';
  // Other strings of up to two characters stay as they are, and "C:\" already ends in a backslash.
  bool needs = s.size() > 2 && s.back() != '\\';
  return drive || needs ? s + "\\" : s;
}

std::string CommaizeChL(int64_t n, char c) {
  // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, which has no
  // positive int64_t.
  uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever a multiple of three digits remains: 1234567 gets one with 6 and
    // with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += c;
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string CommaizeL(int64_t n) { return CommaizeChL(n, ','); }

std::string KilobyteText(int64_t size) {
  // The division drops the remainder, so 2047 bytes show as 1KB.
  int64_t kilobytes = size / 1024;
  if (size != 0 && kilobytes == 0) kilobytes = 1;
  return CommaizeL(kilobytes) + "KB";
}

std::string ShortDateTimeText(int year, int month, int day, int hour, int minute, int second) {
  const QLocale locale = QLocale::system();
  std::string text = locale.toString(QDate(year, month, day), QLocale::ShortFormat).toStdString();
  if (hour != 0 || minute != 0 || second != 0)
    text += " " + locale.toString(QTime(hour, minute, second), QLocale::ShortFormat).toStdString();
  return text;
}
