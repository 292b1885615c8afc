/*
 * Resolves a special folder to a path through its item-id list and collects the files directly
 * inside it, raising the same error whichever step fails.
 */
#include "shell/known_folders.h"

#include "shell/namespace_find_data.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

std::string GetSpecialFolderPath(QWidget* window, TStSpecialRootFolder folder) {
  TPidl pidl;
  std::string path;
  // The path lookup runs only after the location call succeeds, since it needs the list that call
  // fills.
  if (!SHGetSpecialFolderLocation(window, ShellFolders[folder], pidl) || !SHGetPathFromIDListA(pidl.get(), path))
    RaiseStError<ECbShellError>(cbscShellVersionError);
  return path;
}

void GetSpecialFolderFiles(QWidget* window, TStSpecialRootFolder folder, std::vector<std::string>& list) {
  std::string path = GetSpecialFolderPath(window, folder);
  if (!IsDirectory(path)) RaiseStError<ECbShellError>(cbscShellVersionError);
  EnumerateFiles(path, list, false,
                 [](const TSearchRec& entry, bool) { return !(entry.Attr & FILE_ATTRIBUTE_DIRECTORY); });
}
