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
