/*
 * Runs stat, statx and directory opens on paths that may exceed PATH_MAX. TPathAt turns a path
 * into a directory handle and a leaf name, and each wrapper hands that pair to an *at call while
 * the object keeps the descriptor open.
 */
#include "shell/long_paths.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// Opens `dir` (absolute) by walking it in pieces that each fit the system's limit.
int OpenDirectoryChain(const std::string& dir) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string piece;
  // Replaces fd with the directory that piece names below it. errno is saved because close may
  // overwrite the reason openat failed.
  auto descend = [&] {
    int child = openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int saved = errno;
    close(fd);
    errno = saved;
    fd = child;
    piece.clear();
  };
  size_t pos = 0;
  while (fd >= 0 && pos < dir.size()) {
    size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    std::string_view part(dir.data() + pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    // Counts the joining slash and leaves room for the terminating zero: with PATH_MAX 4096, 4000
    // + 1 + 95 reaches the limit and descends first.
    if (!piece.empty() && piece.size() + 1 + part.size() >= PATH_MAX) descend();
    if (fd < 0) break;
    if (!piece.empty()) piece += '/';
    piece += part;
  }
  if (fd >= 0 && !piece.empty()) descend();
  return fd;
}

}  // namespace

TPathAt::TPathAt(const std::string& path) {
  if (path.size() < PATH_MAX || path[0] != '/') {
    // AT_FDCWD is negative but not -1, so Valid still returns true.
    dir_ = AT_FDCWD;
    leaf_ = path.c_str();
    return;
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  // Held in a member because leaf_ points into it after the constructor returns.
  longLeaf_ = trimmed.substr(slash + 1);
  leaf_ = longLeaf_.c_str();
  dir_ = OpenDirectoryChain(trimmed.substr(0, slash));
  owned_ = dir_ >= 0;
  if (dir_ < 0) dir_ = -1;
}

TPathAt::~TPathAt() {
  if (owned_) close(dir_);
}

int StatPath(const std::string& path, struct stat& st) {
  TPathAt at(path);
  return at.Valid() ? fstatat(at.Dir(), at.Leaf(), &st, 0) : -1;
}

int LStatPath(const std::string& path, struct stat& st) {
  TPathAt at(path);
  return at.Valid() ? fstatat(at.Dir(), at.Leaf(), &st, AT_SYMLINK_NOFOLLOW) : -1;
}

int StatxPath(const std::string& path, bool follow, struct statx& sx) {
  TPathAt at(path);
  if (!at.Valid()) return -1;
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return statx(at.Dir(), at.Leaf(), flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_NLINK, &sx);
}

int OpenDirectoryPath(const std::string& path) {
  TPathAt at(path);
  return at.Valid() ? openat(at.Dir(), at.Leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}
