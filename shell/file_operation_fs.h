// File system steps shared by the file operation engine's copy, move and trash code.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace fileop {

// lstat succeeds; the result in *st when given.
bool Exists(const std::string& path, struct stat* st = nullptr);
// A directory itself, not a link to one.
bool IsDir(const std::string& path);
// An absolute, normalised path without a trailing "/"; relative names are taken from `base`.
std::string Absolute(const std::string& name, const std::string& base);
// The entries of a folder, sorted, without "." and ".."; error holds errno when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& folder, int& error);
bool HasWildcard(const std::string& name);
// An entry of a held folder and its type (S_IFREG, S_IFDIR, ...; 0 when the listing does not say).
struct TFolderEntry {
  std::string Name;
  mode_t Type = 0;
};
// The entries of a held folder, sorted, without "." and ".."; error holds errno when it cannot be read.
std::vector<TFolderEntry> FolderEntries(int folderFd, int& error);
// rename(2) that never replaces: 0 or the errno value.
int RenameNoReplace(const std::string& from, const std::string& to);
// renameat(2) between held folders, replacing the target or never: 0 or the errno value.
int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace);
bool WriteAll(int fd, const char* data, size_t size);
inline bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }
// The folder and its missing parents.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace fileop
