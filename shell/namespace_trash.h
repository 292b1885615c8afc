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
// The decoded Path= of an info file; nothing without one, with a broken escape or when the file
// is larger than any valid info file.
std::optional<std::string> ReadTrashInfoPath(const std::string& infoFile);

// The trashes that exist: the home trash first, then one per volume top directory.
std::vector<TTrashDirectory> TrashDirectories(const TShellEnvironment& env, TMountTable& mounts);
// Entries of every trash that have an info file, in directory order.
std::vector<TTrashEntry> ListTrash(const std::vector<TTrashDirectory>& dirs);
// Whether a path names an entry directly inside a trash's files/ directory.
bool LooksLikeTrashEntry(const std::string& path);
// The display name of the trash entry at a path in files/.
std::string TrashEntryDisplayName(const std::string& path);
