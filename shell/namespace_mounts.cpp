/*
 * Keeps a parsed copy of the system's mount table and picks from it the mounts to show as volumes.
 * Lookups first go through Refresh, which at limited intervals asks Changed and, if needed, has
 * Load rebuild the entries, the volumes and both indexes. The indexes hold positions in the
 * vectors, so the four must be rebuilt together. Pointers and references handed out go stale when
 * a later lookup reloads the table; VolumeAt returns a copy instead.
 */
#include "shell/namespace_mounts.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cctype>
#include <cstdlib>
#include <dirent.h>

#include "shell/namespace_paths.h"

namespace {

bool StartsWithDir(const std::string& path, const char* dir) {
  size_t n = std::char_traits<char>::length(dir);
  // The prefix must end at a component boundary: /boot/efi is under /boot, /bootleg is not.
  return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

bool StrictlyUnder(const std::string& path, const char* dir) {
  size_t n = std::char_traits<char>::length(dir);
  // At least one character must follow the slash, so /media and /media/ themselves do not count.
  return path.size() > n + 1 && path.compare(0, n, dir) == 0 && path[n] == '/';
}

bool IsPseudoFsType(const std::string& type) {
  static const char* const kPseudo[] = {
      "proc",     "sysfs",       "devtmpfs",  "devpts",     "cgroup",   "cgroup2", "securityfs",
      "debugfs",  "tracefs",     "configfs",  "fusectl",    "mqueue",   "hugetlbfs", "pstore",
      "bpf",      "binfmt_misc", "efivarfs",  "rpc_pipefs", "nsfs",     "selinuxfs", "nfsd"};
  for (const char* p : kPseudo)
    if (type == p) return true;
  return false;
}

bool UnderSystemDir(const std::string& target) {
  static const char* const kSystem[] = {"/boot", "/proc", "/sys", "/dev", "/run", "/var", "/snap"};
  for (const char* dir : kSystem)
    if (StartsWithDir(target, dir)) return true;
  return false;
}

bool UnderMediaDir(const std::string& target) {
  return StrictlyUnder(target, "/media") || StrictlyUnder(target, "/run/media");
}

// Splits a line on blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

bool HasOption(std::string_view options, std::string_view option) {
  size_t pos = 0;
  // Whole options are compared, so "ro" is not found inside errors=remount-ro.
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(pos, end - pos) == option) return true;
    pos = end + 1;
  }
  return false;
}

// A path that cannot be resolved gives an empty string. Test for that before comparing two
// results, or two failures would look like the same device.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// "\x20"-style escapes of udev's link names.
std::string DecodeHexEscapes(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(fd);
  return text;
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte (\377 is 255). \040 gives 0*64 +
    // 4*8 + 0 = 32, a space. Incomplete escapes are copied as they stand.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<TMountEntry> ParseMountInfo(std::string_view text) {
  std::vector<TMountEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // The line is split before its fields are decoded, because a decoded path may itself contain
    // blanks.
    std::vector<std::string_view> f = Fields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root target options [optional...] - fstype source superoptions
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // The number of optional fields varies, so the file system type and source are found relative
    // to the dash. It needs at least six fields before it and two after it; other lines, blank
    // ones included, are skipped.
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    TMountEntry entry;
    entry.Root = DecodeMountField(f[3]);
    entry.Target = DecodeMountField(f[4]);
    entry.ReadOnly = HasOption(f[5], "ro");
    entry.FsType = DecodeMountField(dash[1]);
    entry.Source = DecodeMountField(dash[2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool IsNetworkFsType(const std::string& t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "fuse.sshfs" || t == "9p";
}

uint32_t TVolume::DriveType() const {
  const std::string& t = Mount.FsType;
  // The order matters: the file system type is checked before Removable, so an iso9660 disc in a
  // removable drive is DRIVE_CDROM, not DRIVE_REMOVABLE.
  if (IsNetworkFsType(t)) return DRIVE_REMOTE;
  if (t == "autofs") return DRIVE_NO_ROOT_DIR;  // nothing there until opened, and opening mounts
  if (t == "iso9660" || t == "udf") return DRIVE_CDROM;
  if (t == "tmpfs" || t == "ramfs") return DRIVE_RAMDISK;
  if (Removable) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

bool TVolume::AvoidReading() const {
  return Removable || Mount.FsType == "autofs" || IsNetworkFsType(Mount.FsType) ||
         DriveType() == DRIVE_CDROM;
}

TMountTable::TMountTable(const TShellEnvironment& env) : env_(env) {
  isProc_ = env_.MountInfo.rfind("/proc/", 0) == 0;
}

TMountTable::~TMountTable() {
  if (fd_ >= 0) close(fd_);
}

// /proc's mount tables report a change as POLLPRI; plain files (tests) by their stat.
bool TMountTable::Changed() {
  if (!loaded_) return true;
  if (isProc_) {
    // With no descriptor there is nothing to poll; reporting a change lets Load try to open the
    // file again.
    if (fd_ < 0) return true;
    struct pollfd p = {fd_, POLLPRI, 0};
    // The timeout of 0 makes this a query that does not wait.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
  }
  struct stat st;
  // A vanished file counts as a change once: Load then stores -1 as the size, and further failures
  // report nothing new.
  if (stat(env_.MountInfo.c_str(), &st) != 0) return size_ != -1;
  return st.st_size != size_ || st.st_ino != ino_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
         st.st_mtim.tv_nsec != mtime_.tv_nsec;
}

// Looks for a change at most every kRecheckMs: listings ask for the table once per item.
void TMountTable::Refresh() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (loaded_ && ms - checkedAt_ < kRecheckMs) return;
  // The time is noted even if nothing turns out to have changed, so the interval restarts with
  // each check.
  checkedAt_ = ms;
  if (Changed()) Load();
}

void TMountTable::Load() {
  std::string text;
  if (isProc_) {
    if (fd_ < 0) fd_ = open(env_.MountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      // The descriptor stays open between loads so that it can be polled, hence each load has to
      // return to the start before reading.
      lseek(fd_, 0, SEEK_SET);
      char buffer[65536];
      ssize_t got;
      while ((got = read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    }
  } else {
    struct stat st;
    // The stat is taken before the read, so a write that falls between the two shows up as a
    // difference at the next check.
    if (stat(env_.MountInfo.c_str(), &st) == 0) {
      size_ = st.st_size;
      ino_ = st.st_ino;
      mtime_ = st.st_mtim;
    } else {
      size_ = -1;
    }
    text = ReadSmallFile(env_.MountInfo);
  }
  loaded_ = true;
  ++generation_;
  entries_ = ParseMountInfo(text);
  byTarget_.clear();
  // A later mount on the same target overwrites the earlier index, so the map leads to the last
  // one listed.
  for (size_t i = 0; i < entries_.size(); ++i) byTarget_[entries_[i].Target] = i;

  volumes_.clear();
  volumeByTarget_.clear();
  std::vector<const TMountEntry*> chosen;  // in mount order, the last mount of a point replacing
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TMountEntry& e = entries_[i];
    if (byTarget_[e.Target] != i || e.Target == "/" || IsPseudoFsType(e.FsType)) continue;
    bool underMedia = UnderMediaDir(e.Target) || StrictlyUnder(e.Target, "/mnt");
    // A bind mount (a root below the file system's top) is not a volume; a btrfs subvolume is.
    bool wholeFs = e.Root == "/" || e.FsType == "btrfs";
    bool device = (e.Source.rfind("/dev/", 0) == 0 && wholeFs) || IsNetworkFsType(e.FsType);
    // Under the media directories and /mnt the source does not matter, and /run/media/u/stick
    // passes although /run is a system directory. Elsewhere it takes a whole device or a network
    // file system outside the system directories: /home on /dev/sda2 is shown, /boot/efi is not.
    if (underMedia || (device && !UnderSystemDir(e.Target))) chosen.push_back(&e);
  }
  auto root = byTarget_.find("/");
  TMountEntry rootEntry;
  rootEntry.Root = rootEntry.Target = "/";
  // The root volume comes first. If the table has no entry for it, or could not be read, a bare
  // one is made, so the list is not empty after a load.
  volumes_.push_back(MakeVolume(root != byTarget_.end() ? entries_[root->second] : rootEntry));
  for (const TMountEntry* e : chosen) volumes_.push_back(MakeVolume(*e));
  for (size_t i = 0; i < volumes_.size(); ++i) volumeByTarget_[volumes_[i].Mount.Target] = i;
}

TVolume TMountTable::MakeVolume(const TMountEntry& entry) {
  TVolume v;
  v.Mount = entry;
  v.Label = PathBaseName(entry.Target);
  // The leading slash alone does not mark a local device, since cifs sources such as
  // //server/share begin with one too.
  if (!IsNetworkFsType(entry.FsType) && !entry.Source.empty() && entry.Source[0] == '/') {
    std::string device = RealPath(entry.Source);
    if (DIR* dir = opendir(env_.DiskByLabel.c_str())) {
      while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        // Both sides are resolved, because the label link and the mount source may name one device
        // by different paths.
        if (!device.empty() && RealPath(env_.DiskByLabel + "/" + d->d_name) == device) {
          v.Label = DecodeHexEscapes(d->d_name);
          break;
        }
      }
      closedir(dir);
    }
    // sdb1 -> sdb, nvme0n1p2 -> nvme0n1, mmcblk0p1 -> mmcblk0
    std::string name = PathBaseName(device.empty() ? entry.Source : device);
    // /sys/block lists whole disks, so a partition's name finds no flag at first and is cut down
    // for the second try. The p goes only when it follows a digit: nvme0n1p2 loses p2, while sdp1
    // becomes sdp. If both tries fail, the flag is left alone.
    for (int attempt = 0; attempt < 2 && !name.empty(); ++attempt) {
      std::string flag = ReadSmallFile(env_.SysBlock + "/" + name + "/removable");
      if (!flag.empty()) {
        v.Removable = flag[0] == '1';
        break;
      }
      while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
      if (name.size() > 1 && name.back() == 'p' && std::isdigit(static_cast<unsigned char>(name[name.size() - 2])))
        name.pop_back();
    }
  }
  // The location overrides a flag of 0. Mounts under /mnt get no such treatment.
  if (UnderMediaDir(entry.Target)) v.Removable = true;
  return v;
}

const std::vector<TMountEntry>& TMountTable::Entries() {
  Refresh();
  return entries_;
}

const std::vector<TVolume>& TMountTable::Volumes() {
  Refresh();
  return volumes_;
}

// Matches the mount point itself; a path inside a mount gives null.
const TMountEntry* TMountTable::FindMount(const std::string& path) {
  Refresh();
  auto it = byTarget_.find(path);
  return it == byTarget_.end() ? nullptr : &entries_[it->second];
}

const TVolume* TMountTable::FindVolume(const std::string& path) {
  Refresh();
  auto it = volumeByTarget_.find(path);
  return it == volumeByTarget_.end() ? nullptr : &volumes_[it->second];
}

// The volume at a mount point, or a volume made for a mount the Computer folder does not show.
std::optional<TVolume> TMountTable::VolumeAt(const std::string& path) {
  // The indexes hold targets as the table writes them, so /mnt/usb/ must lose its slash to match,
  // while the root keeps its own.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (const TVolume* v = FindVolume(p)) return *v;
  const TMountEntry* m = FindMount(p);
  if (!m) return std::nullopt;
  // No label is looked up here, and Removable rests on the location alone, without asking sysfs.
  TVolume v;
  v.Mount = *m;
  v.Removable = UnderMediaDir(m->Target);
  return v;
}

uint32_t TMountTable::DriveType(const std::string& path) {
  std::optional<TVolume> v = VolumeAt(path);
  // DRIVE_NO_ROOT_DIR stands both for a path that is no mount point and for an autofs mount, so
  // the result does not tell them apart.
  return v ? v->DriveType() : DRIVE_NO_ROOT_DIR;
}

bool TMountTable::AvoidReading(const std::string& path) {
  std::optional<TVolume> v = VolumeAt(path);
  // The answer concerns mount points only: a folder inside a network mount gives false.
  return v && v->AvoidReading();
}
