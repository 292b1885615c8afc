// Integer text with a fallback.
#pragma once
#include <cstdint>
#include <string>

// Decimal, or hexadecimal after "$" or "0x", with an optional sign and surrounding blanks;
// anything else, or a value outside 32 bits, gives fallback.
int32_t StrToIntDef(const std::string& text, int32_t fallback);
