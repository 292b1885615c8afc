/*
 * Wraps Linux file calls to find the running program's path, test for a directory and list a
 * folder tree, and holds the table of special-folder numbers. EnumerateFiles makes its start
 * absolute, opens it and hands the descriptor to ListTree, which reaches children through open
 * descriptors and calls itself for sub-folders. The caller's filter decides separately what is
 * listed and what is entered.
 */
#include "shell/shell_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/exceptions.h"
#include "shell/long_paths.h"

// Indexed by TStSpecialRootFolder, so an entry must sit at the position of its enum value.
const int32_t ShellFolders[32] = {
    29, 26, 10, 30, 25, 31, 23, 22, 24, 49, 3, 33, 0, 16, 17, 6,  // sfAltStartup .. sfFavorites
    20, 34, 1, 32, 19, 18, 0, 5, 4, 27, 2, 8, 9, 11, 7, 21,       // sfFonts .. sfTemplates
};

std::string ProgramFileName() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    // readlink cuts a long path without saying so. A result that fills the buffer may be cut, so
    // 256 bytes out of 256 lead to another try with 512.
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool IsDirectory(const std::string& name) {
  struct stat st {};
  return StatPath(name, st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An open directory, closed on every way out; EFOpenError when it could not be opened.
class TDirectoryHandle {
public:
  TDirectoryHandle(int fd, const std::string& name) : fd_(fd) {
    if (fd_ < 0) throw EFOpenError("Cannot open directory " + name + ": " + std::strerror(errno), errno);
  }
  ~TDirectoryHandle() { ::close(fd_); }
  TDirectoryHandle(const TDirectoryHandle&) = delete;
  TDirectoryHandle& operator=(const TDirectoryHandle&) = delete;
  int Get() const { return fd_; }

private:
  int fd_;
};

// The names of an open directory's entries in the order the system returns them, "." and
// ".." first. The descriptor stays open.
std::vector<std::string> ReadEntryNames(int dir, const std::string& shownName) {
  // fdopendir takes over its descriptor and closedir closes it, so a copy is used and dir stays
  // open for the children. Both share one read position: a second read through dir would start at
  // the end.
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<DIR, int (*)(DIR*)> handle(copy >= 0 ? ::fdopendir(copy) : nullptr, ::closedir);
  if (!handle) {
    if (copy >= 0) ::close(copy);
    throw EFOpenError("Cannot open directory " + shownName + ": " + std::strerror(errno), errno);
  }
  std::vector<std::string> names = {".", ".."};
  while (dirent* e = ::readdir(handle.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  return names;
}

// Lists through directory descriptors, so that no path length limits the depth.
void ListTree(int dir, const std::string& dirName, std::vector<std::string>& list, bool subFolders,
              const TIncludeItemFunc& includeItem) {
  std::vector<std::string> names = ReadEntryNames(dir, dirName);
  std::vector<TSearchRec> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    TSearchRec rec;
    if (FindFirstAt(dir, name, faAnyFile, rec) != 0) continue;  // gone since it was listed
    rec.Name = name;
    if (!includeItem || includeItem(rec, true)) list.push_back(dirName + name);
    // Kept even when the filter refused to list it, since the same folder may still be entered
    // below.
    entries.push_back(std::move(rec));
  }
  if (!subFolders) return;
  // Sub-folders come after all names of this folder: with a folder a holding x beside a file b,
  // both a and b precede a/x. Links are not entered, which keeps a link to a parent from looping.
  // If a link has taken the folder's place since, O_NOFOLLOW makes the open fail and EFOpenError
  // ends the listing.
  for (const TSearchRec& rec : entries) {
    bool directory = (rec.Attr & FILE_ATTRIBUTE_DIRECTORY) && !rec.FindData.IsLink;
    if (!directory || rec.Name == "." || rec.Name == "..") continue;
    if (includeItem && !includeItem(rec, false)) continue;
    const std::string childName = dirName + rec.Name + "/";
    TDirectoryHandle child(::openat(dir, rec.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                           childName);
    ListTree(child.Get(), childName, list, true, includeItem);
  }
}

// The absolute form of a folder name with a trailing "/".
std::string AbsoluteFolder(const std::string& name) {
  // In /home/u, "docs" becomes /home/u/docs/. The trailing slash lets ListTree append names
  // directly.
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) throw Exception("Invalid starting directory");
      cwd.resize(cwd.size() * 2);
    }
    path = std::string(cwd.data()) + "/" + path;
  }
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

// Names are appended to what list already holds, and those added before an exception stay in it.
void EnumerateFiles(const std::string& startDir, std::vector<std::string>& list, bool subFolders,
                    const TIncludeItemFunc& includeItem) {
  if (!IsDirectory(startDir)) throw Exception("Invalid starting directory");
  const std::string start = AbsoluteFolder(startDir);
  TDirectoryHandle dir(OpenDirectoryPath(start), start);
  ListTree(dir.Get(), start, list, subFolders, includeItem);
}
