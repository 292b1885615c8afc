#include "platform/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/exceptions.h"

namespace fs = std::filesystem;

TSafeSaveCalls gSafeSaveCalls = {::fsync, ::close};

namespace {
// The file a symbolic link leads to; the name itself otherwise.
std::string Resolved(const std::string& target) {
  std::error_code error;
  if (fs::is_symlink(target, error)) {
    fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) return resolved.string();
  }
  return target;
}

// Read from the process status: setting the umask to learn it would change it for every thread.
mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

mode_t NewFileMode() { return 0666 & ~ProcessUmask(); }

[[noreturn]] void RaiseReplace(const std::string& target, int error) {
  throw EFCreateError("Cannot replace file \"" + target + "\"", error);
}

// A pipe, a device or a folder is never replaced by a file: only a missing name or a regular
// file (the resolved name of a link) may be. A file the process may not write is not replaced
// either, though its folder would allow the rename.
void RefuseOtherNodes(const std::string& target) {
  struct stat node {};
  if (lstat(target.c_str(), &node) != 0) return;  // missing, or its folder fails the creation
  if (!S_ISREG(node.st_mode)) throw EFCreateError("Cannot replace \"" + target + "\": not a regular file", EINVAL);
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) RaiseReplace(target, errno);
}

// The extended attributes of from (ACLs among them) set on the file fd, as far as the process
// may; an attribute that cannot be set is left behind.
void CopyExtendedAttributes(const std::string& from, int fd) {
  const ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(size_t(size) + 1, 0);
  const ssize_t got = listxattr(from.c_str(), names.data(), names.size() - 1);
  if (got <= 0) return;
  std::vector<char> value;
  for (ssize_t at = 0; at < got; at += ssize_t(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    value.resize(size_t(length) + 1);
    const ssize_t read = getxattr(from.c_str(), name, value.data(), value.size() - 1);
    if (read >= 0) fsetxattr(fd, name, value.data(), size_t(read), 0);
  }
}

// The old file's group and extended attributes on the new one, where the process may.
void CarryOver(const std::string& target, const struct stat& old, int fd) {
  if (fchown(fd, uid_t(-1), old.st_gid) != 0) {
    // not a member of that group: the new file keeps the process's
  }
  CopyExtendedAttributes(target, fd);
}
}  // namespace

TSafeSaveFile::TSafeSaveFile(const std::string& target) : target_(Resolved(target)) {
  RefuseOtherNodes(target_);
  static std::atomic<uint32_t> counter{0};
  fs::path path(target_);
  for (int attempt = 0;; ++attempt) {
    tempName_ = (path.parent_path() / ("." + path.filename().string() + ".kvsave-" + std::to_string(getpid()) + "-" +
                                       std::to_string(counter++)))
                    .string();
    try {
      stream_ = std::make_unique<TFileStream>(tempName_, fmCreateExclusive);
      return;
    } catch (const EFileError& e) {
      if (e.SysError() != EEXIST || attempt > 100) throw EFCreateError("Cannot create file \"" + target + "\"", e.SysError());
    }
  }
}

TSafeSaveFile::~TSafeSaveFile() {
  if (committed_) return;
  stream_.reset();
  unlink(tempName_.c_str());
}

void TSafeSaveFile::Commit() {
  RefuseOtherNodes(target_);
  struct stat old {};
  const bool replacing = stat(target_.c_str(), &old) == 0;
  if (replacing) CarryOver(target_, old, stream_->Handle());
  // The data reaches the disk and the last descriptor closes cleanly before the old file goes.
  const int fd = dup(stream_->Handle());
  stream_.reset();
  if (fd < 0) RaiseReplace(target_, errno);
  const bool synced = gSafeSaveCalls.fsync(fd) == 0;
  int error = synced ? 0 : errno;
  if (gSafeSaveCalls.close(fd) != 0 && synced) error = errno;
  if (error) RaiseReplace(target_, error);
  // after the group: a change of group clears the set-group-ID bit
  const mode_t mode = replacing ? (old.st_mode & 07777) : NewFileMode();
  if (chmod(tempName_.c_str(), mode) != 0) RaiseReplace(target_, errno);
  if (rename(tempName_.c_str(), target_.c_str()) != 0) RaiseReplace(target_, errno);
  committed_ = true;
}
