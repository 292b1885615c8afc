#include "shell/namespace_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "shell/namespace_mounts.h"
#include "shell/namespace_paths.h"

namespace {

constexpr off_t kMaxInfoFileSize = 64 * 1024;  // Path= of a 4 KiB path, escaped, fits easily

bool IsRealDirectory(const std::string& path, struct stat* st = nullptr) {
  struct stat s;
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

std::string ReadCapped(const std::string& path, bool& tooLarge) {
  tooLarge = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxInfoFileSize) {
    text.resize(size_t(kMaxInfoFileSize) + 1);
    ssize_t got = read(fd, text.data(), text.size());
    text.resize(got > 0 ? size_t(got) : 0);
    tooLarge = text.size() > size_t(kMaxInfoFileSize);
  } else {
    tooLarge = true;
  }
  close(fd);
  return tooLarge ? "" : text;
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
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::optional<std::string> ReadTrashInfoPath(const std::string& infoFile) {
  bool tooLarge;
  std::string text = ReadCapped(infoFile, tooLarge);
  if (tooLarge) return std::nullopt;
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
    if (!inSection || line.substr(0, 5) != "Path=") continue;
    std::string decoded;
    if (!DecodePercentEscapes(line.substr(5), decoded) || decoded.empty()) return std::nullopt;
    return decoded;
  }
  return std::nullopt;
}

std::vector<TTrashDirectory> TrashDirectories(const TShellEnvironment& env, TMountTable& mounts) {
  std::vector<TTrashDirectory> dirs;
  AddIfPresent(dirs, env.DataHome + "/Trash", "");
  const std::string uid = std::to_string(getuid());
  for (const TVolume& v : mounts.Volumes()) {
    if (v.AvoidReading() && !v.Removable) continue;  // never wait on a network or automount
    std::string top = v.Mount.Target == "/" ? "" : v.Mount.Target;
    struct stat st;
    // $top/.Trash must be a real sticky directory to be trusted
    if (IsRealDirectory(top + "/.Trash", &st) && (st.st_mode & S_ISVTX))
      AddIfPresent(dirs, top + "/.Trash/" + uid, v.Mount.Target);
    AddIfPresent(dirs, top + "/.Trash-" + uid, v.Mount.Target);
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

bool LooksLikeTrashEntry(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos) return false;
  std::string name = PathBaseName(path);
  return !name.empty() && name != "." && name != ".." && PathBaseName(PathDirName(path)) == "files";
}

std::string TrashEntryDisplayName(const std::string& path) {
  std::string name = PathBaseName(path);
  std::string info = PathDirName(PathDirName(path)) + "/info/" + name + ".trashinfo";
  std::optional<std::string> original = ReadTrashInfoPath(info);
  if (!original) return name;
  std::string shown = PathBaseName(*original);
  return shown.empty() ? name : shown;
}
