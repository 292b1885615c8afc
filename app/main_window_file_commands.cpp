// The Edit menu's file commands on the selected thumbnails' files: copy to, move to, delete and
// rename through the file operation component, with the grid brought in line afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/main_window.h"
#include "app/same_file.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/input_query.h"
#include "platform/message_box.h"
#include "shell/file_operation.h"
#include "shell/namespace_paths.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "a//b/./c" and "a/b/c" name one file.
std::string NormalPath(const std::string& path) {
  return path.empty() ? path : std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

void TForm1::ConnectFileCommands() {
  // The operation's errors are shown as the message loop shows them, without unwinding through Qt.
  auto connectRow = [this](const char* name, void (TForm1::*handler)()) {
    ConnectCommand(name, [this, handler] { RunShowingExceptions([this, handler] { return (this->*handler)(), true; }); });
  };
  connectRow("MRename", &TForm1::MRenameClick);
  connectRow("MCopyTo", &TForm1::MCopyToClick);
  connectRow("MMoveTo", &TForm1::MMoveToClick);
  connectRow("MDelete", &TForm1::MDeleteClick);
  connectRow("PMRename", &TForm1::MRenameClick);
  connectRow("PMDelete", &TForm1::MDeleteClick);
  connectRow("tbDelete", &TForm1::MDeleteClick);
}

void TForm1::MCopyToClick() { TransferSelected(false, StringCopyFiles); }

void TForm1::MMoveToClick() { TransferSelected(true, StringMoveFiles); }

void TForm1::TransferSelected(bool move, const std::string& caption) {
  StFileOperation1->Operation = move ? fopMove : fopCopy;
  StFileOperation1->GetSourceFiles().Clear();
  StFileOperation1->UseMappings = false;  // the grid's names are plain names
  // The files selected when the command began, whatever changes while the box is open.
  std::vector<int32_t> sources = AddSelectedSources();
  InputText = CurrentFolder;
  if (!InputQuery(caption, StringDestFolder, InputText)) return;
  // The process's current folder means nothing to the user: a relative answer is in the shown one.
  const bool relative = !InputText.empty() && InputText.front() != '/' && !CurrentFolder.empty();
  StFileOperation1->SetDestination(relative ? PathJoin(CurrentFolder, InputText) : InputText);
  const std::optional<TFileStamp> shown = FileStampOf(ShownFile);
  const bool succeeded = ExecuteFileOperation();
  if (!move) return;
  KeepEditOfMovedFile(shown, StFileOperation1->GetDestination());
  RemoveMovedItems(std::move(sources), succeeded);
}

void TForm1::MDeleteClick() {
  StFileOperation1->Operation = fopDelete;
  StFileOperation1->GetSourceFiles().Clear();
  StFileOperation1->UseMappings = false;  // the grid's names are plain names
  std::vector<int32_t> sources = AddSelectedSources();
  const std::optional<TFileStamp> shown = FileStampOf(ShownFile);
  const bool succeeded = ExecuteFileOperation();
  KeepEditOfMovedFile(shown, std::string());
  RemoveMovedItems(std::move(sources), succeeded);
}

// The moved file is found in the folder by its identity: the shell may have given it another
// name there. A move across file systems makes a new file: it is taken for the moved one only
// under the file's name or a collision name of it, with the file's size and time.
void TForm1::KeepEditOfMovedFile(const std::optional<TFileStamp>& before, const std::string& folder) {
  if (!before || ShownFile.empty() || !EditPending()) return;
  const std::optional<TFileStamp> now = FileStampOf(ShownFile);
  if (now && now->Id == before->Id) return;  // still there
  std::string found;
  if (!folder.empty()) {
    const std::string named = PathJoin(folder, PathBaseName(ShownFile));
    if (const std::optional<TFileId> id = FileIdOf(named); id && *id == before->Id) found = named;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; found.empty() && !error && it != end;
         it.increment(error))
      if (const std::optional<TFileId> id = FileIdOf(it->path().string()); id && *id == before->Id)
        found = it->path().string();
    if (found.empty()) {
      found = CopyOfMovedFile(*before, folder, PathBaseName(ShownFile));
      // a copy of the file as loaded is written over unasked; one changed before the move is asked about
      if (!found.empty() && before == shownStamp_) shownStamp_ = FileStampOf(found);
    }
  }
  if (!found.empty()) {
    if (SameFile(ShownFile, loadedIcon_)) loadedIcon_ = NormalPath(std::filesystem::absolute(found).string());
    ShownFile = NormalPath(std::filesystem::absolute(found).string());  // its stamp goes with it
    StatusFileName = PathBaseName(ShownFile);
    return;
  }
  lostFile_ = ShownFile;
  ShownFile.clear();
  editKeptWithoutFile_ = true;
}

// A copy keeps the size and the time, within the 2 s a FAT volume keeps; where more than one
// file under the names the shell gives matches, none is taken.
std::string TForm1::CopyOfMovedFile(const TFileStamp& before, const std::string& folder, const std::string& name) {
  constexpr int64_t kCoarsestTimeNs = 2000000000;
  std::string found;
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = PathJoin(folder, attempt == 0 ? name : CollisionName(name, attempt));
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) break;
    const std::optional<TFileStamp> stamp = FileStampOf(candidate);
    if (!S_ISREG(st.st_mode) || !stamp || stamp->Size != before.Size ||
        std::abs(stamp->Modified - before.Modified) > kCoarsestTimeNs)
      continue;
    if (!found.empty()) return std::string();
    found = candidate;
  }
  return found;
}

bool TForm1::ExecuteFileOperation() {
  fileOperationRunning_ = true;
  try {
    const bool succeeded = StFileOperation1->Execute();
    fileOperationRunning_ = false;
    return succeeded;
  } catch (...) {
    fileOperationRunning_ = false;
    throw;
  }
}

std::vector<int32_t> TForm1::AddSelectedSources() {
  std::vector<int32_t> indices(KelvoraMView1->GetMultiSelection());
  for (int32_t index : indices) {
    CurrentIndex = index;
    StFileOperation1->GetSourceFiles().Add(KelvoraMView1->GetImageFileName(index));
  }
  return indices;
}

void TForm1::RemoveMovedItems(std::vector<int32_t> indices, bool succeeded) {
  std::sort(indices.begin(), indices.end(), std::greater<>());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  int32_t first = -1;  // the lowest index that went
  for (int32_t index : indices) {
    const std::string fileName = KelvoraMView1->GetImageFileName(index);
    if (!succeeded && FileExists(fileName)) continue;
    if (!KelvoraMView1->DeleteImageNU(index)) continue;
    first = index;
    const size_t at = static_cast<size_t>(index);
    if (at < fileSizes_.size()) {
      folderSize_ -= fileSizes_[at];
      fileSizes_.erase(fileSizes_.begin() + static_cast<ptrdiff_t>(at));
    }
  }
  KelvoraMView1->UpdateEx(false);
  // An edit stays on show, its file's item selected while the grid holds it.
  if (EditPending()) {
    KelvoraMView1->DeselectNU();
    CurrentIndex = ShownFile.empty() ? -1 : ItemOfFile(ShownFile);
    if (CurrentIndex >= 0)
      KelvoraMView1->SetSelectedItem(CurrentIndex);
    else
      CurrentImageInfo.clear();
  } else if (first >= 0) {
    ShowItemInPlaceOf(first);
  }
  // Both size panels: an emptied grid paints no cell that would redo the selection's.
  ShowSelectionInfo();
}

// The item that took the place of a removed one is selected and shown; Next goes on from it.
void TForm1::ShowItemInPlaceOf(int32_t index) {
  const int32_t count = KelvoraMView1->GetImageCount();
  KelvoraMView1->DeselectNU();
  if (count == 0) {
    CurrentIndex = -1;
    ClearPreview();
    StatusFileName.clear();
    CurrentImageInfo.clear();
    return;
  }
  CurrentIndex = std::min(index, count - 1);
  KelvoraMView1->SetSelectedItem(CurrentIndex);
  KelvoraMView1ImageSelect(KelvoraMView1, CurrentIndex);
  if (FullView && Checked("MZoomFullSize")) MZoomFullSizeClick();
  if (FullView && Checked("MZoomFitImage")) MZoomFitImageClick();
}

void TForm1::MRenameClick() {
  StFileOperation1->Operation = fopRename;
  StFileOperation1->GetSourceFiles().Clear();
  StFileOperation1->UseMappings = false;  // the grid's names are plain names
  const int32_t index = CurrentIndex;  // the item of the command, whatever moves while the box is open
  const std::string source = KelvoraMView1->GetImageFileName(index);
  CurrentFileName = PathBaseName(source);
  InputText = CurrentFileName;
  const bool selected = KelvoraMView1->GetMultiSelectedImagesCount() > 0;
  if (!InputQuery(StringRenameFile, StringEnterFileName, InputText)) return;
  StFileOperation1->SetDestination(CurrentFolder + "/" + InputText);
  if (selected) StFileOperation1->GetSourceFiles().Add(source);
  if (!ExecuteFileOperation()) return;
  // The item keeps its place and thumbnail; its cell and the panels show the new name now.
  const std::string target = NormalPath(StFileOperation1->GetDestination());
  KelvoraMView1->SetImageFileName(index, target);
  if (SameFile(source, ShownFile)) ShownFile = target;
  if (SameFile(source, loadedIcon_)) loadedIcon_ = target;
  if (StatusFileName == PathBaseName(source)) StatusFileName = PathBaseName(target);
  KelvoraMView1->UpdateEx(false);
  ShowSelectionInfo();
}
