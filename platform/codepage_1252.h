// Windows-1252 text, the single-byte character set of stored ANSI strings, to and from UTF-8.
#pragma once
#include <string>

// Each byte one character; the five bytes that 1252 leaves unassigned become U+FFFD.
std::string Cp1252ToUtf8(const std::string& bytes);
// Each character one byte; a character 1252 cannot hold, or a malformed UTF-8 sequence, is "?".
std::string Utf8ToCp1252(const std::string& text);
// True for well-formed UTF-8 holding at least one character past ASCII.
bool IsUtf8PastAscii(const std::string& text);
