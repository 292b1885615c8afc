// Attributes of namespace objects, from mode bits and the mount table (never from access()).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shell/long_paths.h"
#include "shell/namespace_find_data.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_paths.h"
#include "shell/namespace_trash.h"
#include "shell/shell_folder.h"

namespace {

constexpr uint32_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr uint32_t kMoveBits = SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;

bool ParentWritable(const std::string& path) {
  struct stat st;
  return StatPath(PathDirName(path), st) == 0 && (st.st_mode & kWriteBits);
}

}  // namespace

bool TShellNamespace::Attributes(const TShellObject& object, uint32_t mask, uint32_t& attributes) {
  attributes = 0;
  uint32_t a = 0;
  switch (object.Kind) {
    case TShellObjectKind::Desktop:
    case TShellObjectKind::Computer:
      a = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
      break;
    case TShellObjectKind::Trash:
      a = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
      break;
    case TShellObjectKind::Volume: {
      const TVolume* v = mounts_.FindVolume(object.Path);
      if (!v) return false;
      return VolumeAttributes(*v, mask, attributes);
    }
    default:
      return PathAttributes(object, mask, attributes);
  }
  attributes = a & mask;
  return true;
}

// A volume's attributes come from the table alone: a dead network mount cannot hang a listing.
bool TShellNamespace::VolumeAttributes(const TVolume& v, uint32_t mask, uint32_t& attributes) {
  uint32_t a = SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_FOLDER | SFGAO_FILESYSTEM |
               SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
  a |= v.Mount.ReadOnly ? SFGAO_READONLY : SFGAO_DROPTARGET;
  if (v.Removable) a |= SFGAO_REMOVABLE;
  attributes = a & mask;
  return true;
}

// An entry of a folder that may be read but not searched: what its id says (folder or file,
// link, hidden), since nothing more can be learnt.
bool TShellNamespace::KindAttributes(const TShellObject& object, uint32_t mask, uint32_t& attributes) {
  if (object.IdKind != ilkDirectory && object.IdKind != ilkFile) return false;
  uint32_t a = SFGAO_FILESYSTEM;
  if (object.IdKind == ilkDirectory) a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  if (object.IdFlags & ilfSymlink) a |= SFGAO_LINK;
  if (!object.Name.empty() && object.Name[0] == '.') a |= SFGAO_GHOSTED | SFGAO_HIDDEN;
  attributes = a & mask;
  return true;
}

bool TShellNamespace::PathAttributes(const TShellObject& object, uint32_t mask, uint32_t& attributes) {
  if (!(mask & ~uint32_t(SFGAO_SHARE))) return true;  // nothing to read: no item is shared
  struct stat lst, st;
  if (LStatPath(object.Path, lst) != 0) return errno == EACCES && KindAttributes(object, mask, attributes);
  const bool link = S_ISLNK(lst.st_mode);
  if (!link || StatPath(object.Path, st) != 0) st = lst;  // a dangling link stays a link
  const bool dir = S_ISDIR(st.st_mode);
  const bool writable = st.st_mode & kWriteBits;
  const bool home = object.Kind == TShellObjectKind::Home;

  uint32_t a = SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_FILESYSTEM;
  if ((mask & kMoveBits) && !home && object.Path != "/" && !mounts_.IsMountPoint(object.Path) &&
      ParentWritable(object.Path)) {
    a |= kMoveBits;
    if (object.Kind == TShellObjectKind::TrashEntry) a &= ~SFGAO_CANRENAME;  // would orphan its info
  }
  if (dir && writable) a |= SFGAO_DROPTARGET;
  std::string shown = object.Kind == TShellObjectKind::TrashEntry && (mask & (SFGAO_HIDDEN | SFGAO_GHOSTED))
                          ? TrashEntryDisplayName(object.Path)
                          : (home ? std::string() : PathBaseName(object.Path));
  if (!shown.empty() && shown[0] == '.') a |= SFGAO_GHOSTED | SFGAO_HIDDEN;
  if (link) a |= SFGAO_LINK;
  if (!writable) a |= SFGAO_READONLY;
  if ((mask & SFGAO_COMPRESSED) && IsFileCompressed(object.Path))
    a |= SFGAO_COMPRESSED;
  if (dir) a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  if (home) a |= SFGAO_FILESYSANCESTOR;
  if ((mask & SFGAO_HASSUBFOLDER) && dir && HasSubFolder(object.Path, st)) a |= SFGAO_HASSUBFOLDER;
  attributes = a & mask;
  return true;
}

// A subdirectory or a link to one: st_nlink says so on most file systems, else read until the
// first. Automounted, removable and network mount points are not opened.
bool TShellNamespace::HasSubFolder(const std::string& path, const struct stat& st) {
  if (st.st_nlink > 2) return true;
  if (mounts_.AvoidReading(path)) return true;
  int fd = OpenDirectoryPath(path);
  if (fd < 0) return false;
  alignas(8) char buffer[32768];
  bool found = false;
  ssize_t got;
  while (!found && (got = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t pos = 0; !found && pos < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + pos);
      pos += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      if (e->d_type == DT_DIR) {
        found = true;
      } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat target;
        found = fstatat(fd, n, &target, 0) == 0 && S_ISDIR(target.st_mode);
      }
    }
  }
  close(fd);
  return found;
}
