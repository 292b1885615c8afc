/*
 * Converts between Windows-1252 bytes and UTF-8, with Unicode code points as the middle step.
 * Towards UTF-8, a byte is looked up and the code point encoded; the way back decodes one code
 * point at a time and searches the same table in reverse. Bad input is replaced in the output, not
 * reported, while IsUtf8PastAscii uses the same decoder and does reject it.
 */
#include "platform/codepage_1252.h"

#include <cstdint>

namespace {

// Code points of bytes 0x80 .. 0x9F; 0 where the code page assigns nothing.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    // Three bytes are enough here: the largest code point passed in is 0xFFFD. For example, 0x20AC
    // becomes E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

char ByteOf(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return char(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == cp) return char(0x80 + i);
  return '?';
}

// The code point at text[i], advancing i; UINT32_MAX for a malformed sequence (one byte used).
uint32_t NextCodePoint(const std::string& text, size_t& i) {
  const uint8_t lead = uint8_t(text[i++]);
  if (lead < 0x80) return lead;
  // Leads 0x80 to 0xC1 give -1: they are continuation bytes or could only start an overlong form.
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (lead >= 0xF5 || extra < 0 || i + size_t(extra) > text.size()) return UINT32_MAX;
  uint32_t cp = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    const uint8_t c = uint8_t(text[i + size_t(k)]);
    if ((c & 0xC0) != 0x80) return UINT32_MAX;
    cp = (cp << 6) | (c & 0x3F);
  }
  const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return UINT32_MAX;
  i += size_t(extra);
  return cp;
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const uint8_t b = uint8_t(ch);
    const uint32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    AppendUtf8(out, cp == 0 && b != 0 ? 0xFFFD : cp);
  }
  return out;
}

std::string Utf8ToCp1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = NextCodePoint(text, i);
    out += cp == UINT32_MAX ? '?' : ByteOf(cp);
  }
  return out;
}

bool IsUtf8PastAscii(const std::string& text) {
  bool past = false;
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = NextCodePoint(text, i);
    if (cp == UINT32_MAX) return false;
    past |= cp >= 0x80;
  }
  return past;
}
