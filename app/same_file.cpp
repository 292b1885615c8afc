/*
 * Identifies files through statx, which reads the identity, times and size in one call, and falls
 * back on comparing path texts when neither name can be looked up.
 */
#include "app/same_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

std::optional<TFileId> FileIdOf(const std::string& path) {
  struct statx st;
  // AT_FDCWD makes a relative path start at the current folder.
  if (path.empty() || statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  TFileId id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  // The mask tells whether the file system supplied a birth time; without it Birth stays 0.
  if (st.stx_mask & STATX_BTIME) id.Birth = int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  return id;
}

std::optional<TFileStamp> FileStampOf(const std::string& path) {
  struct statx st;
  if (path.empty() || statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE, &st) != 0)
    return std::nullopt;
  TFileStamp stamp;
  stamp.Id = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  if (st.stx_mask & STATX_BTIME) stamp.Id.Birth = int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  stamp.Modified = int64_t(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
  stamp.Size = int64_t(st.stx_size);
  return stamp;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const std::optional<TFileId> idA = FileIdOf(a), idB = FileIdOf(b);
  if (idA && idB) return *idA == *idB;
  // Just one of the names was found, so they cannot be one file.
  if (idA || idB) return false;
  namespace fs = std::filesystem;
  // Compares text only: "d/../a" equals "a", but a relative name does not match its absolute form.
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}
