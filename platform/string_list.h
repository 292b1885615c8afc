// An ordered list of strings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TStringList {
public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

  // Index operations raise EListError outside 0 .. Count - 1 (Insert also accepts Count).
  const std::string& Get(int32_t index) const;
  void Put(int32_t index, const std::string& text);
  const std::string& operator[](int32_t index) const { return Get(index); }

  int32_t Add(const std::string& text);
  void Insert(int32_t index, const std::string& text);
  void Delete(int32_t index);
  void Clear() { items_.clear(); }
  // First index holding exactly this text, -1 when none.
  int32_t IndexOf(const std::string& text) const;

  bool operator==(const TStringList& other) const = default;

  // Replaces the items with the lines of text, split at CR, LF or CRLF; a last line break ends
  // the last line.
  void SetText(const std::string& text);
  // The same from a file; raises EFOpenError when it cannot be read.
  void LoadFromFile(const std::string& fileName);

private:
  void CheckIndex(int32_t index, int32_t limit) const;
  std::vector<std::string> items_;
};
