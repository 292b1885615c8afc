// The window's replaceable texts: one table of key -> current text, filled from language files.
#pragma once
#include <map>
#include <string>
#include <vector>

// The 112 keys of a language file, in the order they are read.
const std::vector<std::string>& LanguageKeys();

// The language file of a name, in the "language" folder beside the executable.
std::string LanguageFilePath(const std::string& exeFolder, const std::string& name);

class TLanguageTexts {
public:
  // Starts from the built-in texts of every key.
  TLanguageTexts();
  // The current text of a key; "" for an unknown key.
  const std::string& Get(const std::string& key) const;
  // Reads every key from section "Interface", the current text as default; a missing file,
  // section or key changes nothing.
  void ReadFile(const std::string& fileName);

private:
  std::map<std::string, std::string> texts_;
};
