/*
 * Splits, joins and compares paths as byte strings, mostly without touching the disk; only the
 * device and inode test and the current directory ask the system. Since ".." is resolved by text,
 * the component before it is dropped even if it is a link.
 */
#include "shell/namespace_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

std::string PathBaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathDirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathJoin(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool PathIsBelow(const std::string& path, const std::string& folder) {
  // The root needs its own case because it already ends in the slash. The general test wants a
  // slash right after the folder's text, so /ab is not below /a.
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool FolderIsAtOrBelow(const std::string& folder, const struct stat& item) {
  std::string existing = folder;
  int fd = -1;
  while ((fd = open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
    // PathDirName returns "/" and "." unchanged, so without this stop the climb would never end.
    if (existing == "/" || existing == "." || existing.empty()) return false;
    existing = PathDirName(existing);
  }
  for (;;) {
    struct stat st;
    if (fstat(fd, &st) != 0) break;
    if (st.st_dev == item.st_dev && st.st_ino == item.st_ino) {
      close(fd);
      return true;
    }
    int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up;
    // The root's ".." is the root itself, which ends the climb.
    const bool top = parent < 0 || fstat(parent, &up) != 0 || (up.st_dev == st.st_dev && up.st_ino == st.st_ino);
    close(fd);
    // The parent may be -1 here, hence the check before the last close.
    fd = parent;
    if (top) break;
  }
  if (fd >= 0) close(fd);
  return false;
}

std::vector<std::string> PathComponents(const std::string& path, bool* climbed) {
  std::vector<std::string> parts;
  if (climbed) *climbed = false;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../../b" yields b alone, with climbed set.
      if (parts.empty() && climbed) *climbed = true;
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string PathFromComponents(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

std::string CurrentDirectory() {
  // get_current_dir_name returns memory from malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> cwd(get_current_dir_name(), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}
