#include "app/same_file.h"

#include <sys/stat.h>

#include <filesystem>

std::optional<TFileId> FileIdOf(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const std::optional<TFileId> idA = FileIdOf(a), idB = FileIdOf(b);
  if (idA && idB) return *idA == *idB;
  if (idA || idB) return false;
  namespace fs = std::filesystem;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}
