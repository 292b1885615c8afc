/*
 * Names, creates, holds and clears up temporary files. KVCreateTempFile draws names from a shared
 * random sequence until an exclusive create succeeds, and KVHoldTempFile puts a shared lock on an
 * open file. KVRemoveStaleTempFiles later recognises files by the same name pattern and deletes
 * those that are old enough and not locked. Directories passed to the naming and clearing
 * functions must end in "/", because names are simply appended.
 */
#include "imaging/core/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/temp_path.h"

namespace {
std::mutex gTempNameLock;
uint32_t gTempSeed = 0;  // never seeded: every run draws the same sequence

bool PathExists(const std::string& name) {
  // lstat does not follow links, so a link with a missing target still counts as a taken name.
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

std::string MakeTempName(const std::string& prefix, const std::string& directory) {
  char digits[9];
  // Always eight digits, so a name is the prefix plus 13 characters, which IsTempFileName relies
  // on.
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(KVTempRandom()));
  return directory + prefix + "-" + digits + ".tmp";
}
}  // namespace

int32_t KVTempRandom() {
  std::lock_guard<std::mutex> lock(gTempNameLock);
  gTempSeed = gTempSeed * 0x08088405u + 1u;
  // Scales the 32-bit state to 0 .. 2147483646 by taking the high half of the product. From seed 0
  // the state becomes 1 and the first result is 0.
  return static_cast<int32_t>((uint64_t(gTempSeed) * 2147483647u) >> 32);
}

void KVResetTempNameGenerator(uint32_t seed) {
  std::lock_guard<std::mutex> lock(gTempNameLock);
  gTempSeed = seed;
}

std::string KVSystemTempPath() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps dir.back() below from being called on an
  // empty string.
  std::string dir = tmp && *tmp ? tmp : "/tmp/";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string KVTempDirectory() {
  if (DefTEMPPATH.empty()) return KVSystemTempPath();
  std::string dir = DefTEMPPATH;
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string KVGetTempFileName(const std::string& prefix, const std::string& directory) {
  std::string name;
  do {
    name = MakeTempName(prefix, directory);
  } while (PathExists(name));
  return name;
}

std::string KVGetTempFileName2() { return KVGetTempFileName("kvtemp", KVTempDirectory()); }

bool KVDirectoryExists(const std::string& name) {
  struct stat st;
  // stat follows links, so a link to a directory is accepted as one.
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void KVForceDirectories(const std::string& dir) {
  if (dir.empty()) throw Exception("Cannot Create Directory");
  std::string path = dir;
  if (path.back() == '/') path.pop_back();
  if (path.empty() || KVDirectoryExists(path)) return;
  std::string parent = path.substr(0, path.rfind('/') + 1);  // empty when there is no "/"
  if (parent == path) return;
  // mkdir makes a single level, so the parents come first: "/a/b/c" recurses with "/a/b/".
  KVForceDirectories(parent);
  ::mkdir(path.c_str(), 0777);
}

int64_t _getfilesize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

namespace {
// Read and replaced without a lock, so set it while no other thread is creating temporary files.
std::function<void(const std::string&)> gTempFileOpenHook;
}  // namespace

void KVSetTempFileOpenHook(std::function<void(const std::string&)> hook) { gTempFileOpenHook = std::move(hook); }

std::unique_ptr<TFileStream> KVCreateTempFile(const std::string& prefix, const std::string& directory,
                                              std::string& fileName) {
  for (;;) {
    std::string name = KVGetTempFileName(prefix, directory);
    // Runs between the test for a free name and the exclusive create, the point at which another
    // process could take the name.
    if (gTempFileOpenHook) gTempFileOpenHook(name);
    try {
      auto file = std::make_unique<TFileStream>(name, fmCreateExclusive);
      // The caller's variable changes only once the file exists.
      fileName = name;
      return file;
    } catch (const EFCreateError& e) {
      // Other errors, such as a missing directory, would come back for each new name and the loop
      // would not end.
      if (e.SysError() != EEXIST) throw;  // only a name taken since the test draws again
    }
  }
}

void KVHoldTempFile(int fd) {
  // Several holders can share this lock, and while one remains the exclusive lock in RemoveIfStale
  // fails. It ends when the last descriptor of this open file is closed.
  if (fd >= 0) ::flock(fd, LOCK_SH | LOCK_NB);
}

namespace {
bool IsTempFileName(const std::string& entry, const std::string& prefix) {
  // 13 is the hyphen, eight digits and ".tmp": "kvtemp-0000002A.tmp" has 6 + 13 characters.
  if (entry.size() != prefix.size() + 13 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  if (entry[prefix.size()] != '-' || entry.compare(entry.size() - 4, 4, ".tmp") != 0) return false;
  for (size_t i = prefix.size() + 1; i < entry.size() - 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// Deletes the file when it is this user's, old enough and held by no process.
bool RemoveIfStale(const std::string& path, int64_t minAgeSeconds) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a named
  // pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Type, owner and age are read from the open descriptor, so they describe the file that gets
  // locked. The lock is tried last, so files that fail the earlier tests are never locked.
  const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     int64_t(std::time(nullptr)) - int64_t(st.st_mtime) >= minAgeSeconds &&
                     ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // The descriptor stays open across the unlink because closing it would give up the exclusive
  // lock.
  const bool removed = stale && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}
}  // namespace

int32_t KVRemoveStaleTempFiles(const std::string& prefix, const std::string& directory, int64_t minAgeSeconds) {
  // An empty directory means the current one; opendir needs it spelled out, while the bare entry
  // name already works as a path.
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  // A directory that cannot be opened counts as nothing removed.
  if (!dir) return 0;
  int32_t removed = 0;
  while (const dirent* entry = ::readdir(dir))
    if (IsTempFileName(entry->d_name, prefix) && RemoveIfStale(directory + entry->d_name, minAgeSeconds)) ++removed;
  ::closedir(dir);
  return removed;
}
