// Small helpers on absolute paths kept as bytes.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// The last component ("" for "/").
std::string PathBaseName(const std::string& path);
// The path without its last component ("/" for a top-level entry).
std::string PathDirName(const std::string& path);
// dir + "/" + name, without doubling a trailing "/".
std::string PathJoin(const std::string& dir, std::string_view name);
// Strictly inside the folder, by the text of both paths.
bool PathIsBelow(const std::string& path, const std::string& folder);
// Whether the folder, as the disk resolves it (links and bind mounts followed), is the item or
// lies below it: the folder, or its nearest existing ancestor, and each of its parents are
// compared with the item by device and inode.
bool FolderIsAtOrBelow(const std::string& folder, const struct stat& item);
// The components of a path: "//" and "." dropped; ".." removes the previous one, or makes the
// result empty and sets `climbed` when nothing is left to remove.
std::vector<std::string> PathComponents(const std::string& path, bool* climbed = nullptr);
// The absolute path of components ("/" for none).
std::string PathFromComponents(const std::vector<std::string>& parts);
// The process's current directory, of any length; "" when it cannot be read.
std::string CurrentDirectory();
