// Whether two names reach one file: by device and inode, whatever the spelling of the path
// ("./a", "d//a", a folder reached through a symbolic link).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  // Nanoseconds; 0 where the file system keeps none. A folder deleted and made again often gets
  // the inode number back, never the birth time.
  int64_t Birth = 0;
  bool operator==(const TFileId&) const = default;
};

// The identity of what the path names (links followed); none when it does not exist.
std::optional<TFileId> FileIdOf(const std::string& path);

// What a save checks before writing over a file: the file it loaded, as it was then.
struct TFileStamp {
  TFileId Id;
  int64_t Modified = 0;  // nanoseconds
  int64_t Size = 0;
  bool operator==(const TFileStamp&) const = default;
};
// None when the path names nothing.
std::optional<TFileStamp> FileStampOf(const std::string& path);

// Both names exist and are one file; where either does not exist (a name already renamed away),
// the names are compared after their "." and ".." parts and doubled slashes are removed.
bool SameFile(const std::string& a, const std::string& b);
