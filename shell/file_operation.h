// The file operation component: copies, moves, renames or deletes the files named in its source
// list through the file operation engine, reporting errors through LastError and OnError.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/set.h"
#include "platform/string_list.h"
#include "shell/file_operation_engine.h"
#include "shell/st_component.h"

class TComponent;

enum TStFileOp : uint8_t { fopCopy, fopDelete, fopMove, fopRename };
enum TStFileOpOptions : uint8_t {
  foAllowUndo, foFilesOnly, foNoConfirmation, foNoConfirmMkDir, foNoErrorUI, foRenameCollision, foSilent,
  foSimpleProgress,
};
using TStFileOpOptionsSet = TSet<TStFileOpOptions>;

class TStCustomFileOperation : public TCbShellComponent {
public:
  explicit TStCustomFileOperation(TComponent* owner = nullptr);

  // True when LastError ends as 0.
  bool Execute();
  // Zero-separated names of the list's lines (empty lines left out), one more zero at the end;
  // with ConfirmFiles, true only when every name passes CheckFile.
  bool BuildFileList(std::string& buffer, const TStringList& list);
  // An existing item (a dangling link included), or a name with "*" or "?".
  bool CheckFile(const std::string& name) const;

  const std::string& GetDestination() const { return destination_; }
  // Trailing "/" are removed; "/" itself stays.
  void SetDestination(const std::string& value);
  TStringList& GetSourceFiles() { return sourceFiles_; }
  void SetSourceFiles(const TStringList& value) { sourceFiles_ = value; }
  TStFileOpOptionsSet GetOptions() const { return options_; }
  void SetOptions(TStFileOpOptionsSet value) { options_ = value; }
  // The shell flags of the options.
  uint32_t ShellFlags() const;

  bool OperationsAborted = false;
  bool ConfirmFiles = true;
  TStFileOp Operation = fopCopy;
  std::string SimpleText;
  bool MultiDestination = false;
  // Lines of the form name=target give a file its own target. Callers whose lines are always
  // plain names turn this off, so that a name holding "=" is never split.
  bool UseMappings = true;

private:
  QWidget* OwnerWindow() const;
  // A line with "=" that names no existing item.
  bool IsMappingLine(const std::string& line) const;

  TComponent* ownerComponent_;
  std::string destination_;
  TStFileOpOptionsSet options_{foAllowUndo, foFilesOnly, foRenameCollision};
  TStringList sourceFiles_;
};

class TStFileOperation : public TStCustomFileOperation {
public:
  using TStCustomFileOperation::TStCustomFileOperation;
};
