// Locale-independent text forms of floating-point numbers; the decimal separator is always ".".
#pragma once
#include <cstdint>
#include <string>

// General format: the shortest form with at most 15 significant digits; fixed notation for
// 1e-5 <= |x| < 1e15 ("612", "0.25"), else scientific ("1.5E-7", "1E20").
std::string FloatToStr(long double value);
// The same with at most precision (1..15) significant digits; scientific from 10^precision:
// 4 digits give "0.3333", "6.452", "1.235E4".
std::string FloatToStrGeneral(long double value, int precision);

enum TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// Fixed format (the only one built): value rounded to precision (1..15) significant digits, then
// written with `digits` (0..18) decimals, half away from zero; a value with more than precision
// integer digits takes FloatToStr's scientific form. Other formats raise Exception.
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits);

// Parses the whole text (blanks allowed at either end): optional sign, digits with an optional
// ".", optional exponent. False, leaving value alone, for anything else or a value out of range.
bool TryStrToFloat(const std::string& text, long double& value);
// Raises Exception when the text is not a number.
long double StrToFloat(const std::string& text);
long double StrToFloatDef(const std::string& text, long double defaultValue);
