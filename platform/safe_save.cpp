#include "platform/safe_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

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
  // The data reaches the disk and the last descriptor closes cleanly before the old file goes.
  const int fd = dup(stream_->Handle());
  stream_.reset();
  if (fd < 0) RaiseReplace(target_, errno);
  const bool synced = gSafeSaveCalls.fsync(fd) == 0;
  int error = synced ? 0 : errno;
  if (gSafeSaveCalls.close(fd) != 0 && synced) error = errno;
  if (error) RaiseReplace(target_, error);
  struct stat old {};
  const mode_t mode = stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  if (chmod(tempName_.c_str(), mode) != 0) RaiseReplace(target_, errno);
  if (rename(tempName_.c_str(), target_.c_str()) != 0) RaiseReplace(target_, errno);
  committed_ = true;
}
