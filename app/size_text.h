// Texts of the status bar: file sizes as the user reads them.
#pragma once
#include <QLocale>
#include <cstdint>
#include <string>

// "n bytes" below 1 Kb, then Kb with no decimals, Mb and Gb with two, in the locale's number format.
std::string SizeToText(int64_t size, const QLocale& locale);

// The grid's column count for a width: (width - 30) div thumbWidth, truncating toward zero.
int32_t GridColumnsFor(int32_t gridWidth, int32_t thumbWidth);
