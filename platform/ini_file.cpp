/*
 * Keeps the whole settings file in memory as text lines and works on those lines directly. The
 * constructor fills lines_, a lookup goes from FindSection to FindKey, and the typed reads and
 * writes all pass through ReadString and WriteString. Lines that are neither header nor key are
 * carried along and written back. A write changes lines_ first and then calls Save; if that fails,
 * the old lines return.
 */
#include "platform/ini_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/safe_save.h"

namespace {

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The name of a "[name]" line; false for other lines.
bool SectionName(const std::string& line, std::string& name) {
  // The length test comes first because front() and back() need a non-empty string. "[ Main ]"
  // gives "Main" and "[]" gives an empty name.
  const std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  name = Trim(text.substr(1, text.size() - 2));
  return true;
}

// The key and value of a "key=value" line; false for other lines.
bool KeyValue(const std::string& line, std::string& key, std::string& value) {
  // The first "=" splits the line, so "path=a=b" gives the key "path" and the value "a=b".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
  std::string digits = Trim(text);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  // The sign is already gone here, so a prefix may follow it: "-$10" gives -16.
  int base = 10;
  if (!digits.empty() && digits[0] == '$') {
    base = 16;
    digits.erase(0, 1);
  } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  // A lone sign, "$" or "0x" has nothing left to parse.
  if (digits.empty()) return false;
  // strtoll would skip blanks, take a second sign and stop quietly at a bad character. Checking
  // each character first rejects "- 5", "--5" and "12a".
  for (char c : digits)
    if (base == 10 ? !std::isdigit(static_cast<unsigned char>(c)) : !std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  const long long parsed = std::strtoll(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return false;
  const long long signedValue = negative ? -parsed : parsed;
  // The range is tested in 64 bits after the sign is applied: "-2147483648" passes, "2147483648"
  // does not, and "$FFFFFFFF" is refused rather than read as -1.
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::ifstream in(fileName_, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    // Binary mode leaves the "\r" of a CRLF line end in place. It is dropped here, and Save ends
    // lines with "\n" alone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

int32_t TIniFile::FindSection(const std::string& section) const {
  std::string name;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (SectionName(lines_[i], name) && SameText(name, section)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TIniFile::FindKey(int32_t header, const std::string& ident) const {
  std::string name, key, value;
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i], name)) break;
    if (KeyValue(lines_[i], key, value) && SameText(key, ident)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TIniFile::SectionEnd(int32_t header) const {
  std::string name;
  size_t end = static_cast<size_t>(header) + 1;
  // With the header at 0, "a=1" at 1, a blank line at 2 and "[Next]" at 3 the result is 2, so a
  // new key goes above the blank line.
  for (size_t i = end; i < lines_.size() && !SectionName(lines_[i], name); ++i)
    if (!Trim(lines_[i]).empty()) end = i + 1;
  return static_cast<int32_t>(end);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  const int32_t header = FindSection(section);
  return header >= 0 && FindKey(header, ident) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
  const int32_t header = FindSection(section);
  const int32_t line = header >= 0 ? FindKey(header, ident) : -1;
  if (line < 0) return def;
  std::string key, value;
  KeyValue(lines_[static_cast<size_t>(line)], key, value);
  return value;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
  int32_t value = 0;
  return TryStrToInt(ReadString(section, ident, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  const std::string line = ident + "=" + value;
  // Kept so that a failed save can be undone in memory as well.
  std::vector<std::string> before = lines_;
  int32_t header = FindSection(section);
  if (header < 0) {
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.push_back("");
    lines_.push_back("[" + section + "]");
    lines_.push_back(line);
  } else if (const int32_t at = FindKey(header, ident); at >= 0) {
    // The whole line is replaced, so the key takes the caller's spelling and any blanks around "="
    // go.
    lines_[static_cast<size_t>(at)] = line;
  } else {
    lines_.insert(lines_.begin() + SectionEnd(header), line);
  }
  try {
    Save();
  } catch (const Exception&) {
    lines_ = std::move(before);
    throw EIniFileException("Unable to write to " + fileName_);
  }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::Save() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  TSafeSaveFile file(fileName_);
  file.Stream().WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // Reached only when WriteBuffer did not throw, so a partly written text is not committed.
  file.Commit();
}
