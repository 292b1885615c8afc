#include "shell/file_operation_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "shell/file_operation_fs.h"
#include "shell/namespace_paths.h"
#include "shell/system_errors.h"

using namespace fileop;

namespace {

// Closes a descriptor and removes a temporary file unless it was kept.
struct TTempFile {
  std::string Path;
  int Fd = -1;
  bool Keep = false;
  ~TTempFile() {
    if (Fd >= 0) close(Fd);
    if (!Keep && !Path.empty()) unlink(Path.c_str());
  }
};

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
};

// A copy's file until it is named: an unnamed one vanishes on close, a named one is removed.
struct TTempAt {
  int Dir = -1;
  int Fd = -1;
  std::string Name;
  ~TTempAt() {
    if (Fd >= 0) close(Fd);
    if (!Name.empty()) unlinkat(Dir, Name.c_str(), 0);
  }
};

// A new file ".~copy.XXXXXX" in the folder, short so that any name fits beside it.
int MakeTempAt(int folderFd, mode_t mode, std::string& name) {
  static std::atomic<uint64_t> counter{uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(time(nullptr))};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t x = counter.fetch_add(0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    char text[32];
    std::snprintf(text, sizeof text, ".~copy.%06llx", (unsigned long long)((x ^ (x >> 29)) & 0xFFFFFF));
    const int fd = openat(folderFd, text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      name = text;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The process's file mode creation mask, read without changing it; all bits when unknown.
mode_t CurrentUmask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 0777;
  unsigned mask = 0777;
  char line[256];
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  std::fclose(status);
  return mode_t(mask);
}


// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 letter.
size_t LetterCut(const std::string& text, size_t limit) {
  if (limit >= text.size()) return text.size();
  size_t at = limit;
  for (int back = 0; back < 3 && at > 0 && (uint8_t(text[at]) & 0xC0) == 0x80; ++back) --at;
  return (uint8_t(text[at]) & 0xC0) == 0x80 ? limit : at;
}

}  // namespace

std::vector<std::string> SplitNameList(const std::string& block) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\0', start);
    if (end == std::string::npos) end = block.size();
    if (end == start) break;
    names.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string NameWithMark(const std::string& name, const std::string& mark, size_t limit) {
  std::string stem = name, extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (extension.size() + mark.size() >= limit) {
    stem = name;
    extension.clear();
  }
  const size_t room = limit > mark.size() + extension.size() ? limit - mark.size() - extension.size() : 0;
  return stem.substr(0, LetterCut(stem, room)) + mark + extension;
}

std::string CollisionName(const std::string& name, int attempt) {
  const std::string mark = attempt == 1 ? " (copy)" : " (copy " + std::to_string(attempt) + ")";
  return NameWithMark(name, mark, NAME_MAX);
}

// ---- the system seam ----

uint64_t IFileOpSystem::VolumeOf(const std::string& path) {
  std::string probe = path;
  struct stat st;
  while (stat(probe.c_str(), &st) != 0) {
    if (probe == "/" || probe.empty()) return 0;
    probe = PathDirName(probe);
  }
  return uint64_t(st.st_dev) + 1;
}

std::string IFileOpSystem::TopDirOf(const std::string& path) {
  // The highest ancestor on the same file system.
  uint64_t volume = VolumeOf(path);
  std::string top = path;
  while (top != "/") {
    std::string parent = PathDirName(top);
    if (VolumeOf(parent) != volume) break;
    top = parent;
  }
  return top;
}

std::string IFileOpSystem::HomeFolder() {
  const char* home = getenv("HOME");
  return home ? home : "";
}

bool IFileOpSystem::IsMountPoint(const std::string& path) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat st, parent;  // an older kernel: a mount of another file system shows in the device
  return lstat(path.c_str(), &st) == 0 && stat(PathDirName(path).c_str(), &parent) == 0 && st.st_dev != parent.st_dev;
}

std::string IFileOpSystem::HomeTrash() { return ""; }

struct timespec IFileOpSystem::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool IFileOpSystem::IsLocalFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch ((unsigned long)fs.f_type) {
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544E:  // NTFS
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x4244:      // HFS
    case 0x482B:      // HFS+
    case 0x15013346:  // UDF
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0x3434:      // NILFS
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x794C7630:  // overlay
    case 0x72B6:      // JFFS2
    case 0x24051905:  // UBIFS
      return true;
    default:
      return false;
  }
}

int IFileOpSystem::TakeReadLease(int fd) {
  // A broken lease is found by asking, so its signal goes nowhere: SIGURG, ignored unless
  // handled, and no owner to send it to.
  if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno;
  fcntl(fd, F_SETOWN, 0);
  return 0;
}

std::vector<std::string> IFileOpSystem::TrashBases() { return {}; }

// ---- the engine ----

TFileOperationEngine::~TFileOperationEngine() {
  try {
    FinishAllHeld();
  } catch (...) {  // a destructor lets nothing out
  }
}

TFileOpResult TFileOperationEngine::Run(const TFileOpRequest& request) {
  request_ = request;
  result_ = {};
  overwriteAll_ = false;
  done_ = total_ = 0;
  targetFolder_.clear();
  targetVolume_ = 0;
  euid_ = geteuid();
  umask_ = CurrentUmask();
  procFd_ = access("/proc/self/fd", X_OK) == 0;
  timeUnits_.clear();
  volumeClocks_.clear();
  ui_.ClearCancel();
  ui_.Begin(request_);
  try {
    std::vector<std::string> names = SplitNameList(request_.From);
    std::vector<std::string> targets = SplitNameList(request_.To);
    if (names.empty()) {
      FailCode("", ERROR_INVALID_PARAMETER);
    } else if (request_.Function == FO_RENAME) {
      RunRename(names, targets);
    } else if (request_.Function == FO_DELETE) {
      RunDelete(ExpandSources(names));
    } else if (request_.Function == FO_COPY || request_.Function == FO_MOVE) {
      if (request_.TargetsAreNames) {
        if (targets.size() < names.size()) FailCode("", ERROR_INVALID_PARAMETER);
        RunTransfer(names, targets);
      } else {
        RunTransfer(ExpandSources(names), targets);
      }
    } else {
      FailCode("", ERROR_INVALID_FUNCTION);
    }
  } catch (const TStop&) {
  }
  FinishAllHeld();
  ReportNotes();
  buffer_.reset();
  ui_.End();
  return result_;
}

void TFileOperationEngine::FailCode(const std::string& item, uint32_t code) {
  ++reported_;
  if (result_.Code == 0) result_.Code = code;
  if (Has(FOF_NOERRORUI) || item.empty() || ui_.Cancelled() || !ui_.SkipError(item, code)) {
    result_.AnyOperationsAborted = true;
    throw TStop{};
  }
}

void TFileOperationEngine::Fail(const std::string& item, int errnoValue) {
  FailCode(item, Win32ErrorFromErrno(errnoValue));
}

void TFileOperationEngine::CheckCancel() {
  LetHeldWritersIn();
  if (!ui_.Cancelled()) return;
  if (result_.Code == 0) result_.Code = DE_OPCANCELLED;
  result_.AnyOperationsAborted = true;
  throw TStop{};
}

// A name that exists is taken as it stands; otherwise "*" and "?" in its last component match
// the entries of its folder.
std::vector<std::string> TFileOperationEngine::ExpandSources(const std::vector<std::string>& names) {
  const std::string cwd = CurrentDirectory();
  std::vector<std::string> sources;
  for (const std::string& name : names) {
    const std::string path = Absolute(name, cwd);
    if (Exists(path) || !HasWildcard(PathBaseName(path))) {
      sources.push_back(path);
      continue;
    }
    int error = 0;
    const std::string folder = PathDirName(path);
    const std::string pattern = PathBaseName(path);
    size_t before = sources.size();
    for (const std::string& entry : DirectoryEntries(folder, error)) {
      if (fnmatch(pattern.c_str(), entry.c_str(), 0) != 0) continue;
      const std::string full = PathJoin(folder, entry);
      if (Has(FOF_FILESONLY) && IsDir(full)) continue;
      sources.push_back(full);
    }
    if (sources.size() == before) Fail(path, error ? error : ENOENT);
  }
  return sources;
}

void TFileOperationEngine::RefuseProtected(const std::vector<std::string>& sources) {
  struct stat root;
  const bool haveRoot = stat("/", &root) == 0;
  const std::string home = system_.HomeFolder();
  for (const std::string& source : sources) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const bool isRoot = source == "/" || (haveRoot && st.st_dev == root.st_dev && st.st_ino == root.st_ino);
    const bool holdsHome = !home.empty() && FolderIsAtOrBelow(home, st);
    if (isRoot || holdsHome || system_.IsMountPoint(source)) FailCode("", ERROR_ACCESS_DENIED);
  }
}

// ---- rename ----

void TFileOperationEngine::RunRename(const std::vector<std::string>& names, const std::vector<std::string>& targets) {
  if (!request_.TargetsAreNames && names.size() != 1) FailCode("", DE_MANYSRC1DEST);
  if (targets.size() < names.size()) FailCode("", ERROR_INVALID_PARAMETER);
  const std::string cwd = CurrentDirectory();
  std::vector<std::string> sources;
  for (const std::string& name : names) sources.push_back(Absolute(name, cwd));
  RefuseProtected(sources);
  for (size_t i = 0; i < names.size(); ++i) {
    CheckCancel();
    const std::string& source = sources[i];
    const std::string folder = PathDirName(source);
    const std::string target = Absolute(targets[i], folder);
    if (!Exists(source)) {
      Fail(source, ENOENT);
      continue;
    }
    if (PathDirName(target) != folder || target == folder) {
      FailCode(source, DE_DIFFDIR);
      continue;
    }
    if (target == source) {
      FailCode(source, DE_SAMEFILE);
      continue;
    }
    if (Exists(target)) {
      FailCode(source, ERROR_ALREADY_EXISTS);
      continue;
    }
    RenameInto(source, target, false);
  }
}

bool TFileOperationEngine::RenameInto(const std::string& from, const std::string& to, bool replace) {
  int error = replace ? (rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : RenameNoReplace(from, to);
  if (error == 0) return true;
  Fail(from, error);
  return false;
}

// ---- copy and move ----

bool TFileOperationEngine::PrepareFolder(const std::string& folder) {
  struct stat st;
  if (Exists(folder, &st)) {
    if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && IsDir(folder + "/."))) return true;
    FailCode(folder, ERROR_DIRECTORY);
    return false;
  }
  CheckCancel();
  if (!Has(FOF_NOCONFIRMMKDIR) && !Has(FOF_NOCONFIRMATION) && !ui_.ConfirmMakeDir(folder)) {
    ui_.RequestCancel();
    CheckCancel();
  }
  if (!MakeFolders(folder, 0777)) {
    Fail(folder, errno);
    return false;
  }
  return true;
}

uint64_t TFileOperationEngine::TotalSize(const std::vector<std::string>& sources) {
  uint64_t total = 0;
  for (const std::string& source : sources) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
    TFd folder{S_ISDIR(st.st_mode) ? open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1};
    if (folder.Fd >= 0) total += FolderSize(folder.Fd);
  }
  return total;
}

// Sizes for progress only: a folder that cannot be opened counts as empty.
uint64_t TFileOperationEngine::FolderSize(int folderFd) {
  struct TLevel {
    int Fd;
    std::vector<TFolderEntry> Entries;
    size_t Next = 0;
  };
  uint64_t total = 0;
  std::vector<TLevel> levels;
  auto enter = [&levels](int fd) {
    int error = 0;
    std::vector<TFolderEntry> entries = FolderEntries(fd, error);
    levels.push_back({fd, std::move(entries)});
  };
  enter(dup(folderFd));
  while (!levels.empty()) {
    TLevel& level = levels.back();
    if (level.Next == level.Entries.size()) {
      if (level.Fd >= 0) close(level.Fd);
      levels.pop_back();
      continue;
    }
    const TFolderEntry& entry = level.Entries[level.Next++];
    mode_t type = entry.Type;
    if (type == 0 || type == S_IFREG) {
      struct stat st;
      if (fstatat(level.Fd, entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = st.st_mode & S_IFMT;
      if (type == S_IFREG) total += uint64_t(st.st_size);
    }
    if (type != S_IFDIR) continue;
    const int sub = openat(level.Fd, entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) enter(sub);
  }
  return total;
}

void TFileOperationEngine::RunTransfer(const std::vector<std::string>& sources, const std::vector<std::string>& targets) {
  const bool move = request_.Function == FO_MOVE;
  const std::string cwd = CurrentDirectory();
  std::vector<std::string> fullTargets;
  if (request_.TargetsAreNames) {
    for (size_t i = 0; i < sources.size(); ++i) fullTargets.push_back(Absolute(targets[i], cwd));
  } else {
    if (targets.empty()) FailCode("", ERROR_INVALID_PARAMETER);
    const std::string folder = Absolute(targets[0], cwd);
    for (const std::string& source : sources) fullTargets.push_back(PathJoin(folder, PathBaseName(source)));
  }
  // A folder into itself, also through a link or a bind mount, is refused before anything changes.
  std::vector<std::string> absSources;
  for (size_t i = 0; i < sources.size(); ++i) {
    absSources.push_back(Absolute(sources[i], cwd));
    struct stat st;
    if (lstat(absSources[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        FolderIsAtOrBelow(PathDirName(fullTargets[i]), st))
      FailCode("", DE_DESTSUBTREE);
  }
  if (move) RefuseProtected(absSources);
  if (!request_.TargetsAreNames && !PrepareFolder(Absolute(targets[0], cwd))) return;
  total_ = TotalSize(absSources);
  for (size_t i = 0; i < absSources.size(); ++i) {
    if (request_.TargetsAreNames && !IsDir(PathDirName(fullTargets[i])) && !PrepareFolder(PathDirName(fullTargets[i])))
      continue;
    Transfer(absSources[i], fullTargets[i], move);
  }
}

bool TFileOperationEngine::ResolveCollision(const std::string& source, std::string& target, bool& overwrite,
                                            bool sourceIsDir, bool renameOnCollision) {
  struct stat st;
  if (!Exists(target, &st)) return true;
  if (renameOnCollision) {
    const std::string folder = PathDirName(target), name = PathBaseName(target);
    for (int attempt = 1;; ++attempt) {
      target = PathJoin(folder, CollisionName(name, attempt));
      if (!Exists(target)) return true;
    }
  }
  return ConfirmCollision(source, target, st, overwrite, sourceIsDir);
}

bool TFileOperationEngine::ConfirmCollision(const std::string& source, const std::string& target,
                                            const struct stat& existing, bool& overwrite, bool sourceIsDir) {
  const bool targetIsDir = S_ISDIR(existing.st_mode);
  if (targetIsDir && sourceIsDir) return true;  // merged
  if (targetIsDir != sourceIsDir) {
    FailCode(source, ERROR_ALREADY_EXISTS);
    return false;
  }
  if (Has(FOF_NOCONFIRMATION) || overwriteAll_) {
    overwrite = true;
    return true;
  }
  CheckCancel();
  switch (ui_.ConfirmOverwrite(target)) {
    case IFileOpUI::YesToAll: overwriteAll_ = true; [[fallthrough]];
    case IFileOpUI::Yes: overwrite = true; return true;
    case IFileOpUI::No: ++kept_; return false;
    case IFileOpUI::Cancel: break;
  }
  ui_.RequestCancel();
  CheckCancel();
  return false;
}

void TFileOperationEngine::Transfer(const std::string& source, const std::string& requested, bool move) {
  CheckCancel();
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) {
    Fail(source, errno);
    return;
  }
  const bool sourceIsDir = S_ISDIR(st.st_mode);
  std::string target = requested;
  bool overwrite = false;
  struct stat found;  // the source itself under another name, as through a link to a folder above
  if (target == source ||
      (lstat(target.c_str(), &found) == 0 && found.st_dev == st.st_dev && found.st_ino == st.st_ino)) {
    if (move || !Has(FOF_RENAMEONCOLLISION)) {
      FailCode(source, DE_SAMEFILE);
      return;
    }
  }
  if (!ResolveCollision(source, target, overwrite, sourceIsDir, Has(FOF_RENAMEONCOLLISION))) return;
  if (move)
    MoveTree(source, target, overwrite, sourceIsDir);
  else
    CopyTree(source, target, overwrite, false);
}

bool TFileOperationEngine::MoveTree(const std::string& source, const std::string& target, bool overwrite,
                                    bool sourceIsDir) {
  if (sourceIsDir && IsDir(target)) return MergeInto(source, target);
  const uint64_t from = system_.VolumeOf(PathDirName(source));  // a link lies on its folder's volume
  const std::string folder = PathDirName(target);
  if (folder != targetFolder_ || targetVolume_ == 0) {
    targetFolder_ = folder;
    targetVolume_ = system_.VolumeOf(folder);
  }
  const uint64_t to = targetVolume_;
  if (from != 0 && from == to) {
    int error = system_.BeforeRename(source, target);
    if (error == 0) error = overwrite ? (rename(source.c_str(), target.c_str()) == 0 ? 0 : errno)
                                      : RenameNoReplace(source, target);
    if (error == 0) {
      ui_.Progress(target, done_, total_);
      return true;
    }
    if (error != EXDEV) {
      Fail(source, error);
      return false;
    }
  }
  // Another file system: the source goes only once its copy is complete; a copy that stops part
  // way is taken back unless it merged into something that was there.
  struct stat before;
  if (lstat(source.c_str(), &before) != 0) {
    Fail(source, errno);
    return false;
  }
  const bool existed = Exists(target);
  copied_.clear();
  made_.clear();
  recording_ = true;
  bool copied = false;
  try {
    copied = CopyTree(source, target, overwrite, true);
  } catch (const TStop&) {
    recording_ = false;
    if (!existed) RemovePartialCopy(target);
    throw;
  }
  recording_ = false;
  if (!copied) {
    if (!existed) RemovePartialCopy(target);
    return false;
  }
  // An item put in the source's place meanwhile is another program's: it stays.
  struct stat now;
  if (lstat(source.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino) return true;
  return RemoveCopiedSource(source, target, S_ISDIR(before.st_mode));
}

// Moves a folder's items one by one into an existing folder and removes it once emptied. An item
// that failed or that the user kept stays with its reason given; anything else that stays, as a
// file saved meanwhile, makes the move incomplete.
bool TFileOperationEngine::MergeInto(const std::string& source, const std::string& target) {
  int error = 0;
  std::set<std::string> accounted;
  for (const std::string& name : DirectoryEntries(source, error)) {
    if (IsAsideName(name)) {  // left by a move that stopped: removed when its copy is here
      TFd from{open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      TFd to{open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      if (from.Fd >= 0 && RecoverAside(from.Fd, name, PathJoin(source, name), to.Fd) == TAsideFate::Restored)
        accounted.insert(name);
      continue;
    }
    const uint64_t reported = reported_, kept = kept_;
    Transfer(PathJoin(source, name), PathJoin(target, name), true);
    if (reported_ != reported || kept_ != kept) accounted.insert(name);
  }
  if (error) {
    Fail(source, error);
    return false;
  }
  if (rmdir(source.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) {
    Fail(source, errno);
    return false;
  }
  const std::vector<std::string> left = DirectoryEntries(source, error);
  if (error || std::any_of(left.begin(), left.end(), [&](const std::string& name) { return !accounted.count(name); }))
    FailCode(source, ERROR_DIR_NOT_EMPTY);
  return false;
}

// Removes what the copy read and nothing else: an entry saved, grown or changed meanwhile stays
// (and its folders with it), and the move reports itself incomplete.
bool TFileOperationEngine::RemoveCopiedSource(const std::string& source, const std::string& target, bool isFolder) {
  scope_ = TRemoveScope::Copied;
  leftBehind_ = false;
  bool removed = false;
  TFd copyDir{open(PathDirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  try {
    removed = RemoveTree(source, copyDir.Fd, PathBaseName(target));
  } catch (const TStop&) {
    scope_ = TRemoveScope::All;
    throw;
  }
  scope_ = TRemoveScope::All;
  copied_.clear();
  if (!removed && leftBehind_) FailCode(source, isFolder ? ERROR_DIR_NOT_EMPTY : ERROR_SHARING_VIOLATION);
  return removed;
}

// Takes back only what this run made: names in it may have been taken by another program meanwhile.
void TFileOperationEngine::RemovePartialCopy(const std::string& target) {
  TFd parent{open(PathDirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.Fd >= 0 && !made_.empty()) {
    scope_ = TRemoveScope::Made;
    quiet_ = true;
    RemoveEntry(parent.Fd, PathBaseName(target), target);
    quiet_ = false;
    scope_ = TRemoveScope::All;
  }
  made_.clear();
}

void TFileOperationEngine::NoteMade(const struct stat& st) {
  if (recording_) made_.insert({st.st_dev, st.st_ino});
}

namespace {
bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
// Nothing in the file changed between the two looks.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}
}  // namespace

void TFileOperationEngine::NoteCopied(const struct stat& st) {
  if (!recording_) return;
  const auto [found, first] = copied_.try_emplace({st.st_dev, st.st_ino});
  TCopiedState& state = found->second;
  // Another name of a file already copied: a change between the two copies reached only one.
  if (!first && !state.Folder &&
      (st.st_size != state.Size || !SameTime(st.st_mtim, state.Mtime) || !SameTime(st.st_ctim, state.Ctime)))
    state.Changed = true;
  state.Folder = S_ISDIR(st.st_mode);
  state.Size = st.st_size;
  state.Mtime = st.st_mtim;
  state.Ctime = st.st_ctim;
}

namespace {
constexpr int64_t kSecondNs = 1000000000;

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * kSecondNs + t.tv_nsec; }

// File systems that keep the clock's own fraction of a second in their times.
bool KeepsFineTimes(unsigned long type) {
  switch (type) {
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xEF53:      // ext2, ext3, ext4 (with 128-byte inodes whole seconds, seen in the times)
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
}

// Files are stamped from the coarse clock, up to one of its ticks behind the precise one; two ticks.
int64_t StampLagNs() {
  static const int64_t lag = [] {
    struct timespec step;
    const int64_t tick = clock_getres(CLOCK_REALTIME_COARSE, &step) == 0 ? Nanoseconds(step) : 10000000;
    return 2 * std::clamp<int64_t>(tick, 1000000, 100000000);
  }();
  return lag;
}
}  // namespace

// Times without a fraction of a second come from a file system with whole seconds or coarser (FAT
// keeps 2 s); network and unknown file systems count as 2 s too.
int64_t TFileOperationEngine::TimeUnitNs(int fd, const struct stat& st) {
  const int64_t coarse = 2 * kSecondNs + StampLagNs();
  if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) return coarse;
  auto found = timeUnits_.find(st.st_dev);
  if (found == timeUnits_.end()) {
    struct statfs fs;
    const bool fine = fstatfs(fd, &fs) == 0 && KeepsFineTimes((unsigned long)fs.f_type);
    found = timeUnits_.emplace(st.st_dev, fine ? StampLagNs() : coarse).first;
  }
  return found->second;
}

// A file system this machine does not stamp gets its lead measured by a file made and removed
// in the folder; where none can be made, its lead is unknown.
const TFileOperationEngine::TVolumeClock& TFileOperationEngine::VolumeClock(int folderFd, int fd, dev_t dev) {
  auto found = volumeClocks_.find(dev);
  if (found != volumeClocks_.end()) return found->second;
  TVolumeClock clock;
  clock.Local = system_.IsLocalFileSystem(fd);
  if (!clock.Local) {
    TTempAt probe;
    probe.Dir = folderFd;
    probe.Fd = MakeTempAt(folderFd, 0600, probe.Name);
    struct stat made;
    clock.Measured = probe.Fd >= 0 && fstat(probe.Fd, &made) == 0;
    if (clock.Measured) clock.LeadNs = Nanoseconds(system_.Now()) - Nanoseconds(made.st_mtim);
  }
  return volumeClocks_.emplace(dev, clock).first->second;
}

void TFileOperationEngine::NoteUnverified(int fd, int folderFd, const struct stat& st, const struct timespec& start) {
  if (!recording_) return;
  const TVolumeClock& clock = VolumeClock(folderFd, fd, st.st_dev);
  const int64_t since = Nanoseconds(start) - clock.LeadNs - TimeUnitNs(fd, st);
  // Any later save shows in the times.
  if (clock.Measured && Nanoseconds(st.st_mtim) < since && Nanoseconds(st.st_ctim) < since) return;
  const auto found = copied_.find({st.st_dev, st.st_ino});
  if (found != copied_.end()) found->second.Unverified = true;
}

bool TFileOperationEngine::IsUnverified(const struct stat& st) const {
  const auto found = copied_.find({st.st_dev, st.st_ino});
  return found != copied_.end() && found->second.Unverified;
}

namespace {

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ".~move.<tag>.<name>": the name a file has while it is renamed aside, its own name cut to fit.
constexpr char kAsidePrefix[] = ".~move.";

std::string AsideName(const std::string& name, uint32_t tag) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%08x.", kAsidePrefix, tag);
  const std::string head = text;
  return head + name.substr(0, LetterCut(name, NAME_MAX - head.size()));
}

}  // namespace

// Ours only in the form a move gives: a tag of 8 hex digits, a dot and the name; or, as earlier
// versions left them, up to 10 decimal digits alone. Other such names are the user's.
bool IsAsideName(const std::string& name) {
  const size_t tag = sizeof kAsidePrefix - 1;
  if (name.rfind(kAsidePrefix, 0) != 0 || name.size() <= tag) return false;
  const std::string rest = name.substr(tag);
  if (rest.size() <= 10 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return !AsideOriginalName(name).empty();
}

std::string AsideOriginalName(const std::string& aside) {
  const size_t tag = sizeof kAsidePrefix - 1;
  if (aside.rfind(kAsidePrefix, 0) != 0) return "";
  if (aside.size() < tag + 10 || aside[tag + 8] != '.') return "";
  for (size_t i = tag; i < tag + 8; ++i)
    if (!std::isxdigit(uint8_t(aside[i]))) return "";
  return aside.substr(tag + 9);
}

namespace {

// A file renamed aside in its folder under a hidden name, so that no one opens it by its name;
// put back unless it was removed.
class TAside {
public:
  TAside(int dir, const std::string& name) : dir_(dir), name_(name) {}
  ~TAside() { PutBack(); }
  // 0; ENOENT (and nothing changed) when the name no longer led to the file, EEXIST when no hidden
  // name was free, or the error of the rename.
  int Take(const struct stat& file) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      const std::string candidate = AsideName(name_, uint32_t(file.st_ino * 2654435761u + attempt));
      error = RenameAt(dir_, name_, dir_, candidate, false);
      if (error == 0) aside_ = candidate;
    }
    if (error != 0) return error;
    struct stat st;
    if (fstatat(dir_, aside_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, file)) return 0;
    PutBack();  // another file took the name just before
    return ENOENT;
  }
  const std::string& Name() const { return aside_; }
  void Removed() { aside_.clear(); }
  // Back under its name, or a visible one beside it when a new file took the name meanwhile: 0,
  // or the error that kept it hidden.
  int PutBack() {
    int error = 0;
    for (int attempt = 0; !aside_.empty() && attempt < 100; ++attempt) {
      const std::string back = attempt == 0 ? name_ : CollisionName(name_, attempt);
      error = RenameAt(dir_, aside_, dir_, back, false);
      if (error == 0) aside_.clear();
      else if (error != EEXIST) break;
    }
    return aside_.empty() ? 0 : error;
  }

private:
  int dir_;
  std::string name_;
  std::string aside_;
};

}  // namespace

// Without a lease nothing tells whether a program that looked the name up before the file went
// is about to open it (a network share, a FUSE card): the file stays. Under the lease, held from
// before the comparison, any open for writing breaks it; the file is renamed aside once compared,
// looked at once more and unlinked, and then held open, watched, until the run ends.
bool TFileOperationEngine::RemoveCompared(int folderFd, const std::string& name, const std::string& path,
                                          const struct stat& st, int copyDir, const std::string& copyName) {
  TFd source{openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  TFd copy{copyDir >= 0 ? openat(copyDir, copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1};
  struct stat held, made;
  if (source.Fd < 0 || copy.Fd < 0 || fstat(source.Fd, &held) != 0 || fstat(copy.Fd, &made) != 0 ||
      !Unchanged(st, held) || !made_.count({made.st_dev, made.st_ino}) || made.st_size != st.st_size)
    return LeaveBehind();
  LetHeldWritersIn();
  if (!VolumeClock(folderFd, source.Fd, st.st_dev).Local || system_.TakeReadLease(source.Fd) != 0)
    return LeaveBehind();
  system_.BeforeCompare(path);
  struct stat after;
  if (!SameBytes(source.Fd, copy.Fd, st.st_size, path, true) || fstat(source.Fd, &after) != 0 || !Unchanged(held, after))
    return LeaveBehind();
  // Held once unlinked with its folder and its copy's, so that a late save can be written back.
  MakeRoomToHold();
  TFd keptFolder{fcntl(folderFd, F_DUPFD_CLOEXEC, 0)}, keptCopyDir{fcntl(copyDir, F_DUPFD_CLOEXEC, 0)};
  if (keptFolder.Fd < 0 || keptCopyDir.Fd < 0) return LeaveBehind();
  // Watched from before its rename, so that what reaches it by a lookup made earlier shows.
  if (heldEvents_ < 0) heldEvents_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const std::string self = "/proc/self/fd/" + std::to_string(source.Fd);
  const int watch =
      heldEvents_ >= 0 ? inotify_add_watch(heldEvents_, self.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE) : -1;
  if (watch < 0) return LeaveBehind();
  TAside aside(folderFd, name);
  const auto unwatch = [&] { inotify_rm_watch(heldEvents_, watch); };
  if (const int error = aside.Take(held)) {
    unwatch();
    return AsideFailed(path, error);
  }
  if (!LeaseHeld(source.Fd)) {  // opened for writing meanwhile: it goes back
    unwatch();
    if (const int error = aside.PutBack()) return KeptAside(path, aside.Name(), error);
    return LeaveBehind();
  }
  system_.BeforeUnlinkCompared(path);
  if (unlinkat(folderFd, aside.Name().c_str(), 0) != 0) {
    const int unlinkError = errno;
    unwatch();
    if (const int error = aside.PutBack()) return KeptAside(path, aside.Name(), error);
    return RemoveFailed(path, unlinkError);
  }
  aside.Removed();
  if (fstat(source.Fd, &after) == 0 && after.st_nlink > 0) {  // another name keeps it: no save is lost
    copied_[{st.st_dev, st.st_ino}].Ctime = after.st_ctim;
    unwatch();
    return true;
  }
  THeldFile kept;
  kept.Fd = source.Fd;
  source.Fd = -1;
  kept.Folder = keptFolder.Fd;
  keptFolder.Fd = -1;
  kept.CopyDir = keptCopyDir.Fd;
  keptCopyDir.Fd = -1;
  kept.Watch = watch;
  kept.Name = name;
  kept.Path = path;
  kept.CopyName = copyName;
  Hold(std::move(kept));
  return true;
}

// A file that could not be put back under a visible name: where it is, said at the end.
bool TFileOperationEngine::KeptAside(const std::string& path, const std::string& aside, int error) {
  Note(path + " (kept as " + PathJoin(PathDirName(path), aside) + ")", Win32ErrorFromErrno(error));
  return LeaveBehind();
}

void TFileOperationEngine::Note(const std::string& item, uint32_t code) { notes_.emplace_back(item, code); }

void TFileOperationEngine::ReportNotes() {
  std::vector<std::pair<std::string, uint32_t>> notes = std::move(notes_);
  notes_.clear();
  try {
    for (const auto& [item, code] : notes) FailCode(item, code);
  } catch (const TStop&) {
  }
}

// Three descriptors each: at most one in 32 of the process's open files, and 32.
size_t TFileOperationEngine::HeldBudget() const {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxHeld;
  return std::clamp<size_t>(size_t(limit.rlim_cur / 32), 1, kMaxHeld);
}

void TFileOperationEngine::MakeRoomToHold() {
  for (const size_t budget = HeldBudget(); held_.size() >= budget;) {  // the oldest, held the longest, goes
    FinishHeld(held_.front());
    held_.erase(held_.begin());
  }
}

void TFileOperationEngine::Hold(THeldFile held) {
  MakeRoomToHold();
  held_.push_back(std::move(held));
}

void TFileOperationEngine::ReadHeldEvents(int timeoutMs) {
  if (heldEvents_ < 0) return;
  if (timeoutMs > 0) {
    struct pollfd ready = {heldEvents_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) return;
  }
  alignas(struct inotify_event) char events[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t n = read(heldEvents_, events, sizeof events);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))
        for (THeldFile& held : held_)
          if (held.Watch == event->wd) held.Written = true;
      at += ssize_t(sizeof(struct inotify_event) + event->len);
    }
  }
}

// A writer that reached a held file waits on its lease: it goes on now, and is seen at the end.
void TFileOperationEngine::LetHeldWritersIn() {
  for (THeldFile& held : held_)
    if (!held.LetIn && !LeaseHeld(held.Fd)) {
      fcntl(held.Fd, F_SETLEASE, F_UNLCK);
      held.LetIn = true;
    }
}

void TFileOperationEngine::FinishHeld(THeldFile& held) {
  ReadHeldEvents(0);
  bool writer = held.Written || held.LetIn || !LeaseHeld(held.Fd);
  if (writer) {
    fcntl(held.Fd, F_SETLEASE, F_UNLCK);  // a writer waiting on the lease goes on
    // Until no one has it open for writing, which a new read lease shows.
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 5;
    while (system_.TakeReadLease(held.Fd) != 0) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) break;
      ReadHeldEvents(50);
    }
    fcntl(held.Fd, F_SETLEASE, F_UNLCK);
    TFd copy{held.CopyDir >= 0 ? openat(held.CopyDir, held.CopyName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1};
    struct stat mine, theirs;
    const bool same = copy.Fd >= 0 && fstat(held.Fd, &mine) == 0 && fstat(copy.Fd, &theirs) == 0 &&
                      mine.st_size == theirs.st_size && SameBytes(held.Fd, copy.Fd, mine.st_size, "", false);
    if (!same) WriteBack(held);
  }
  if (heldEvents_ >= 0 && held.Watch >= 0) inotify_rm_watch(heldEvents_, held.Watch);
  for (int* fd : {&held.Fd, &held.Folder, &held.CopyDir})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

// Beside its old name under a name of its own; beside its copy when its folder went with the move.
bool TFileOperationEngine::WriteBack(THeldFile& held) {
  struct stat st, folder;
  if (fstat(held.Fd, &st) != 0) return false;
  std::vector<std::pair<int, std::string>> places;  // folder, path of the name there
  if (held.Folder >= 0 && fstat(held.Folder, &folder) == 0 && folder.st_nlink > 0)
    places.emplace_back(held.Folder, held.Path);
  if (held.CopyDir >= 0) places.emplace_back(held.CopyDir, "");
  for (const auto& [dir, path] : places) {
    for (int attempt = 1; attempt < 100; ++attempt) {
      const std::string name = CollisionName(path.empty() ? held.CopyName : held.Name, attempt);
      TTempAt made;  // removed unless complete
      made.Dir = dir;
      made.Fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
      if (made.Fd < 0 && errno == EEXIST) continue;
      if (made.Fd < 0) break;
      made.Name = name;
      if (!buffer_) buffer_.reset(new char[kChunk]);
      bool ok = true;
      for (off_t offset = 0; ok;) {
        const ssize_t n = pread(held.Fd, buffer_.get(), kChunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = n == 0;
          break;
        }
        ok = WriteAll(made.Fd, buffer_.get(), size_t(n));
        offset += n;
      }
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (!ok || futimens(made.Fd, times) != 0 || fsync(made.Fd) != 0) break;
      made.Name.clear();
      Note(path.empty() ? held.Path + " (saved meanwhile, kept beside its copy as " + name + ")"
                        : PathJoin(PathDirName(path), name),
           ERROR_DIR_NOT_EMPTY);
      return true;
    }
  }
  Note(held.Path + " (saved meanwhile, could not be written back)", ERROR_DIR_NOT_EMPTY);
  return false;
}

void TFileOperationEngine::FinishAllHeld() {
  for (THeldFile& held : held_) FinishHeld(held);
  held_.clear();
  if (heldEvents_ >= 0) close(heldEvents_);
  heldEvents_ = -1;
}

// A file that could not be renamed aside stays: with the error its unlink would meet, unless
// another program moved it or took every hidden name.
bool TFileOperationEngine::AsideFailed(const std::string& path, int error) {
  return error == ENOENT || error == EEXIST ? LeaveBehind() : RemoveFailed(path, error);
}

// A file a stopped move left renamed aside: removed when its copy in copyDir (under its own name,
// or any file of its size when the name does not say) holds the same bytes; otherwise put back
// under a visible name, and said.
TFileOperationEngine::TAsideFate TFileOperationEngine::RecoverAside(int folderFd, const std::string& name,
                                                                  const std::string& path, int copyDir) {
  TFd file{openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st;
  if (file.Fd < 0 || fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return TAsideFate::Stayed;
  const std::string original = AsideOriginalName(name);
  if (copyDir >= 0) {
    std::vector<std::string> candidates;
    if (!original.empty()) candidates.push_back(original);
    if (original.empty() || name.size() == NAME_MAX) {  // no name, or a cut one
      int error = 0;
      for (TFolderEntry& entry : FolderEntries(copyDir, error))
        if (!IsAsideName(entry.Name) && entry.Name != original) candidates.push_back(std::move(entry.Name));
    }
    for (const std::string& candidate : candidates) {
      TFd copy{openat(copyDir, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
      struct stat made;
      if (copy.Fd < 0 || fstat(copy.Fd, &made) != 0 || !S_ISREG(made.st_mode) || made.st_size != st.st_size ||
          SameFile(made, st) || !SameBytes(file.Fd, copy.Fd, st.st_size, "", false))
        continue;
      if (unlinkat(folderFd, name.c_str(), 0) == 0) return TAsideFate::Removed;
      break;
    }
  }
  const std::string visible = original.empty() ? name.substr(1) : original;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string back = attempt == 0 ? visible : CollisionName(visible, attempt);
    const int error = RenameAt(folderFd, name, folderFd, back, false);
    if (error == EEXIST) continue;
    if (error != 0) break;
    Note(PathJoin(PathDirName(path), back) + " (put back from " + name + ")", ERROR_DIR_NOT_EMPTY);
    return TAsideFate::Restored;
  }
  Note(path + " (could not be put back under a visible name)", ERROR_DIR_NOT_EMPTY);
  return TAsideFate::Stayed;
}

bool TFileOperationEngine::SameBytes(int source, int copy, off_t size, const std::string& path, bool leased) {
  if (!buffer_) buffer_.reset(new char[kChunk]);
  char* const mine = buffer_.get();
  char* const theirs = mine + kPiece;
  off_t offset = 0;
  while (offset < size) {
    if (leased) CheckCancel();
    const size_t want = size_t(std::min<off_t>(kPiece, size - offset));
    for (auto [fd, buffer] : {std::pair{source, mine}, std::pair{copy, theirs}}) {
      size_t got = 0;
      while (got < want) {
        const ssize_t n = pread(fd, buffer + got, want - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
      }
    }
    if (std::memcmp(mine, theirs, want) != 0) return false;
    offset += off_t(want);
    if (!leased) continue;
    system_.AfterComparePiece(path, uint64_t(offset));
    if (!LeaseHeld(source)) return false;  // opened for writing: a writer waits on the lease
  }
  return true;
}

bool TFileOperationEngine::MayRemove(const struct stat& st) const {
  if (scope_ == TRemoveScope::All) return true;
  if (scope_ == TRemoveScope::Made) return made_.count({st.st_dev, st.st_ino}) != 0;
  const auto found = copied_.find({st.st_dev, st.st_ino});
  if (found == copied_.end()) return false;
  const TCopiedState& state = found->second;
  if (S_ISDIR(st.st_mode)) return state.Folder;
  return !state.Folder && !state.Changed && st.st_size == state.Size && SameTime(st.st_mtim, state.Mtime) &&
         SameTime(st.st_ctim, state.Ctime);
}

bool TFileOperationEngine::LeaveBehind() {
  leftBehind_ = true;
  return false;
}

bool TFileOperationEngine::CopyTree(const std::string& source, const std::string& target, bool overwrite,
                                    bool forMove) {
  CheckCancel();
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) {
    Fail(source, errno);
    return false;
  }
  TFd from{open(PathDirName(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (from.Fd < 0) {
    Fail(source, errno);
    return false;
  }
  TFd to{open(PathDirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (to.Fd < 0) {
    Fail(target, errno);
    return false;
  }
  const TPlace fromPlace{from.Fd, PathBaseName(source), source};
  const TPlace toPlace{to.Fd, PathBaseName(target), target, ModesExact(to.Fd)};
  return CopyEntry(fromPlace, toPlace, st.st_mode & S_IFMT, overwrite, IsDir(target), forMove);
}

bool TFileOperationEngine::CopyEntry(const TPlace& from, const TPlace& to, mode_t type, bool overwrite,
                                     bool targetIsDir, bool forMove) {
  CheckCancel();
  if (type == 0) {
    struct stat st;
    if (fstatat(from.Dir, from.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail(from.Path, errno);
      return false;
    }
    type = st.st_mode & S_IFMT;
  }
  if (type == S_IFREG) return CopyFile(from, to, overwrite, overwrite || forMove);
  if (type == S_IFLNK) return CopyLink(from, to, overwrite);
  if (type == S_IFDIR) return CopyFolder(from, to, targetIsDir, forMove);
  FailCode(from.Path, ERROR_NOT_SUPPORTED);
  return false;
}

// Depth first with an explicit stack: only the deepest level's two folders are held, the others
// are reopened through "..", which must still be the same folders. One path each grows and
// shrinks with the walk.
bool TFileOperationEngine::CopyFolder(const TPlace& from, const TPlace& to, bool merge, bool forMove) {
  std::vector<TCopyLevel> levels(1);
  TCopyWalk walk(from.Path, to.Path);
  if (!EnterFolder(from.Dir, from.Name, to.Dir, to.Name, merge, walk, levels[0])) return false;
  for (;;) {
    TCopyLevel& level = levels.back();
    if (level.Next < level.Entries.size()) {
      const TFolderEntry& entry = level.Entries[level.Next++];
      if (forMove && IsAsideName(entry.Name)) continue;  // met again by the removal, beside its copy
      const TPlace child{walk.Source, entry.Name, PathJoin(walk.FromPath, entry.Name)};
      const TPlace childTarget{walk.Target, entry.Name, PathJoin(walk.ToPath, entry.Name), level.Exact};
      bool childOverwrite = false, targetIsDir = false, go = true;
      mode_t type = entry.Type;
      struct stat existing;
      // A folder this copy made holds only what the copy put there.
      if (level.Merge && fstatat(walk.Target, entry.Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat cst;
        if (type == 0 && fstatat(walk.Source, entry.Name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) == 0)
          type = cst.st_mode & S_IFMT;
        targetIsDir = S_ISDIR(existing.st_mode);
        // Inside a copied folder a colliding item is merged or asked about, never renamed.
        go = ConfirmCollision(child.Path, childTarget.Path, existing, childOverwrite, type == S_IFDIR);
      }
      if (go && type == 0) {
        struct stat cst;
        if (fstatat(walk.Source, entry.Name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) == 0) type = cst.st_mode & S_IFMT;
      }
      if (go && type == S_IFDIR) {
        CheckCancel();
        TCopyLevel inner;
        const size_t fromLength = walk.FromPath.size(), toLength = walk.ToPath.size();
        walk.FromPath = child.Path;
        walk.ToPath = childTarget.Path;
        if (EnterFolder(walk.Source, entry.Name, walk.Target, entry.Name, targetIsDir, walk, inner)) {
          levels.push_back(std::move(inner));
          continue;
        }
        walk.FromPath.resize(fromLength);
        walk.ToPath.resize(toLength);
        level.Complete = false;
        continue;
      }
      if (!go || !CopyEntry(child, childTarget, type, childOverwrite, targetIsDir, forMove)) level.Complete = false;
      continue;
    }
    if (level.ListError) {
      Fail(walk.FromPath, level.ListError);
      level.Complete = false;
    }
    if (!level.Merge) {
      struct timespec times[2] = {level.St.st_atim, level.St.st_mtim};
      fchmod(walk.Target, level.St.st_mode & 07777);
      futimens(walk.Target, times);
    }
    const bool complete = level.Complete;
    if (levels.size() == 1) return complete;
    const std::string doneFrom = PathBaseName(walk.FromPath), doneTo = PathBaseName(walk.ToPath);
    levels.pop_back();
    TCopyLevel& parent = levels.back();
    TFd fromUp{openat(walk.Source, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    TFd toUp{openat(walk.Target, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    walk.FromPath.resize(walk.FromPath.size() - doneFrom.size() - 1);
    walk.ToPath.resize(walk.ToPath.size() - doneTo.size() - 1);
    struct stat a, b;
    if (fromUp.Fd < 0 || fstat(fromUp.Fd, &a) != 0 || a.st_dev != parent.FromDev || a.st_ino != parent.FromIno) {
      Fail(walk.FromPath, ENOENT);  // moved away meanwhile
      return false;
    }
    if (toUp.Fd < 0 || fstat(toUp.Fd, &b) != 0 || b.st_dev != parent.ToDev || b.st_ino != parent.ToIno) {
      Fail(walk.ToPath, ENOENT);
      return false;
    }
    std::swap(walk.Source, fromUp.Fd);  // the child's folders close with these
    std::swap(walk.Target, toUp.Fd);
    if (!complete) parent.Complete = false;
  }
}

// Opens a source folder and makes (or, merging, opens) its target, holding both in the walk.
bool TFileOperationEngine::EnterFolder(int fromDir, const std::string& fromName, int toDir, const std::string& toName,
                                       bool merge, TCopyWalk& walk, TCopyLevel& level) {
  TFd source{openat(fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (source.Fd < 0 || fstat(source.Fd, &level.St) != 0) {
    Fail(walk.FromPath, errno);
    return false;
  }
  NoteCopied(level.St);
  // A merged folder keeps its own mode and times; a made one is private until it is complete.
  if (!merge) system_.BeforeMakeFolder(walk.ToPath);
  if (!merge && mkdirat(toDir, toName.c_str(), 0700) != 0) {
    Fail(walk.ToPath, errno);
    return false;
  }
  TFd target{openat(toDir, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat made;
  if (target.Fd < 0 || fstat(target.Fd, &made) != 0) {
    Fail(walk.ToPath, errno);
    return false;
  }
  if (!merge) NoteMade(made);
  level.Merge = merge;
  level.Exact = ModesExact(target.Fd);
  level.FromDev = level.St.st_dev;
  level.FromIno = level.St.st_ino;
  level.ToDev = made.st_dev;
  level.ToIno = made.st_ino;
  level.Entries = FolderEntries(source.Fd, level.ListError);
  std::swap(walk.Source, source.Fd);  // the parent's folders close with these
  std::swap(walk.Target, target.Fd);
  return true;
}

TFileOperationEngine::TCopyWalk::~TCopyWalk() {
  if (Source >= 0) close(Source);
  if (Target >= 0) close(Target);
}

bool TFileOperationEngine::CopyLink(const TPlace& from, const TPlace& to, bool overwrite) {
  struct stat st;
  if (fstatat(from.Dir, from.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(from.Path, errno);
    return false;
  }
  std::string link(4096, '\0');
  ssize_t n = readlinkat(from.Dir, from.Name.c_str(), link.data(), link.size());
  if (n < 0 || size_t(n) >= link.size()) {
    Fail(from.Path, n < 0 ? errno : ENAMETOOLONG);
    return false;
  }
  link.resize(size_t(n));
  if (S_ISLNK(st.st_mode)) NoteCopied(st);
  if (!overwrite) {
    if (symlinkat(link.c_str(), to.Dir, to.Name.c_str()) == 0) {
      struct stat made;
      if (fstatat(to.Dir, to.Name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) NoteMade(made);
      return true;
    }
    Fail(to.Path, errno);
    return false;
  }
  std::string temp;
  for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
    std::string candidate = ".~link." + std::to_string(attempt);
    if (symlinkat(link.c_str(), to.Dir, candidate.c_str()) == 0) temp = candidate;
    else if (errno != EEXIST) break;
  }
  if (temp.empty()) {
    Fail(to.Path, errno);
    return false;
  }
  if (int error = RenameAt(to.Dir, temp, to.Dir, to.Name, true)) {
    unlinkat(to.Dir, temp.c_str(), 0);
    Fail(to.Path, error);
    return false;
  }
  return true;
}

// Created files take their mode from open(2) alone when no default ACL of the folder narrows it.
bool TFileOperationEngine::ModesExact(int folderFd) const {
  return fgetxattr(folderFd, "system.posix_acl_default", nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
}

// A file that gets its name only once complete: unnamed (O_TMPFILE) for a new name, else a
// temporary name beside the target. A cancel, a failure or a full disk leaves nothing behind.
bool TFileOperationEngine::CopyFile(const TPlace& from, const TPlace& to, bool overwrite, bool sync) {
  struct timespec start {};  // changes after this reach the copy or show in the times, or both
  if (recording_) start = system_.Now();
  TFd in{openat(from.Dir, from.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st;
  if (in.Fd < 0 || fstat(in.Fd, &st) != 0) {
    Fail(from.Path, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // swapped since it was listed
    FailCode(from.Path, ERROR_NOT_SUPPORTED);
    return false;
  }
  // Set-id bits stay only on the user's own files, as the copy is the user's.
  const mode_t mode = st.st_mode & (st.st_uid == euid_ ? 07777 : 01777);
  TTempAt temp;
  temp.Dir = to.Dir;
  const bool unnamed = !overwrite && procFd_;
  if (unnamed) temp.Fd = openat(to.Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
  if (temp.Fd < 0 && (!unnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    temp.Fd = MakeTempAt(to.Dir, mode & 0777, temp.Name);
  if (temp.Fd < 0) {
    Fail(to.Path, errno);
    return false;
  }
  if (!FillCopy(in.Fd, temp.Fd, st, from, to)) return false;
  // A file written to while it was read is kept at the source.
  struct stat after;
  const bool unchanged = fstat(in.Fd, &after) == 0 && Unchanged(st, after);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool chmodNeeded = !to.ModesExact || mode != ((mode & 0777) & ~umask_);
  if ((chmodNeeded && fchmod(temp.Fd, mode) != 0) || futimens(temp.Fd, times) != 0 ||
      (sync && fsync(temp.Fd) != 0)) {
    Fail(to.Path, errno);
    return false;
  }
  const bool linked = temp.Name.empty();
  struct stat made;
  if (fstat(temp.Fd, &made) != 0) {
    Fail(to.Path, errno);
    return false;
  }
  int error = linked ? LinkUnnamed(temp.Fd, to) : 0;
  const int fd = temp.Fd;
  temp.Fd = -1;
  if (close(fd) != 0 && error == 0) {
    error = errno;
    if (linked) unlinkat(to.Dir, to.Name.c_str(), 0);  // its last data may be lost: not kept
  }
  if (error == 0 && !linked) error = RenameAt(to.Dir, temp.Name, to.Dir, to.Name, overwrite);
  if (error != 0) {
    Fail(to.Path, error);
    return false;
  }
  temp.Name.clear();  // named now: kept
  NoteMade(made);
  if (unchanged) {
    NoteCopied(st);
    NoteUnverified(in.Fd, from.Dir, st, start);
  }
  return true;
}

bool TFileOperationEngine::FillCopy(int in, int out, const struct stat& st, const TPlace& from, const TPlace& to) {
  uint64_t offset = 0;
  bool plainCopy = false;
  // Up to the size seen when the file was opened, without a read that finds the end; a size of
  // 0 (pseudo files) reads to the end.
  const uint64_t size = uint64_t(st.st_size);
  while (size == 0 || offset < size) {
    CheckCancel();  // the temporary file goes with its guard
    if (int injected = system_.BeforeWrite(to.Path, offset)) {
      Fail(from.Path, injected);
      return false;
    }
    ssize_t n = -1;
    if (!plainCopy) {
      n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plainCopy = true;
        continue;
      }
    } else {
      if (!buffer_) buffer_.reset(new char[kChunk]);
      n = read(in, buffer_.get(), kChunk);
      if (n > 0 && !WriteAll(out, buffer_.get(), size_t(n))) n = -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(from.Path, errno);
      return false;
    }
    if (n == 0) break;
    offset += uint64_t(n);
    done_ += uint64_t(n);
    ui_.Progress(to.Path, done_, total_);
  }
  return true;
}

// Names an O_TMPFILE file: through its descriptor where allowed, else through /proc, which the
// engine checked before making one.
int TFileOperationEngine::LinkUnnamed(int fd, const TPlace& to) {
  if (emptyPathLink_ && linkat(fd, "", to.Dir, to.Name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (emptyPathLink_ && errno != ENOENT && errno != EPERM) return errno;
  emptyPathLink_ = false;  // needs a capability the process lacks
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), to.Dir, to.Name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Walks held descriptors, never a path: an entry swapped for a link meanwhile is removed as the
// link, and nothing outside the folder is reached.
bool TFileOperationEngine::RemoveTree(const std::string& path, int copyDir, const std::string& copyName) {
  CheckCancel();
  TFd parent{open(PathDirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.Fd < 0) return RemoveFailed(path, errno);
  return RemoveEntry(parent.Fd, PathBaseName(path), path, copyDir, copyName);
}

bool TFileOperationEngine::RemoveFailed(const std::string& path, int errnoValue) {
  if (!quiet_) Fail(path, errnoValue);
  return false;
}

// A copied file with other names keeps its record current, as the unlink changes its ctime.
bool TFileOperationEngine::UnlinkEntry(int folderFd, const std::string& name, const std::string& path,
                                       const struct stat& st) {
  const bool track = scope_ == TRemoveScope::Copied && st.st_nlink > 1;
  TFd held{track ? openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1};
  if (unlinkat(folderFd, name.c_str(), 0) != 0) return RemoveFailed(path, errno);
  struct stat after;
  if (held.Fd >= 0 && fstat(held.Fd, &after) == 0 && after.st_dev == st.st_dev && after.st_ino == st.st_ino) {
    const auto found = copied_.find({st.st_dev, st.st_ino});
    if (found != copied_.end()) found->second.Ctime = after.st_ctim;
  }
  return true;
}

// Opens the entry as a folder; a non-folder is unlinked instead (Opened false). False when the
// entry stays. A folder on another file system than the removal's top (a mount) is left alone.
bool TFileOperationEngine::OpenOrUnlink(int folderFd, const std::string& name, const std::string& path,
                                        const TRemoveLevel* top, TRemoveLevel& level, bool& opened, int copyDir,
                                        const std::string& copyName) {
  opened = false;
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return RemoveFailed(path, errno);
    if (scope_ == TRemoveScope::Copied && S_ISREG(st.st_mode) && IsAsideName(name))
      return RecoverAside(folderFd, name, path, copyDir) == TAsideFate::Removed || LeaveBehind();
    if (!MayRemove(st)) return LeaveBehind();
    if (!S_ISDIR(st.st_mode)) {
      if (scope_ == TRemoveScope::Copied && IsUnverified(st))
        return RemoveCompared(folderFd, name, path, st, copyDir, copyName);
      return UnlinkEntry(folderFd, name, path, st);
    }
    if (top && st.st_dev != top->Dev) return LeaveMount(path);
    system_.BeforeOpenFolder(path);
    TFd fd{openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (fd.Fd < 0) {
      if ((errno == ELOOP || errno == ENOTDIR) && attempt < 3) continue;  // no longer a folder: again
      return RemoveFailed(path, errno);
    }
    struct stat opened_st;
    if (fstat(fd.Fd, &opened_st) != 0) return RemoveFailed(path, errno);
    if (opened_st.st_dev != st.st_dev || opened_st.st_ino != st.st_ino) {  // swapped meanwhile: again
      if (attempt < 3) continue;
      return RemoveFailed(path, ENOENT);
    }
    if (top && IsMountRoot(fd.Fd)) return LeaveMount(path);  // a bind mount of the same file system
    level = TRemoveLevel{};
    level.Name = name;
    level.Dev = opened_st.st_dev;
    level.Ino = opened_st.st_ino;
    int error = 0;
    for (TFolderEntry& entry : FolderEntries(fd.Fd, error)) level.Names.push_back(std::move(entry.Name));
    if (error != 0) return RemoveFailed(path, error);
    level.Fd = fd.Fd;
    fd.Fd = -1;
    opened = true;
    return true;
  }
}

bool TFileOperationEngine::IsMountRoot(int folderFd) {
  struct statx sx;
  if (statx(folderFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// A folder with another file system mounted on it is not this removal's: it stays, and a delete
// reports it.
bool TFileOperationEngine::LeaveMount(const std::string& path) {
  if (scope_ == TRemoveScope::Copied) return LeaveBehind();
  if (!quiet_) FailCode(path, ERROR_ACCESS_DENIED);
  return false;
}

// Depth first with one descriptor held at a time: a level is closed while its child is walked and
// reopened through "..", which must still be the same folder. Each level keeps its names, and one
// path grows and shrinks with the walk, for messages. A move's removal walks the copy beside it the
// same way, by the same names, where it finds them.
bool TFileOperationEngine::RemoveEntry(int folderFd, const std::string& name, const std::string& path, int copyDir,
                                       const std::string& copyName) {
  if (!quiet_) CheckCancel();
  std::vector<TRemoveLevel> levels(1);
  bool opened = false;
  if (!OpenOrUnlink(folderFd, name, path, nullptr, levels[0], opened, copyDir, copyName)) return false;
  if (!opened) return true;
  TFd current{levels[0].Fd};
  TFd copy{copyDir >= 0 ? OpenCopyFolder(copyDir, copyName, levels[0]) : -1};
  std::string walked = path;  // the path of the deepest level
  for (;;) {
    TRemoveLevel& level = levels.back();
    if (level.Next < level.Names.size()) {
      if (!quiet_) CheckCancel();
      const std::string& child = level.Names[level.Next++];
      const size_t length = walked.size();
      walked += '/';
      walked += child;
      TRemoveLevel inner;
      const bool hasCopy = level.HasCopy;
      if (!OpenOrUnlink(current.Fd, child, walked, &levels[0], inner, opened, hasCopy ? copy.Fd : -1, child)) {
        level.Complete = false;
      } else if (opened) {
        close(current.Fd);
        current.Fd = inner.Fd;
        const int innerCopy = hasCopy ? OpenCopyFolder(copy.Fd, child, inner) : -1;
        if (innerCopy >= 0) {
          close(copy.Fd);
          copy.Fd = innerCopy;
        }
        levels.push_back(std::move(inner));
        continue;
      }
      walked.resize(length);
      continue;
    }
    const bool complete = level.Complete;
    if (levels.size() == 1) {
      close(current.Fd);
      current.Fd = -1;
      if (!complete) return false;
      if (unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) return RemoveFailed(path, errno);
      return true;
    }
    const std::string done = std::move(level.Name);
    const bool doneHadCopy = level.HasCopy;
    levels.pop_back();
    TRemoveLevel& parent = levels.back();
    const int up = openat(current.Fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const bool same = up >= 0 && fstat(up, &st) == 0 && st.st_dev == parent.Dev && st.st_ino == parent.Ino;
    close(current.Fd);
    current.Fd = up;
    if (doneHadCopy) {
      const int copyUp = openat(copy.Fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(copy.Fd);
      copy.Fd = copyUp;
      if (copyUp < 0 || fstat(copyUp, &st) != 0 || st.st_dev != parent.CopyDev || st.st_ino != parent.CopyIno)
        for (TRemoveLevel& each : levels) each.HasCopy = false;  // the copy moved meanwhile: not found again
    }
    const std::string donePath = walked;
    walked.resize(walked.size() - done.size() - 1);
    if (!same) return RemoveFailed(walked, up < 0 ? errno : ENOENT);  // moved away meanwhile
    if (!complete)
      parent.Complete = false;
    else if (unlinkat(current.Fd, done.c_str(), AT_REMOVEDIR) != 0)
      parent.Complete = RemoveFailed(donePath, errno);
  }
}

// The copy of a folder being removed, found by name in its parent's copy; -1 when none is there.
int TFileOperationEngine::OpenCopyFolder(int dir, const std::string& name, TRemoveLevel& level) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  level.HasCopy = true;
  level.CopyDev = st.st_dev;
  level.CopyIno = st.st_ino;
  return fd;
}
