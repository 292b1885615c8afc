// TIniFile: a settings file of "[Section]" headers and "key=value" lines. Sections and keys are
// found without regard to case, the first occurrence wins and values are trimmed. Every write
// saves the whole file at once, keeping its other lines and their order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"

class EIniFileException : public Exception {
public:
  using Exception::Exception;
};

class TIniFile {
public:
  // Reads the file when it exists; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // A value that is no integer reads as def.
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
  // Read as an integer: non-zero is true.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;

  // Each raises EIniFileException "Unable to write to <file>" when the file cannot be written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  // Written as "1" or "0".
  void WriteBool(const std::string& section, const std::string& ident, bool value);

private:
  // Index of the section's header line, or -1.
  int32_t FindSection(const std::string& section) const;
  // Index of the key's line inside the section starting at header, or -1.
  int32_t FindKey(int32_t header, const std::string& ident) const;
  // One past the section's last non-blank line.
  int32_t SectionEnd(int32_t header) const;
  void Save() const;

  std::string fileName_;
  std::vector<std::string> lines_;
};

// Parses a whole decimal integer (optional sign) or "$"/"0x" hexadecimal; false when it is none.
bool TryStrToInt(const std::string& text, int32_t& value);
