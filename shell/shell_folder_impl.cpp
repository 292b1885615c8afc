/*
 * Implements the namespace's folders over the file system and TShellNamespace. A folder holds its
 * own object and its list from the desktop; calls with a relative list mostly resolve it through
 * Child and then ask about the object found. BindToObject turns such a child into a folder of the
 * matching kind through MakeFolder. Each kind supplies its own EnumObjects: directories are read
 * lazily, while desktop, computer and trash collect their ids first and hand them out from a list.
 */
#include "shell/shell_folder_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/context_menu.h"
#include "shell/long_paths.h"
#include "shell/namespace_find_data.h"
#include "shell/namespace_paths.h"
#include "shell/namespace_trash.h"
#include "shell/st_messages.h"
#include "shell/string_helpers.h"

namespace {

// Counted in bytes, as Linux file systems count a name: 128 letters of two bytes each make 256 and
// are refused.
constexpr size_t kMaxNameBytes = 255;

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

bool Wanted(uint32_t flags, bool folder, bool hidden) {
  if (hidden && !(flags & SHCONTF_INCLUDEHIDDEN)) return false;
  return folder ? (flags & SHCONTF_FOLDERS) : (flags & SHCONTF_NONFOLDERS);
}

class TListEnum : public ShellEnumIDList {
public:
  explicit TListEnum(std::vector<TPidl> ids) : ids_(std::move(ids)) {}
  TPidl Next() override { return next_ < ids_.size() ? std::move(ids_[next_++]) : nullptr; }

private:
  std::vector<TPidl> ids_;
  size_t next_ = 0;
};

class TDirectoryEnum : public ShellEnumIDList {
public:
  TDirectoryEnum(DIR* dir, uint32_t flags) : dir_(dir), flags_(flags) {}
  ~TDirectoryEnum() override { closedir(dir_); }

  TPidl Next() override {
    while (dirent* e = readdir(dir_)) {
      if (IsDotOrDotDot(e->d_name)) continue;
      bool link = e->d_type == DT_LNK;
      bool folder = e->d_type == DT_DIR;
      // d_type cannot tell what a link points to, and some file systems report DT_UNKNOWN. The
      // first fstatat looks at the entry itself to find a link; the second follows it. A link to a
      // directory thus becomes a directory id with ilfSymlink, a broken link a file id with the
      // same flag.
      if (link || e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (e->d_type == DT_UNKNOWN && fstatat(dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          link = S_ISLNK(st.st_mode);
        folder = fstatat(dirfd(dir_), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (!Wanted(flags_, folder, e->d_name[0] == '.')) continue;
      // An entry for which no id can be made is passed over; returning null would end the
      // enumeration early.
      if (TPidl id = ILMakeId(folder ? ilkDirectory : ilkFile, link ? ilfSymlink : 0, e->d_name))
        return id;
    }
    return nullptr;
  }

private:
  DIR* dir_;
  uint32_t flags_;
};

ShellFolderPtr MakeFolder(const std::shared_ptr<TShellNamespace>& ns, TPidl absolute, const TShellObject& object) {
  switch (object.Kind) {
    case TShellObjectKind::Desktop:
      return std::make_shared<TDesktopFolder>(ns);
    case TShellObjectKind::Computer:
      return std::make_shared<TComputerFolder>(ns, std::move(absolute), object);
    case TShellObjectKind::Trash:
      return std::make_shared<TTrashFolder>(ns, std::move(absolute), object);
    case TShellObjectKind::Volume:
      return std::make_shared<TDirectoryFolder>(ns, std::move(absolute), object);
    // These kinds are checked on disk, since a plain file or a vanished directory cannot be bound.
    default: {
      struct stat st;
      if (StatPath(object.Path, st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
      return std::make_shared<TDirectoryFolder>(ns, std::move(absolute), object);
    }
  }
}

// Never replaces an existing entry.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  TPathAt source(from), target(to);
  if (!source.Valid() || !target.Valid()) return false;
  if (renameat2(source.Dir(), source.Leaf(), target.Dir(), target.Leaf(), RENAME_NOREPLACE) == 0) return true;
  // These two errors can mean that the kernel or the file system does not know the flag. Any
  // other, such as EEXIST, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;  // a file system without the flag: check, then rename
  // The target itself is examined, not what it links to, so a broken link counts as taken. Only
  // ENOENT shows the name to be free; another error refuses the rename.
  if (fstatat(target.Dir(), target.Leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return renameat(source.Dir(), source.Leaf(), target.Dir(), target.Leaf()) == 0;
}

}  // namespace

TNamespaceFolder::TNamespaceFolder(std::shared_ptr<TShellNamespace> ns, TPidl absolute, TShellObject self)
    : ns_(std::move(ns)), absolute_(std::move(absolute)), self_(std::move(self)) {}

// Walks the name down from this folder, making one id per component: under /home/u, "a/b" looks up
// /home/u/a and then /home/u/a/b and returns a list of two ids. One missing component fails the
// whole name.
TPidl TNamespaceFolder::ParseDisplayName(const std::string& name) {
  bool climbed = false;
  std::vector<std::string> parts = PathComponents(name, &climbed);
  // Only names below this folder are accepted. A null character is refused because system calls
  // would stop reading the name there.
  if (!self_.HasRealPath() || name.empty() || name[0] == '/' || climbed ||
      name.find('\0') != std::string::npos)
    return nullptr;
  TPidl list = ILEmpty();
  std::string path = self_.Path;
  for (const std::string& part : parts) {
    path = PathJoin(path, part);
    TPidl id = TShellNamespace::EntryId(path, part);
    if (!id) return nullptr;
    list = ILAppend(list.get(), id.get());
  }
  return list;
}

ShellFolderPtr TNamespaceFolder::BindToObject(const ITEMIDLIST* pidl) {
  // The empty list would resolve to this folder itself, which is not a child to bind.
  if (ILIsEmpty(pidl)) return nullptr;
  std::optional<TShellObject> object = Child(pidl);
  if (!object) return nullptr;
  return MakeFolder(ns_, TPidl(ILCombine(absolute_.get(), pidl)), *object);
}

// Packs the signed order into the low 16 bits with the upper ones zero: -1 becomes 65535, which
// CompareResult reads back as -1.
int32_t TNamespaceFolder::CompareIDs(int32_t, const ITEMIDLIST* a, const ITEMIDLIST* b) {
  if (!a || !b) return 0;
  return static_cast<uint16_t>(static_cast<int16_t>(ns_->CompareIds(self_, a, b)));
}

bool TNamespaceFolder::GetAttributesOf(uint32_t count, const ITEMIDLIST* const* pidls, uint32_t& attributes) {
  const uint32_t mask = attributes;
  // Cleared now so that each failing return below leaves 0. The answer is the AND over all items:
  // with mask 0x21, answers of 0x21 and 0x01 give 0x01.
  attributes = 0;
  if (count == 0 || !pidls) return false;
  uint32_t common = mask;
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<TShellObject> object = Child(pidls[i]);
    uint32_t one = 0;
    if (!object || !ns_->Attributes(*object, mask, one)) return false;
    common &= one;
  }
  attributes = common;
  return true;
}

std::shared_ptr<ShellContextMenu> TNamespaceFolder::GetUIObjectOf(QWidget*, uint32_t count,
                                                                  const ITEMIDLIST* const* pidls) {
  if (count == 0 || !pidls) return nullptr;
  constexpr uint32_t kCapabilities = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
  std::vector<TShellMenuItem> items;
  uint32_t common = kCapabilities;
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<TShellObject> object = Child(pidls[i]);
    if (!object) return nullptr;
    uint32_t one = 0;
    ns_->Attributes(*object, kCapabilities, one);
    common &= one;
    // The menu gets its own copies of the lists, so it can outlive the caller's.
    items.push_back({*object, TPidl(ILClone(pidls[i]))});
  }
  return std::make_shared<ShellContextMenu>(TPidl(ILClone(absolute_.get())), std::move(items), common);
}

bool TNamespaceFolder::GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, std::string& name) {
  std::optional<TShellObject> object = Child(pidl);
  if (!object) return false;
  name = ns_->DisplayName(*object, flags);
  return true;
}

bool TNamespaceFolder::SetNameOf(QWidget*, const ITEMIDLIST* pidl, const std::string& name, uint32_t,
                                 TPidl* newPidl) {
  if (ILCount(pidl) != 1 || !IsValidEntryName(name) || name.size() > kMaxNameBytes) return false;
  std::optional<TShellObject> object = Child(pidl);
  if (!object || object->Kind != TShellObjectKind::Entry) return false;  // virtual items, volumes
  // The directory comes from the object's own path, so the entry stays where it is and only its
  // last component changes.
  if (!RenameNoReplace(object->Path, PathJoin(PathDirName(object->Path), name))) return false;
  if (newPidl) *newPidl = ILMakeId(object->IdKind, object->IdFlags, name);
  return true;
}

bool TNamespaceFolder::GetFindDataOf(const ITEMIDLIST* pidl, TWin32FindData& data) {
  std::optional<TShellObject> object = Child(pidl);
  return object && ns_->FindData(*object, data);
}

// ns is copied, not moved, into the base: arguments are evaluated in no fixed order, so a move
// could empty it before ns->Desktop() runs.
TDesktopFolder::TDesktopFolder(std::shared_ptr<TShellNamespace> ns)
    : TNamespaceFolder(ns, ILEmpty(), ns->Desktop()) {}

TPidl TDesktopFolder::ParseDisplayName(const std::string& name) { return ns_->ParsePath(name); }

// The three fixed roots come first and count as folders, so they are left out without
// SHCONTF_FOLDERS; the desktop directory's entries follow. If that directory cannot be opened, the
// roots are still listed.
std::unique_ptr<ShellEnumIDList> TDesktopFolder::EnumObjects(uint32_t flags) {
  std::vector<TPidl> ids;
  if (flags & SHCONTF_FOLDERS)
    for (const char* root : {"home", "computer", "trash"}) ids.push_back(ILMakeId(ilkRoot, 0, root));
  if (!ns_->DesktopDir().empty()) {
    if (std::unique_ptr<ShellEnumIDList> entries = EnumerateDirectory(ns_->DesktopDir(), flags))
      while (TPidl id = entries->Next()) ids.push_back(std::move(id));
  }
  return std::make_unique<TListEnum>(std::move(ids));
}

std::unique_ptr<ShellEnumIDList> TComputerFolder::EnumObjects(uint32_t flags) {
  std::vector<TPidl> ids;
  if (flags & SHCONTF_FOLDERS)
    for (const TVolume& v : ns_->Mounts().Volumes())
      if (TPidl id = ILMakeId(ilkVolume, 0, v.Mount.Target)) ids.push_back(std::move(id));
  return std::make_unique<TListEnum>(std::move(ids));
}

std::unique_ptr<ShellEnumIDList> TTrashFolder::EnumObjects(uint32_t flags) {
  std::vector<TPidl> ids;
  for (const TTrashEntry& entry : ListTrash(TrashDirectories(ns_->Env(), ns_->Mounts()))) {
    // The whole path serves as the id's name, because entries can come from several trash
    // directories and a last component alone would not tell which.
    TPidl id = TShellNamespace::EntryId(entry.Path, entry.Path);
    if (!id) continue;
    bool folder = ILIdKind(id.get()) == ilkDirectory;
    if (Wanted(flags, folder, entry.DisplayName[0] == '.')) ids.push_back(std::move(id));
  }
  return std::make_unique<TListEnum>(std::move(ids));
}

bool TTrashFolder::GetDetailsOf(const ITEMIDLIST* pidl, int32_t column, std::string& text, int32_t& chars) {
  static constexpr int32_t kCaptions[] = {cbscName, cbscOriginalLoc, cbscDateDeleted, cbscType, cbscSize};
  static constexpr int32_t kChars[] = {18, 18, 14, 18, 9};
  if (column < 0 || column >= 5) return false;
  chars = kChars[column];
  text.clear();
  if (!pidl) {
    text = CobblestepStr(kCaptions[column]);
    return true;
  }
  std::optional<TShellObject> entry = Child(pidl);
  // True with empty text, because false would tell the caller that the columns have ended.
  if (!entry) return true;
  switch (column) {
    case 0: text = TrashEntryDisplayName(entry->Path); break;
    case 1:
      if (std::optional<std::string> original = TrashEntryOriginalPath(entry->Path)) text = PathDirName(*original);
      break;
    case 2:
      if (std::optional<std::string> date = ReadTrashInfoDeletionDate(TrashEntryInfoFile(entry->Path))) {
        // The year is read from characters 0 to 3, the month from 5 and 6, the day from 8 and 9,
        // then hour, minute and second from 11, 14 and 17. Digits must stand there: stoi turns
        // "07" into 7 but throws when it finds no number.
        const auto field = [&](size_t at, size_t length) { return std::stoi(date->substr(at, length)); };
        text = ShortDateTimeText(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2));
      }
      break;
    case 4: {
      TWin32FindData data;
      if (GetFindData(entry->Path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        text = KilobyteText(data.nFileSize);
      break;
    }
    default: break;
  }
  return true;
}

std::unique_ptr<ShellEnumIDList> TDirectoryFolder::EnumObjects(uint32_t flags) {
  return EnumerateDirectory(self_.Path, flags);
}

std::unique_ptr<ShellEnumIDList> EnumerateDirectory(const std::string& path, uint32_t flags) {
  int fd = OpenDirectoryPath(path);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it must be
    // closed here.
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::make_unique<TDirectoryEnum>(dir, flags);
}
