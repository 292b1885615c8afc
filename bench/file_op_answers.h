// The answers of a user who confirms every file operation question and stops at the first error.
#pragma once
#include <string>
#include <vector>

#include "shell/file_operation_engine.h"

class TAnswerYes : public IFileOpUI {
public:
  TAnswer ConfirmOverwrite(const std::string&) override { return Yes; }
  bool ConfirmMakeDir(const std::string&) override { return true; }
  bool ConfirmDelete(const std::vector<std::string>&, bool) override { return true; }
  bool ConfirmPermanentDelete(const std::string&) override { return false; }
  bool SkipError(const std::string&, uint32_t) override { return false; }
};

// A silent request of function from one path to another (none when to is empty), both lists
// ended as the engine reads them.
inline TFileOpRequest SilentRequest(uint32_t function, const std::string& from, const std::string& to) {
  TFileOpRequest request;
  request.Function = function;
  request.From = from + std::string(2, '\0');
  if (!to.empty()) request.To = to + std::string(2, '\0');
  request.Flags = FOF_NOCONFIRMATION | FOF_SILENT;
  return request;
}
