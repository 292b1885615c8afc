// Deleting: for good, or into the freedesktop Trash of the item's file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <ctime>

#include "shell/file_operation_engine.h"
#include "shell/file_operation_fs.h"
#include "shell/namespace_paths.h"
#include "shell/namespace_trash.h"
#include "shell/shell_clipboard.h"

using namespace fileop;

namespace {

// The date is local time without a zone, 19 characters for a four-digit year. The path is written
// as given, so the caller must have encoded it already.
std::string TrashInfoText(const std::string& pathValue) {
  char date[32] = "";
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + pathValue + "\nDeletionDate=" + date + "\n";
}

const std::string kInfoSuffix = ".trashinfo";

// "a.jpg", "a.2.jpg", "a.3.jpg", ..., the stem cut so that the info file's name fits too.
std::string TrashCandidateName(const std::string& name, int attempt) {
  // The suffix takes 10 bytes, so with a NAME_MAX of 255 the stored name is limited to 245.
  return NameWithMark(name, attempt == 1 ? "" : "." + std::to_string(attempt), NAME_MAX - kInfoSuffix.size());
}

// A private trash folder: made 0700 when missing; it must be a real directory of this user.
bool UsableTrashFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // mkdir also reports EEXIST for a link, a plain file or another user's folder; lstat sees the
  // entry itself, so these are turned down here.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  for (const char* sub : {"/files", "/info"}) {
    std::string path = folder + sub;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!IsDir(path)) return false;
  }
  return true;
}

}  // namespace

// Settles the single question for the whole batch first, then handles the sources one by one,
// checking for cancellation before each.
void TFileOperationEngine::RunDelete(const std::vector<std::string>& sources) {
  const bool undo = Has(FOF_ALLOWUNDO);
  // Entries of a trash go for good, and the question says so when all are.
  bool toTrash = false;
  const std::vector<std::string> bases = undo ? system_.TrashBases() : std::vector<std::string>();
  // One source outside the trash is enough to make the question speak of the Trash, even if the
  // others are already in it and will be removed for good.
  for (const std::string& source : sources) toTrash = toTrash || (undo && TrashEntryInTrash(source, bases).empty());
  RefuseProtected(sources);
  CheckCancel();
  if (!Has(FOF_NOCONFIRMATION) && !ui_.ConfirmDelete(sources, toTrash)) {
    ui_.RequestCancel();
    // A refusal has to end the run here: the loop below deletes without looking at the answer
    // again.
    CheckCancel();
  }
  for (const std::string& source : sources) {
    CheckCancel();
    ui_.Progress(source, done_, total_);
    if (!Exists(source)) {
      Fail(source, ENOENT);
      continue;
    }
    if (undo)
      TrashItem(source);
    else
      RemoveTree(source);
  }
}

// Tries three ways in order: an item already in a trash is deleted, any other is moved to the
// trash of its volume, and if that fails the user may agree to permanent deletion.
bool TFileOperationEngine::TrashItem(const std::string& path) {
  const std::string entry = TrashEntryInTrash(path, system_.TrashBases());
  if (!entry.empty()) return DeleteTrashEntry(path, entry);
  std::string topDir;
  const std::string trash = TrashFor(path, topDir);
  // Stays the reported error when no trash folder could be found or made.
  int error = ENOTSUP;
  if (!trash.empty()) {
    if (MoveToTrash(path, trash, topDir)) return true;
    // MoveToTrash leaves its reason in errno, so nothing may be called between its return and this
    // line.
    error = errno ? errno : ENOTSUP;
  }
  // With questions turned off nobody can agree to a permanent deletion, so the item is kept and
  // reported as failed.
  if (Has(FOF_NOCONFIRMATION)) {
    Fail(path, error);
    return false;
  }
  CheckCancel();
  if (!ui_.ConfirmPermanentDelete(path)) return false;
  return RemoveTree(path);
}

bool TFileOperationEngine::DeleteTrashEntry(const std::string& path, const std::string& entry) {
  // The info file goes last, so an entry that could not be removed keeps its record.
  if (!RemoveTree(path)) return false;
  // Something deeper inside a trashed folder has no info file of its own, and the folder's must
  // stay. For /T/files/a.jpg the record is /T/info/a.jpg.trashinfo.
  if (path == entry) {
    const std::string info = PathDirName(PathDirName(entry)) + "/info/" + PathBaseName(entry) + kInfoSuffix;
    unlink(info.c_str());
  }
  return true;
}

// The item's volume is its folder's: a link goes to the trash of the file system it lies on.
std::string TFileOperationEngine::TrashFor(const std::string& path, std::string& topDir) {
  const std::string folder = PathDirName(path);
  const uint64_t volume = system_.VolumeOf(folder);
  const std::string home = system_.HomeTrash();
  // An empty topDir tells MoveToTrash to record the absolute path, as the home trash needs.
  topDir.clear();
  if (!home.empty() && volume != 0 && system_.VolumeOf(home) == volume) {
    if (MakeFolders(home + "/files", 0700) && MakeFolders(home + "/info", 0700)) return home;
    // A home trash that cannot be made ends the search; the top folder's trash is not tried
    // instead.
    return "";
  }
  topDir = system_.TopDirOf(folder);
  const std::string uid = std::to_string(getuid());
  const std::string shared = PathJoin(topDir, ".Trash");
  struct stat st;
  // The shared folder counts only if it is a real directory with the sticky bit, which keeps users
  // from removing each other's entries. Otherwise the per-user folder beside it is used.
  if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string own = shared + "/" + uid;
    if (UsableTrashFolder(own)) return own;
  }
  const std::string own = PathJoin(topDir, ".Trash-" + uid);
  return UsableTrashFolder(own) ? own : "";
}

// Creates the info file first to claim the name, then renames the item into files/. Each failure
// after that removes the info file again, and false comes with the reason in errno.
bool TFileOperationEngine::MoveToTrash(const std::string& path, const std::string& trash, const std::string& topDir) {
  std::string pathValue = path;
  if (!topDir.empty()) {
    if (!PathIsBelow(path, topDir)) {
      errno = EXDEV;
      return false;
    }
    // With topDir /mnt/usb, 9 characters are cut, so /mnt/usb/pics/a.jpg is recorded as
    // pics/a.jpg; the root has no extra slash to skip.
    pathValue = path.substr(topDir == "/" ? 1 : topDir.size() + 1);
  }
  pathValue = FileUri(pathValue).substr(std::string("file://").size());
  const std::string name = PathBaseName(path);
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string candidate = TrashCandidateName(name, attempt);
    const std::string info = trash + "/info/" + candidate + kInfoSuffix;
    const std::string stored = trash + "/files/" + candidate;
    // O_EXCL makes creation fail if the name is taken, so two deletions at once cannot claim the
    // same one.
    int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    bool written = WriteAll(fd, TrashInfoText(pathValue));
    // Kept because the close and unlink that follow may overwrite errno.
    int saved = errno;
    // Some file systems report a failed write only at close, so this counts as a write failure
    // too.
    if (close(fd) != 0 && written) {
      written = false;
      saved = errno;
    }
    if (!written) {
      unlink(info.c_str());
      errno = saved;
      return false;
    }
    int error = system_.BeforeRename(path, stored);
    // The rename must not replace, since files/ may hold an entry without an info file.
    if (error == 0) error = RenameNoReplace(path, stored);
    if (error == EEXIST) {  // files/ holds a stray entry of that name
      unlink(info.c_str());
      continue;
    }
    if (error != 0) {
      unlink(info.c_str());
      errno = error;
      return false;
    }
    return true;
  }
  // Reached after 9999 names were all taken.
  errno = EEXIST;
  return false;
}
