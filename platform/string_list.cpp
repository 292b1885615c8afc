/*
 * Keeps the strings in one vector, in the order given. Get, Put, Insert and Delete pass a shared
 * bounds check that throws EListError before the vector is touched, and a file is read whole and
 * handed to the line splitter.
 */
#include "platform/string_list.h"

#include <fstream>
#include <iterator>

#include <algorithm>

#include "platform/exceptions.h"

// The limit is inclusive: Count() - 1 for an existing item, Count() for an insert position. In an
// empty list the first is -1, so any index fails.
void TStringList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index > limit) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int32_t index) const {
  CheckIndex(index, Count() - 1);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int32_t index, const std::string& text) {
  CheckIndex(index, Count() - 1);
  items_[static_cast<size_t>(index)] = text;
}

int32_t TStringList::Add(const std::string& text) {
  items_.push_back(text);
  return Count() - 1;
}

void TStringList::Insert(int32_t index, const std::string& text) {
  CheckIndex(index, Count());
  items_.insert(items_.begin() + index, text);
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index, Count() - 1);
  items_.erase(items_.begin() + index);
}

int32_t TStringList::IndexOf(const std::string& text) const {
  auto it = std::find(items_.begin(), items_.end(), text);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

void TStringList::SetText(const std::string& text) {
  items_.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      items_.push_back(text.substr(start));
      break;
    }
    items_.push_back(text.substr(start, end - start));
    // Steps over the break, two characters for CRLF: in "a\r\nb" end is 1 and start becomes 3. Two
    // LFs in a row leave an empty item between them.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

void TStringList::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\"");
  SetText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
