// The mount table: every mount of /proc/self/mountinfo, the volumes the namespace shows under
// Computer, and the drive type of a mount point.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/namespace_environment.h"

struct TMountEntry {
  std::string Root;    // the mounted file system's directory that appears at Target
  std::string Target;  // mount point, escapes decoded
  std::string FsType;
  std::string Source;
  bool ReadOnly = false;
};

// All lines of a mountinfo text, in order; malformed lines are skipped.
std::vector<TMountEntry> ParseMountInfo(std::string_view text);
// Decodes the octal escapes ("\040") of a mountinfo field.
std::string DecodeMountField(std::string_view field);

// Drive types of GetDriveTypeA.
enum : uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

struct TVolume {
  TMountEntry Mount;
  std::string Label;  // from the by-label directory, else the mount point's last component
  bool Removable = false;

  bool IsRoot() const { return Mount.Target == "/"; }
  uint32_t DriveType() const;
  // Network and automounted volumes, and removable ones, are never opened to look inside.
  bool AvoidReading() const;
};

bool IsNetworkFsType(const std::string& fsType);

// The process's view of the mount table, read again when the system reports a change.
class TMountTable {
public:
  explicit TMountTable(const TShellEnvironment& env);
  ~TMountTable();
  TMountTable(const TMountTable&) = delete;
  TMountTable& operator=(const TMountTable&) = delete;

  const std::vector<TMountEntry>& Entries();
  // "/" first, then the volumes in mount order (the last mount of a point wins): mounts under
  // /media, /run/media and /mnt, and device or network mounts outside the system folders.
  // Bind mounts (a root below the file system's top, as containers use) are never volumes;
  // btrfs subvolumes are.
  const std::vector<TVolume>& Volumes();
  // The mount at exactly this path (last mount wins), or null.
  const TMountEntry* FindMount(const std::string& path);
  // The volume whose mount point is this path, or null.
  const TVolume* FindVolume(const std::string& path);
  bool IsMountPoint(const std::string& path) { return FindMount(path) != nullptr; }
  uint32_t DriveType(const std::string& path);
  // Changes whenever the table is read afresh.
  uint64_t Generation() {
    Refresh();
    return generation_;
  }
  // Whether a mount at this path is one not to open (network, autofs, removable).
  bool AvoidReading(const std::string& path);

private:
  std::optional<TVolume> VolumeAt(const std::string& path);
  void Refresh();
  bool Changed();
  void Load();
  TVolume MakeVolume(const TMountEntry& entry);

  static constexpr int64_t kRecheckMs = 100;

  TShellEnvironment env_;
  int64_t checkedAt_ = 0;
  int fd_ = -1;
  bool loaded_ = false;
  uint64_t generation_ = 0;
  bool isProc_ = false;
  struct timespec mtime_ = {};
  off_t size_ = -1;
  ino_t ino_ = 0;
  std::vector<TMountEntry> entries_;
  std::unordered_map<std::string, size_t> byTarget_;  // last entry of each mount point
  std::vector<TVolume> volumes_;
  std::unordered_map<std::string, size_t> volumeByTarget_;
};
