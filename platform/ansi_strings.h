// Text comparison and upper-casing: the plain routines work on ASCII letters only, the Ansi
// ones on UTF-8 text by the system locale.
#pragma once
#include <cstdint>
#include <string>

// Byte order after folding 'a'..'z' to upper case; negative, 0 or positive.
int32_t CompareText(const std::string& s1, const std::string& s2);
// 'a'..'z' to upper case; every other byte stays as it is.
std::string UpperCase(const std::string& s);

// Collation order of the system locale; 0 only for equal texts.
int32_t AnsiCompareStr(const std::string& s1, const std::string& s2);
// Collation order ignoring case; 0 exactly when the texts are equal after Unicode case folding.
int32_t AnsiCompareText(const std::string& s1, const std::string& s2);
// The case-folded text in upper case: texts that AnsiCompareText calls equal give one result.
std::string AnsiUpperCase(const std::string& s);
