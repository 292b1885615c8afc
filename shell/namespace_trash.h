// The freedesktop trash: the home trash and the volumes' top-directory trashes.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/namespace_environment.h"

class TMountTable;

struct TTrashDirectory {
  std::string Files;   // .../files
  std::string Info;    // .../info
  std::string TopDir;  // the volume whose relative Path= values it holds; "" for the home trash
};

struct TTrashEntry {
  std::string Path;         // the real path in files/
  std::string DisplayName;  // last component of the info file's Path=, else the trash name
};

// Decodes %XX escapes; false on a broken escape.
bool DecodePercentEscapes(std::string_view text, std::string& out);
// Reads a descriptor to its end in as many reads as it takes; false when it holds more than
// `cap` bytes.
bool ReadUpTo(int fd, size_t cap, std::string& text);
// The decoded Path= of an info file; nothing without one, with a broken escape or when the file
// is larger than any valid info file. Each file is read again only once it has changed.
std::optional<std::string> ReadTrashInfoPath(const std::string& infoFile);

// The DeletionDate= of an info file's [Trash Info] section as local date and time
// ("YYYY-MM-DDThh:mm:ss"); nothing without a valid one.
std::optional<std::string> ReadTrashInfoDeletionDate(const std::string& infoFile);
// The info file of a trash entry at a path in files/.
std::string TrashEntryInfoFile(const std::string& path);
// Where a trash entry came from, whole: a relative Path= is taken from the volume's top folder.
std::optional<std::string> TrashEntryOriginalPath(const std::string& path);

// The folders that may hold a trash (holding files/ and info/), home trash first; from the
// environment and the mount table alone.
std::vector<std::string> TrashBases(const TShellEnvironment& env, TMountTable& mounts);

// The trashes that exist: the home trash first, then one per volume top directory.
std::vector<TTrashDirectory> TrashDirectories(const TShellEnvironment& env, TMountTable& mounts);
// Entries of every trash that have an info file, in directory order.
std::vector<TTrashEntry> ListTrash(const std::vector<TTrashDirectory>& dirs);
// The trash entry (a path directly inside the files/ folder of one of the bases) that a path
// names or lies in; "" when it lies in no trash.
std::string TrashEntryInTrash(const std::string& path, const std::vector<std::string>& bases);
// Whether a path names an entry directly inside the files/ folder of one of the bases.
bool LooksLikeTrashEntry(const std::string& path, const std::vector<std::string>& bases);
// The display name of the trash entry at a path in files/.
std::string TrashEntryDisplayName(const std::string& path);
