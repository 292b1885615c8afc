/*
 * Turns item id lists into shell objects and paths back into lists, then gives the objects their
 * names and icons. Going down, Resolve calls Step once per id, and the parent's kind decides what
 * an id may name. Going back, ParsePath picks the longest known route that covers the path and
 * adds one id per remaining component. Both directions use the same mount table and the trash
 * folders derived from it. Ids made here must keep the shapes Step accepts: a bare file name for
 * directory entries, a whole path for volumes and trash entries.
 */
#include "shell/namespace_objects.h"

#include <unistd.h>

#include <QMimeDatabase>
#include <QMimeType>
#include <cstdlib>
#include <memory>

#include "shell/long_paths.h"
#include "shell/namespace_paths.h"
#include "shell/namespace_trash.h"
#include "shell/shell_folder.h"

namespace {

constexpr const char* kComputerUri = "computer:///";
constexpr const char* kTrashUri = "trash:///";

// How many leading components of `parts` the route's path covers; -1 when it is no prefix.
int PrefixLength(const std::vector<std::string>& parts, const std::string& route) {
  // Comparing whole components keeps /home/user from matching /home/user2. The route "/" has no
  // components and yields 0, so it covers any path at the lowest rank.
  std::vector<std::string> r = PathComponents(route);
  if (r.size() > parts.size()) return -1;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != parts[i]) return -1;
  return int(r.size());
}

TPidl RootId(const char* name) { return ILMakeId(ilkRoot, 0, name); }

}  // namespace

// Names from ids are joined to a parent's path, so a separator or a dot name here would let a
// child land outside that parent.
bool IsValidEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

TShellNamespace::TShellNamespace(const TShellEnvironment& env)
    : env_(env), desktopDir_(env.DesktopDirectory()), mounts_(env) {}

const std::vector<std::string>& TShellNamespace::TrashBases() {
  const uint64_t generation = mounts_.Generation();
  // Once filled, the list holds at least the home trash, so empty means not built yet. The
  // generation is taken before the rebuild: if the table is read again meanwhile, the older number
  // is stored and the next call rebuilds.
  if (trashBases_.empty() || generation != trashBasesGeneration_) {
    trashBases_ = ::TrashBases(env_, mounts_);
    trashBasesGeneration_ = generation;
  }
  return trashBases_;
}

TShellObject TShellNamespace::Desktop() const {
  TShellObject desktop;
  desktop.Kind = TShellObjectKind::Desktop;
  desktop.Path = DesktopPath();
  return desktop;
}

// A directory entry is not looked up on disk: its name is checked and joined, so the object
// returned may no longer exist. Volumes must be in the current mount table, and trash entries are
// judged by the text of their path.
std::optional<TShellObject> TShellNamespace::Step(const TShellObject& parent, const ITEMIDLIST* id) {
  TShellObject child;
  child.IdKind = ILIdKind(id);
  child.IdFlags = ILIdFlags(id);
  child.Name = std::string(ILIdName(id));
  const bool entryKind = child.IdKind == ilkDirectory || child.IdKind == ilkFile;
  switch (parent.Kind) {
    case TShellObjectKind::Desktop:
      if (child.IdKind == ilkRoot) {
        if (child.Name == "home") {
          child.Kind = TShellObjectKind::Home;
          child.Path = env_.Home;
        } else if (child.Name == "computer") {
          child.Kind = TShellObjectKind::Computer;
        } else if (child.Name == "trash") {
          child.Kind = TShellObjectKind::Trash;
        } else {
          return std::nullopt;
        }
        return child;
      }
      // With the desktop at $HOME there is no separate desktop directory, so entry ids straight
      // under the desktop are refused; those files are reached through Home.
      if (!entryKind || desktopDir_.empty() || !IsValidEntryName(child.Name)) return std::nullopt;
      child.Kind = TShellObjectKind::Entry;
      child.Path = PathJoin(desktopDir_, child.Name);
      return child;
    case TShellObjectKind::Computer:
      if (child.IdKind != ilkVolume || !mounts_.FindVolume(child.Name)) return std::nullopt;
      child.Kind = TShellObjectKind::Volume;
      child.Path = child.Name;
      return child;
    case TShellObjectKind::Trash:
      if (!entryKind || !LooksLikeTrashEntry(child.Name, TrashBases())) return std::nullopt;
      child.Kind = TShellObjectKind::TrashEntry;
      child.Path = child.Name;
      return child;
    default:
      if (!entryKind || !IsValidEntryName(child.Name)) return std::nullopt;
      child.Kind = TShellObjectKind::Entry;
      child.Path = PathJoin(parent.Path, child.Name);
      return child;
  }
}

std::optional<TShellObject> TShellNamespace::Resolve(const TShellObject& base, const ITEMIDLIST* relative) {
  if (!relative) return std::nullopt;
  if (!ILIdSize(relative)) return base;
  std::optional<TShellObject> current = Step(base, relative);
  // Stops at the first id that names nothing, since later ids would have no parent to be read
  // against.
  for (const ITEMIDLIST* id = ILGetNext(relative); current && ILIdSize(id); id = ILGetNext(id))
    current = Step(*current, id);
  return current;
}

TPidl TShellNamespace::EntryId(const std::string& path, const std::string& name) {
  struct stat lst, st;
  if (LStatPath(path, lst) != 0) return nullptr;
  bool link = S_ISLNK(lst.st_mode);
  // The kind follows a link to its target: a link to a directory is an ilkDirectory with
  // ilfSymlink, while a dangling link becomes an ilkFile with that flag.
  bool dir = link ? StatPath(path, st) == 0 && S_ISDIR(st.st_mode) : S_ISDIR(lst.st_mode);
  return ILMakeId(dir ? ilkDirectory : ilkFile, link ? ilfSymlink : 0, name);
}

TPidl TShellNamespace::ParsePath(const std::string& text) {
  if (text.empty()) return ILEmpty();
  if (text.find('\0') != std::string::npos) return nullptr;  // the system would read a shorter path
  if (text == kComputerUri) return RootId("computer");
  if (text == kTrashUri) return RootId("trash");
  std::string absolute = text;
  if (absolute[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) return nullptr;
    absolute = cwd + "/" + text;
  }
  std::vector<std::string> parts = PathComponents(absolute);

  // The longest route wins: desktop directory, then Home, then the volumes.
  int best = -1;
  TPidl head;
  std::string base;
  auto consider = [&](const std::string& route, TPidl routeHead) {
    int length = PrefixLength(parts, route);
    // The strict comparison keeps the first of two equally long routes, so Home wins over a volume
    // mounted at the same place. A null head leaves the earlier choice standing.
    if (length > best && routeHead) {
      best = length;
      head = std::move(routeHead);
      base = route;
    }
  };
  if (!desktopDir_.empty()) consider(desktopDir_, ILEmpty());
  consider(env_.Home, RootId("home"));
  // A path deeper inside a trashed folder gets that folder's entry as its route, and the rest is
  // walked below it. The id's name is the entry's whole path, as Step expects.
  const std::string trashEntry = TrashEntryInTrash(PathFromComponents(parts), TrashBases());
  if (TPidl id = trashEntry.empty() ? nullptr : EntryId(trashEntry, trashEntry))
    consider(trashEntry, ILAppend(RootId("trash").get(), id.get()));
  for (const TVolume& v : mounts_.Volumes()) {
    TPidl volume = ILMakeId(ilkVolume, 0, v.Mount.Target);
    consider(v.Mount.Target, volume ? ILAppend(RootId("computer").get(), volume.get()) : nullptr);
  }
  if (best < 0) return nullptr;

  TPidl list = std::move(head);
  std::string path = base;
  // For /home/u/Desktop/a/b with the desktop at /home/u/Desktop, best is 3, beating 2 for a Home
  // of /home/u and 0 for "/", and the walk adds a and b. Each added component must exist, or the
  // whole parse fails.
  for (size_t i = size_t(best); i < parts.size(); ++i) {
    path = PathJoin(path, parts[i]);
    TPidl id = EntryId(path, parts[i]);
    if (!id) return nullptr;
    list = ILAppend(list.get(), id.get());
  }
  return list;
}

std::string TShellNamespace::DisplayName(const TShellObject& object, uint32_t flags) {
  const bool parsing = flags & SHGDN_FORPARSING;
  const bool inFolder = flags & SHGDN_INFOLDER;
  switch (object.Kind) {
    case TShellObjectKind::Desktop:
      return parsing && !inFolder ? DesktopPath() : "Desktop";
    case TShellObjectKind::Home:
      return parsing && !inFolder ? object.Path : "Home";
    case TShellObjectKind::Computer:
      return parsing ? kComputerUri : "Computer";
    case TShellObjectKind::Trash:
      return parsing ? kTrashUri : "Trash";
    case TShellObjectKind::Volume:
      if (parsing && !inFolder) return object.Path;
      if (object.Path == "/") return "File System";
      if (const TVolume* v = mounts_.FindVolume(object.Path)) return v->Label;
      return PathBaseName(object.Path);
    case TShellObjectKind::TrashEntry:
      if (parsing) return inFolder ? PathBaseName(object.Path) : object.Path;
      return TrashEntryDisplayName(object.Path);
    case TShellObjectKind::Entry:
      return parsing && !inFolder ? object.Path : object.Name;
  }
  return "";
}

std::vector<std::string> TShellNamespace::IconNames(const TShellObject& object, bool open) {
  switch (object.Kind) {
    case TShellObjectKind::Desktop:
      return {"user-desktop"};
    case TShellObjectKind::Home:
      return {"user-home"};
    case TShellObjectKind::Computer:
      return {"computer"};
    case TShellObjectKind::Trash:
      return {"user-trash"};
    case TShellObjectKind::Volume: {
      const TVolume* v = mounts_.FindVolume(object.Path);
      uint32_t type = v ? v->DriveType() : DRIVE_FIXED;
      if (type == DRIVE_REMOTE) return {"folder-remote"};
      if (type == DRIVE_CDROM) return {"media-optical"};
      if (type == DRIVE_REMOVABLE) return {"drive-removable-media"};
      return {"drive-harddisk"};
    }
    default:
      break;
  }
  if (object.IdKind == ilkDirectory) return {open ? "folder-open" : "folder", "folder"};
  static QMimeDatabase mimes;
  // The name in files/ can differ from the original one, so the type of a trash entry comes from
  // its display name. MatchExtension goes by the name and does not read the file's contents.
  std::string name = object.Kind == TShellObjectKind::TrashEntry ? TrashEntryDisplayName(object.Path)
                                                                 : object.Name;
  QMimeType type = mimes.mimeTypeForFile(QString::fromLocal8Bit(name.data(), qsizetype(name.size())),
                                         QMimeDatabase::MatchExtension);
  return {type.iconName().toStdString(), type.genericIconName().toStdString(), "text-x-generic"};
}
