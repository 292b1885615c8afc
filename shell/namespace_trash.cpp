/*
 * Finds the trashes of the home and of mounted volumes, lists their entries and reads where each
 * came from. Candidate folders are built from the environment and the mount table, then either
 * returned as plain paths or filtered by what is on disk. An entry at files/NAME pairs with
 * info/NAME.trashinfo, whose Path= is read through one process-wide cache behind a mutex.
 * Functions that take an entry's path derive the info file from this layout without checking it,
 * so the path must already be that of an entry directly inside files/.
 */
#include "shell/namespace_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "shell/namespace_mounts.h"
#include "shell/namespace_paths.h"

namespace {

constexpr off_t kMaxInfoFileSize = 64 * 1024;  // Path= of a 4 KiB path, escaped, fits easily

bool IsRealDirectory(const std::string& path, struct stat* st = nullptr) {
  struct stat s;
  // lstat does not follow a final link, so a link to a directory does not count.
  if (lstat(path.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

void AddIfPresent(std::vector<TTrashDirectory>& dirs, const std::string& base, const std::string& top) {
  if (IsRealDirectory(base + "/files") && IsRealDirectory(base + "/info"))
    dirs.push_back({base + "/files", base + "/info", top});
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The text of an info file; nothing when it is not a regular file or larger than the cap.
std::optional<std::string> ReadInfoFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that cannot be opened, a link included because of O_NOFOLLOW, reads as empty text, in
  // which InfoValue then finds nothing.
  if (fd < 0) return std::string();
  struct stat st;
  std::optional<std::string> text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxInfoFileSize) {
    text.emplace();
    // The file may grow after fstat, so the cap is enforced again while reading.
    if (!ReadUpTo(fd, size_t(kMaxInfoFileSize), *text)) text.reset();
  }
  close(fd);
  return text;
}

// The Path= of each info file, kept while the file keeps its modification time and size: a
// listing asks for every name many times (display name, hidden bit, each comparison).
class TInfoPathCache {
public:
  // The stat comes before the parse, so a change in between leaves the old stamp in the cache and
  // the next call parses again. Failed parses are kept as well. The lock is held during the read,
  // so other callers wait, and the result is a copy because a later call may replace or clear the
  // entry.
  std::optional<std::string> PathOf(const std::string& infoFile) {
    struct stat st;
    if (stat(infoFile.c_str(), &st) != 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = entries_.find(infoFile);
    if (it != entries_.end() && it->second.Stamp == st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec &&
        it->second.Size == st.st_size)
      return it->second.Path;
    // Dropping everything bounds the map without tracking age; names still needed are parsed again
    // when asked for.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    TEntry entry{st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_size, ParseInfoPath(infoFile)};
    return entries_.insert_or_assign(infoFile, std::move(entry)).first->second.Path;
  }

private:
  static constexpr size_t kMaxEntries = 100000;
  struct TEntry {
    int64_t Stamp;
    off_t Size;
    std::optional<std::string> Path;
  };
  static std::optional<std::string> ParseInfoPath(const std::string& infoFile);

  std::mutex lock_;
  std::unordered_map<std::string, TEntry> entries_;
};

// The first value of key (with its "=") in the [Trash Info] section of an info file's text.
std::optional<std::string_view> InfoValue(const std::string& text, std::string_view key) {
  // The returned view points into text, which must outlive it.
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[Trash Info]";
      continue;
    }
    // The key carries its "=", so "Path=" cannot match a longer key. The line "Path=a%20b" gives
    // "a%20b", still escaped.
    if (inSection && line.substr(0, key.size()) == key) return line.substr(key.size());
  }
  return std::nullopt;
}

TInfoPathCache& InfoPaths() {
  static TInfoPathCache cache;
  return cache;
}

}  // namespace

bool DecodePercentEscapes(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow: in "a%4" the % is at 1, and 1 + 2 >= 3 fails the decode. On failure,
    // out holds the part decoded so far.
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool ReadUpTo(int fd, size_t cap, std::string& text) {
  text.clear();
  char buffer[8192];
  // A text of exactly cap bytes gets one more read, which has to report the end. Past the cap the
  // loop stops, and text may then hold up to one buffer more than cap.
  while (text.size() <= cap) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    text.append(buffer, size_t(got));
  }
  return false;
}

std::optional<std::string> TInfoPathCache::ParseInfoPath(const std::string& infoFile) {
  std::optional<std::string> text = ReadInfoFile(infoFile);
  if (!text) return std::nullopt;
  std::optional<std::string_view> value = InfoValue(*text, "Path=");
  std::string decoded;
  // An empty path counts as none, which lets TrashEntryOriginalPath call front() on any value it
  // gets.
  if (!value || !DecodePercentEscapes(*value, decoded) || decoded.empty()) return std::nullopt;
  return decoded;
}

std::optional<std::string> ReadTrashInfoPath(const std::string& infoFile) { return InfoPaths().PathOf(infoFile); }

namespace {

struct TTrashCandidate {
  std::string Base;    // holds files/ and info/
  std::string TopDir;  // "" for the home trash
  bool InSharedTrash;  // $top/.Trash/$uid, trusted only below a real sticky $top/.Trash
};

std::vector<TTrashCandidate> TrashCandidates(const TShellEnvironment& env, TMountTable& mounts) {
  std::vector<TTrashCandidate> candidates{{env.DataHome + "/Trash", "", false}};
  const std::string uid = std::to_string(getuid());
  for (const TVolume& v : mounts.Volumes()) {
    if (v.AvoidReading() && !v.Removable) continue;  // never wait on a network or automount
    // The root becomes "", so for user 1000 its trash is /.Trash-1000 and not //.Trash-1000. The
    // candidate still records "/" as its top, since "" marks the home trash.
    std::string top = v.Mount.Target == "/" ? "" : v.Mount.Target;
    candidates.push_back({top + "/.Trash/" + uid, v.Mount.Target, true});
    candidates.push_back({top + "/.Trash-" + uid, v.Mount.Target, false});
  }
  return candidates;
}

}  // namespace

std::vector<std::string> TrashBases(const TShellEnvironment& env, TMountTable& mounts) {
  std::vector<std::string> bases;
  for (TTrashCandidate& candidate : TrashCandidates(env, mounts)) bases.push_back(std::move(candidate.Base));
  return bases;
}

std::vector<TTrashDirectory> TrashDirectories(const TShellEnvironment& env, TMountTable& mounts) {
  std::vector<TTrashDirectory> dirs;
  for (const TTrashCandidate& candidate : TrashCandidates(env, mounts)) {
    struct stat st;
    // For /mnt/d/.Trash/1000, the parent /mnt/d/.Trash must be a real directory with the sticky
    // bit, which keeps ordinary users from removing or renaming each other's folders in it. The
    // /mnt/d/.Trash-1000 form skips this test.
    if (candidate.InSharedTrash &&
        !(IsRealDirectory(PathDirName(candidate.Base), &st) && (st.st_mode & S_ISVTX)))
      continue;
    AddIfPresent(dirs, candidate.Base, candidate.TopDir);
  }
  return dirs;
}

std::vector<TTrashEntry> ListTrash(const std::vector<TTrashDirectory>& dirs) {
  std::vector<TTrashEntry> entries;
  for (const TTrashDirectory& dir : dirs) {
    DIR* d = opendir(dir.Files.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string info = dir.Info + "/" + name + ".trashinfo";
      struct stat st;
      if (lstat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // orphan
      entries.push_back({dir.Files + "/" + name, TrashEntryDisplayName(dir.Files + "/" + name)});
    }
    closedir(d);
  }
  return entries;
}

std::string TrashEntryInTrash(const std::string& path, const std::vector<std::string>& bases) {
  std::string_view rest(path);
  for (const std::string& base : bases) {
    const std::string files = base + "/files/";
    // The match is by text, so the path must already be normalized, as ParsePath does. With base
    // /h/Trash, /h/Trash/files/a/b yields /h/Trash/files/a, while /h/Trash/files/ yields "".
    if (rest.substr(0, files.size()) != files) continue;
    std::string_view name = rest.substr(files.size());
    name = name.substr(0, name.find('/'));
    if (name.empty() || name == "." || name == "..") return "";
    return files + std::string(name);
  }
  return "";
}

bool LooksLikeTrashEntry(const std::string& path, const std::vector<std::string>& bases) {
  const std::string entry = TrashEntryInTrash(path, bases);
  // Equality rejects a path deeper inside a trashed folder, for which the entry found is shorter.
  return !entry.empty() && entry == path;
}

std::string TrashEntryInfoFile(const std::string& path) {
  return PathDirName(PathDirName(path)) + "/info/" + PathBaseName(path) + ".trashinfo";
}

std::optional<std::string> TrashEntryOriginalPath(const std::string& path) {
  std::optional<std::string> original = ReadTrashInfoPath(TrashEntryInfoFile(path));
  if (!original || original->front() == '/') return original;
  // $top/.Trash-$uid or $top/.Trash/$uid
  const std::string base = PathDirName(PathDirName(path));
  // For /mnt/d/.Trash-1000/files/a with Path=docs/a, top is /mnt/d and the result /mnt/d/docs/a.
  // The shared form has one more level to strip.
  std::string top = PathDirName(base);
  if (PathBaseName(top) == ".Trash") top = PathDirName(top);
  return (top == "/" ? "" : top) + "/" + *original;
}

std::optional<std::string> ReadTrashInfoDeletionDate(const std::string& infoFile) {
  // The file is read on each call; the cache holds Path= alone.
  std::optional<std::string> text = ReadInfoFile(infoFile);
  if (!text) return std::nullopt;
  std::optional<std::string_view> value = InfoValue(*text, "DeletionDate=");
  if (!value) return std::nullopt;
  // YYYY-MM-DDThh:mm:ss, digits where digits belong
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // Equal lengths keep the indexing below in range, and refuse a value with a time zone or
  // fractions of a second added.
  if (value->size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = (*value)[i] >= '0' && (*value)[i] <= '9';
    if (kShape[i] == 'd' ? !digit : (*value)[i] != kShape[i]) return std::nullopt;
  }
  return std::string(*value);
}

std::string TrashEntryDisplayName(const std::string& path) {
  std::string name = PathBaseName(path);
  std::string info = TrashEntryInfoFile(path);
  std::optional<std::string> original = ReadTrashInfoPath(info);
  if (!original) return name;
  std::string shown = PathBaseName(*original);
  // A Path= that ends in a slash has an empty last component, so the name in files/ is shown.
  return shown.empty() ? name : shown;
}
