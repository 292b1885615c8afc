/*
 * Compares and upper-cases text in two ways: byte by byte with an ASCII fold, or through QString
 * and a collator. In the second way the collator decides first, and a plain comparison settles the
 * texts it ranks as equal.
 */
#include "platform/ansi_strings.h"

#include <algorithm>

#include <QCollator>
#include <QString>

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

int32_t Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// One collator per thread: a collator is not safe to share.
QCollator& Collator(Qt::CaseSensitivity cs) {
  thread_local QCollator sensitive = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseSensitive);
    return c;
  }();
  thread_local QCollator insensitive = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return cs == Qt::CaseSensitive ? sensitive : insensitive;
}

}  // namespace

int32_t CompareText(const std::string& s1, const std::string& s2) {
  const size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast makes bytes above 127 sort after ASCII even where char is signed.
    const int a = uint8_t(AsciiUpper(s1[i]));
    const int b = uint8_t(AsciiUpper(s2[i]));
    if (a != b) return a - b;
  }
  // A text that is a prefix of the other sorts first: "AB" against "abcd" gives 2 - 4 = -2.
  return int32_t(s1.size()) - int32_t(s2.size());
}

std::string UpperCase(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

int32_t AnsiCompareStr(const std::string& s1, const std::string& s2) {
  if (s1 == s2) return 0;
  const QString a = QString::fromStdString(s1);
  const QString b = QString::fromStdString(s2);
  const int order = Collator(Qt::CaseSensitive).compare(a, b);
  if (order != 0) return Sign(order);
  // Reached when the collator ranks two different strings as equal; byte order keeps the result
  // from being 0.
  return s1 < s2 ? -1 : 1;
}

int32_t AnsiCompareText(const std::string& s1, const std::string& s2) {
  const QString a = QString::fromStdString(s1).toCaseFolded();
  const QString b = QString::fromStdString(s2).toCaseFolded();
  if (a == b) return 0;
  const int order = Collator(Qt::CaseInsensitive).compare(a, b);
  if (order != 0) return Sign(order);
  return a < b ? -1 : 1;
}

std::string AnsiUpperCase(const std::string& s) {
  return QString::fromStdString(s).toCaseFolded().toUpper().toStdString();
}
