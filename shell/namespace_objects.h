// The Linux namespace behind the shell folders: what each id names, its names, attributes and
// icon, and the parsing of paths into lists.
//
//   []                  Desktop (the XDG desktop directory, else $HOME)
//   [Home]...           $HOME and below
//   [Computer]          "computer:///": File System (/) and the mounted volumes
//   [Computer][vol]...  a volume's mount point and below
//   [Trash]             "trash:///": the entries of the trashes
//   [entry]...          the desktop directory's entries (none when the desktop is $HOME)
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/item_id_list.h"
#include "shell/namespace_environment.h"
#include "shell/namespace_mounts.h"

struct TWin32FindData;

enum class TShellObjectKind : uint8_t { Desktop, Home, Computer, Trash, Volume, TrashEntry, Entry };

// What one list names.
struct TShellObject {
  TShellObjectKind Kind = TShellObjectKind::Desktop;
  std::string Path;     // real path; "" for Computer and Trash
  std::string Name;     // the id's name: file name, mount point, or path in the trash
  uint8_t IdKind = 0;
  uint8_t IdFlags = 0;

  bool HasRealPath() const {
    return Kind == TShellObjectKind::Home || Kind == TShellObjectKind::Volume ||
           Kind == TShellObjectKind::TrashEntry || Kind == TShellObjectKind::Entry;
  }
  bool IsVirtual() const { return !HasRealPath(); }
};

class TShellNamespace {
public:
  // How long a volume's mount point may take to answer a detail asked on demand.
  static constexpr std::chrono::milliseconds kVolumeProbeLimit{250};

  explicit TShellNamespace(const TShellEnvironment& env);

  const TShellEnvironment& Env() const { return env_; }
  // The XDG desktop directory, or "" when the desktop is $HOME.
  const std::string& DesktopDir() const { return desktopDir_; }
  const std::string& DesktopPath() const { return desktopDir_.empty() ? env_.Home : desktopDir_; }
  TMountTable& Mounts() { return mounts_; }
  // The folders that may hold a trash, as of the current mount table.
  const std::vector<std::string>& TrashBases();

  TShellObject Desktop() const;
  // The child that an id names under a parent; nothing when it names none.
  std::optional<TShellObject> Step(const TShellObject& parent, const ITEMIDLIST* id);
  // The object that a relative list names under a base.
  std::optional<TShellObject> Resolve(const TShellObject& base, const ITEMIDLIST* relative);
  std::optional<TShellObject> ResolveAbsolute(const ITEMIDLIST* pidl) { return Resolve(Desktop(), pidl); }

  // The absolute list of a path or URI; null when it names nothing that exists.
  TPidl ParsePath(const std::string& text);
  // The id of an existing entry of a directory (kind from the entry's type); null on failure.
  static TPidl EntryId(const std::string& path, const std::string& name);

  std::string DisplayName(const TShellObject& object, uint32_t flags);
  // Attributes of the mask; false (and 0) when the object has gone.
  bool Attributes(const TShellObject& object, uint32_t mask, uint32_t& attributes);
  // Find data of an object with a real path, or of a volume (from the mount table).
  bool FindData(const TShellObject& object, TWin32FindData& data);
  // Theme icon names to try, best first.
  std::vector<std::string> IconNames(const TShellObject& object, bool open);
  // Order of two ids of the same parent (negative: a first).
  int CompareIds(const TShellObject& parent, const ITEMIDLIST* a, const ITEMIDLIST* b);

private:
  bool VolumeAttributes(const TVolume& volume, uint32_t mask, uint32_t& attributes);
  bool VolumeFindData(const TVolume& volume, TWin32FindData& data);
  bool PathAttributes(const TShellObject& object, uint32_t mask, uint32_t& attributes);
  static bool KindAttributes(const TShellObject& object, uint32_t mask, uint32_t& attributes);
  bool HasSubFolder(const std::string& path, const struct stat& st);
  // The name an id sorts by; `buffer` holds it when it is not the id's own name.
  std::string_view SortName(TShellObjectKind parentKind, const ITEMIDLIST* id, std::string& buffer);

  TShellEnvironment env_;
  std::string desktopDir_;
  TMountTable mounts_;
  std::vector<std::string> trashBases_;
  uint64_t trashBasesGeneration_ = 0;
};

// A valid file name: not empty, no "/" or NUL, not "." or "..".
bool IsValidEntryName(std::string_view name);
