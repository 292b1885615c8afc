/*
 * Turns the source list, destination and options into one request for SHFileOperationA and its
 * result into LastError. Execute first looks for lines of the form name=target; one such line
 * switches the whole list to a target per name, otherwise all names share the one destination. Bad
 * input raises ECbFileOpError before the engine is called, while the engine's own errors go
 * through CheckSystemError and DoError.
 */
#include "shell/file_operation.h"

#include <sys/stat.h>

#include <QApplication>
#include <QWidget>

#include "platform/component.h"
#include "shell/st_errors.h"
#include "shell/system_errors.h"

namespace {

// Indexed by the value of TStFileOpOptions, so both must keep one order: foRenameCollision is 5
// and picks FOF_RENAMEONCOLLISION. kFunctions follows TStFileOp in the same way.
constexpr uint32_t kOptionFlags[] = {FOF_ALLOWUNDO,      FOF_FILESONLY, FOF_NOCONFIRMATION, FOF_NOCONFIRMMKDIR,
                                     FOF_NOERRORUI,      FOF_RENAMEONCOLLISION, FOF_SILENT,  FOF_SIMPLEPROGRESS};
constexpr uint32_t kFunctions[] = {FO_COPY, FO_DELETE, FO_MOVE, FO_RENAME};

std::string NamePart(const std::string& line) {
  size_t slash = line.find_last_of('/');
  return slash == std::string::npos ? line : line.substr(slash + 1);
}

bool ItemExists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// The "=" that ends a mapping line's name: the last one whose name part exists, else the first.
size_t MappingSplit(const std::string& line) {
  // For "a=b=c" the name "a=b" is tried first, then "a"; when neither exists the split falls after
  // "a", leaving "b=c" as the target. An "=" at 0 ends the loop, as no name precedes it and at - 1
  // would wrap.
  for (size_t at = line.rfind('='); at != std::string::npos && at > 0; at = line.rfind('=', at - 1))
    if (ItemExists(line.substr(0, at))) return at;
  return line.find('=');
}

}  // namespace

TStCustomFileOperation::TStCustomFileOperation(TComponent* owner)
    : TCbShellComponent(owner), ownerComponent_(owner) {}

void TStCustomFileOperation::SetDestination(const std::string& value) {
  destination_ = value;
  while (destination_.size() > 1 && destination_.back() == '/') destination_.pop_back();
}

uint32_t TStCustomFileOperation::ShellFlags() const {
  uint32_t flags = 0;
  for (uint8_t bit = 0; bit < 8; ++bit)
    if (options_.Contains(TStFileOpOptions(bit))) flags |= kOptionFlags[bit];
  return flags;
}

QWidget* TStCustomFileOperation::OwnerWindow() const {
  if (ownerComponent_ && ownerComponent_->IsWindowedControl()) return ownerComponent_->AllocatedHandle();
  return qApp ? QApplication::activeWindow() : nullptr;
}

bool TStCustomFileOperation::CheckFile(const std::string& name) const {
  if (ItemExists(name)) return true;  // a folder, a file or a link
  return name.find_first_of("*?") != std::string::npos;
}

bool TStCustomFileOperation::IsMappingLine(const std::string& line) const {
  return UseMappings && line.find('=') != std::string::npos && !ItemExists(line);
}

bool TStCustomFileOperation::BuildFileList(std::string& buffer, const TStringList& list) {
  buffer.clear();
  bool all = true;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const std::string& name = list[i];
    if (name.empty()) continue;  // an empty name would end the list early
    buffer += name;
    buffer += '\0';
    // One bad name does not stop the loop, so the buffer is complete even when the result is
    // false.
    if (ConfirmFiles && !CheckFile(name)) all = false;
  }
  buffer += '\0';
  return all;
}

bool TStCustomFileOperation::Execute() {
  TFileOpRequest request;
  request.Owner = OwnerWindow();
  request.Flags = ShellFlags();
  request.Function = kFunctions[Operation];
  if (sourceFiles_.Count() == 0) RaiseStError<ECbFileOpError>(cbscShellFileOpSrcError);

  size_t textLength = 0;
  bool mapping = false;
  for (int32_t i = 0; i < sourceFiles_.Count(); ++i) {
    // The 2 added per line makes a single empty line total 2, which the test below skips, leaving
    // From and To unset.
    textLength += sourceFiles_[i].size() + 2;
    if (IsMappingLine(sourceFiles_[i])) mapping = true;
  }
  int32_t lineCount = 0;
  if (textLength > 2) {
    if (mapping) {
      if (Operation == fopDelete) RaiseStError<ECbFileOpError>(cbscShellFileOpDelete);
      MultiDestination = true;
      TStringList sources, targets;
      for (int32_t i = 0; i < sourceFiles_.Count(); ++i) {
        // A copy, because Put below may rewrite the list's entry as name=target while sources
        // still needs the bare name.
        std::string line = sourceFiles_[i];
        if (line.empty()) continue;
        ++lineCount;
        // With destination "/dst", "/src/a.txt" goes to "/dst/a.txt"; for "/" no second slash is
        // added.
        const std::string plainTarget = destination_ + (destination_ == "/" ? "" : "/") + NamePart(line);
        // Each line keeps its own target, also when two lines name one source.
        if (IsMappingLine(line)) {
          const size_t equals = MappingSplit(line);
          sources.Add(line.substr(0, equals));
          targets.Add(line.substr(equals + 1));
        } else {
          // A name holding "=" stays as it is: written with its target, it would read as another mapping.
          if (line.find('=') == std::string::npos) sourceFiles_.Put(i, line + "=" + plainTarget);
          sources.Add(line);
          targets.Add(plainTarget);
        }
      }
      BuildFileList(request.From, sources);
      BuildFileList(request.To, targets);
      request.TargetsAreNames = true;
    } else {
      if (!BuildFileList(request.From, sourceFiles_)) RaiseStError<ECbFileOpError>(cbscShellFileNotFound);
      MultiDestination = false;
    }
    if (destination_.empty() && Operation != fopDelete && !MultiDestination)
      RaiseStError<ECbFileOpError>(cbscShellFileOpDstError);
    // The zeros are appended as characters, since a "\0" literal would add nothing; they end the
    // name and the list.
    if (!MultiDestination) request.To = destination_.empty() ? std::string() : destination_ + '\0' + '\0';
  }
  // lineCount grows only in the mapping branch, so a list with one filled line goes without the
  // flag.
  if (MultiDestination && Operation != fopDelete && lineCount > 1) request.Flags |= FOF_MULTIDESTFILES;
  request.ProgressTitle = SimpleText;

  SetLastError(0);
  TFileOpResult result = SHFileOperationA(request);
  OperationsAborted = result.AnyOperationsAborted;
  CheckSystemError(int32_t(result.Code));
  if (LastError == int32_t(DE_OPCANCELLED)) CheckSystemError(int32_t(ERROR_CANCELLED));
  // Code 18 counts as success: it is cleared with its text, so DoError is not called and Execute
  // returns true.
  if (LastError == 18) {
    LastError = 0;
    LastErrorText.clear();
  }
  if (LastError != 0) DoError();
  return LastError == 0;
}
