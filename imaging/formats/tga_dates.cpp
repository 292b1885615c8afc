// Targa date stamps to and from TDateTime.
#include <cmath>
#include <cstdio>

#include "imaging/formats/tga_internal.h"
#include "imaging/params/io_dates.h"

namespace tga {

// value is written only on success, so a rejected date or time leaves it alone.
bool EncodeDateTime(int year, int month, int day, int hour, int minute, int second, TDateTime& value) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) return false;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  TDateTime date = 0;
  if (!KVTryStrToDate(text, date)) return false;
  // The time is a fraction of a day: 18:00:00 adds 64800 / 86400 = 0.75.
  value = date + (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

// An empty date text leaves all six fields at 0.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second) {
  year = month = day = hour = minute = second = 0;
  const std::string text = KVDateToStr(value);
  if (text.empty() || std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3) return;
  int64_t seconds = std::llround(std::fabs(value - std::trunc(value)) * 86400.0);
  // A time less than half a second before midnight rounds to 86400, which would give hour 24; it
  // becomes 23:59:59.
  if (seconds >= 86400) seconds = 86399;
  hour = int(seconds / 3600), minute = int(seconds / 60 % 60), second = int(seconds % 60);
}

}  // namespace tga
