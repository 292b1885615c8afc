// File system calls on absolute paths of any length. A path longer than the system's limit is
// walked through directory descriptors (openat) and its last component reached with fstatat.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

// The directory that holds a path's last component, opened for *at calls, and that component.
// Short paths use the working-directory handle and the whole path; long ones an open descriptor.
// The path must outlive the object.
class TPathAt {
public:
  explicit TPathAt(const std::string& path);
  ~TPathAt();
  TPathAt(const TPathAt&) = delete;
  TPathAt& operator=(const TPathAt&) = delete;

  // False when a directory on the way could not be opened (errno says why).
  bool Valid() const { return dir_ != -1; }
  int Dir() const { return dir_; }
  const char* Leaf() const { return leaf_; }

private:
  int dir_ = -1;
  bool owned_ = false;
  const char* leaf_ = "";
  std::string longLeaf_;
};

// stat and lstat; 0 or -1 with errno.
int StatPath(const std::string& path, struct stat& st);
int LStatPath(const std::string& path, struct stat& st);
// statx of a path (links followed or not); 0 or -1 with errno.
int StatxPath(const std::string& path, bool follow, struct statx& sx);
// A read-only descriptor of a directory, -1 with errno when it cannot be opened.
int OpenDirectoryPath(const std::string& path);
