/*
 * Small helpers over POSIX calls for testing, listing, renaming, writing and creating paths, with
 * no state kept between calls. Type and existence checks go through lstat, so a link is judged as
 * itself and not by its target. Failures come back as false, as an errno value, or in the error
 * argument, and each caller has to look at the form its helper uses.
 */
#include "shell/file_operation_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "shell/namespace_paths.h"

namespace fileop {

bool Exists(const std::string& path, struct stat* st) {
  struct stat local;
  return lstat(path.c_str(), st ? st : &local) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Absolute(const std::string& name, const std::string& base) {
  if (base.empty() && (name.empty() || name[0] != '/')) return "";  // no current directory
  if (!name.empty() && name[0] == '/') return PathFromComponents(PathComponents(name));
  return PathFromComponents(PathComponents(PathJoin(base, name)));
}

std::vector<std::string> DirectoryEntries(const std::string& folder, int& error) {
  std::vector<std::string> names;
  error = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = errno;
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

std::vector<TFolderEntry> FolderEntries(int folderFd, int& error) {
  std::vector<TFolderEntry> entries;
  error = 0;
  const int fd = dup(folderFd);  // the stream takes its own descriptor; the folder stays held
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    error = errno;
    // A failed fdopendir leaves the descriptor with the caller, whereas after success closedir
    // closes it.
    if (fd >= 0) close(fd);
    return entries;
  }
  // readdir returns null both at the end and on failure, so only an errno cleared beforehand and
  // read before closedir tells them apart.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    entries.push_back({n, entry->d_type == DT_UNKNOWN ? mode_t(0) : mode_t(DTTOIF(entry->d_type))});
  }
  error = errno;
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  return entries;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameAt(AT_FDCWD, from, AT_FDCWD, to, false);
}

int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) {
  if (replace) return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean the flag or the call is unsupported; any other error is the real result and
  // must not reach the replacing rename below.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the check and the rename are two steps there.
  struct stat st;
  // Not following links makes a dangling link count as an existing target.
  if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // A write may be partial: if 4 of 10 bytes go out, the next call asks for 6 from offset 4.
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}


bool MakeFolders(const std::string& path, mode_t mode) {
  if (IsDir(path)) return true;
  if (path == "/" || path.empty()) return false;
  // With only /a present, /a/b/c recurses up to /a, then makes b and c on the way back.
  if (!MakeFolders(PathDirName(path), mode)) return false;
  // EEXIST is fine when someone else made the folder since the check above.
  return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && IsDir(path));
}

}  // namespace fileop
