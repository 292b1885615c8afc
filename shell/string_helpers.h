// String routines of the shell library.
#pragma once
#include <cstdint>
#include <string>

// s preceded by as many c as make it n long (n above 255 counts as 255); s when long enough.
std::string LeftPadChS(const std::string& s, char c, int n);
std::string LeftPadS(const std::string& s, int n);
bool CharExistsS(const std::string& s, char c);
// True and the 1-based position of the first c; false and 0 when absent.
bool StrChPosS(const std::string& s, char c, int& pos);

std::string Long2StrL(int64_t n);
// s without leading and trailing characters whose code is 32 or less.
std::string TrimL(const std::string& s);
// s with "\" appended when it is a drive ("C:") or longer than two characters without one.
std::string AddBackSlashL(const std::string& s);
// The decimal digits of |n| with c between groups of three, "-" in front when negative.
std::string CommaizeChL(int64_t n, char c);
std::string CommaizeL(int64_t n);
// A size in whole kilobytes with group commas and "KB"; a size below 1 KB but above 0 is 1KB.
std::string KilobyteText(int64_t size);
// A local date (and time unless it is midnight exactly) in the system locale's short forms.
std::string ShortDateTimeText(int year, int month, int day, int hour, int minute, int second);
