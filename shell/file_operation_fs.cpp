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

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the check and the rename are two steps there.
  if (Exists(to)) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}


bool MakeFolders(const std::string& path, mode_t mode) {
  if (IsDir(path)) return true;
  if (path == "/" || path.empty()) return false;
  if (!MakeFolders(PathDirName(path), mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && IsDir(path));
}

}  // namespace fileop
