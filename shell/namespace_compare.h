// Locale-independent natural order of names.
#pragma once
#include <string_view>

// Digit runs by value, the rest by Unicode case folding, ties by bytes; negative when a sorts
// first. Bytes that are not UTF-8 sort by their value after every character.
int NaturalCompare(std::string_view a, std::string_view b);
