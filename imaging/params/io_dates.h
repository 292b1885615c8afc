// Dates as TDateTime and their ISO text "YYYY-MM-DD".
#pragma once
#include <string>

#include "imaging/params/io_param_types.h"

// Today in local time at 00:00.
TDateTime KVDateToday();
// The date part as "YYYY-MM-DD"; empty for a value outside the years 1 to 9999.
std::string KVDateToStr(TDateTime date);
// Reads "Y-M-D" (year 1 to 9999, a valid month and day); false, leaving date alone, otherwise.
bool KVTryStrToDate(const std::string& text, TDateTime& date);
