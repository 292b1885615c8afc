// A file written beside its target and renamed over it only when the save succeeded, so that a
// failed save leaves the existing file as it was. The new file is a new node: it takes the old
// one's mode, and its group and extended attributes (ACLs included) where the process may, but
// not its owner, and other hard links to the old file keep the old content (a save splits them).
#pragma once
#include <memory>
#include <string>

#include "platform/stream.h"

// The system calls of the commit, replaceable so that a test can make them fail.
struct TSafeSaveCalls {
  int (*fsync)(int fd);
  int (*close)(int fd);
};
extern TSafeSaveCalls gSafeSaveCalls;

class TSafeSaveFile {
public:
  // Creates the new file (O_EXCL, mode 0600) in the target's folder; raises EFCreateError, also
  // when the target exists and is not a regular file (a pipe, a device, a folder) or is a file
  // the process may not write ("Cannot replace file").
  explicit TSafeSaveFile(const std::string& target);
  // Deletes the new file unless committed.
  ~TSafeSaveFile();
  TSafeSaveFile(const TSafeSaveFile&) = delete;
  TSafeSaveFile& operator=(const TSafeSaveFile&) = delete;

  TFileStream& Stream() { return *stream_; }
  const std::string& TempName() const { return tempName_; }
  // Flushes the file to disk, closes it and renames it over the target (through a symbolic
  // link), with the old file's mode, or 0666 less the umask for a new file. Raises
  // EFCreateError on any failure, leaving the target as it was; a target that has become
  // something other than a writable regular file meanwhile is refused too.
  void Commit();

private:
  std::string target_;
  std::string tempName_;
  std::unique_ptr<TFileStream> stream_;
  bool committed_ = false;
};
