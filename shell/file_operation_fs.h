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
// rename(2) that never replaces: 0 or the errno value.
int RenameNoReplace(const std::string& from, const std::string& to);
bool WriteAll(int fd, const std::string& text);
// The folder and its missing parents.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace fileop
