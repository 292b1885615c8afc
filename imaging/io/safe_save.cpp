/*
 * Writes a file so that its old content stays in place until the new one is complete. Data goes to
 * a hidden temporary beside the target, and Commit closes the stream and renames it over the
 * target. If the object dies without Commit, the destructor deletes the temporary.
 */
#include "imaging/io/safe_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/exceptions.h"

namespace fs = std::filesystem;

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

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}
}  // namespace

TSafeSaveFile::TSafeSaveFile(const std::string& target) : target_(Resolved(target)) {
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
      // A taken name leads to the next counter value; another error, or a collision past attempt
      // 100, is thrown.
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
  stream_.reset();
  struct stat old {};
  // An existing target passes on its permission bits; a new one gets 0644 under umask 022.
  const mode_t mode = stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  chmod(tempName_.c_str(), mode);
  if (rename(tempName_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    unlink(tempName_.c_str());
    // Set on failure too: the temporary is already gone.
    committed_ = true;
    throw EFCreateError("Cannot replace file \"" + target_ + "\"", error);
  }
  committed_ = true;
}
