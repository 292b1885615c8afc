// Paths and files of the special folders.
#pragma once
#include <string>
#include <vector>

#include "shell/shell_helpers.h"

class QWidget;

// The folder's path; raises ECbShellError 110 when it has no list or no path (Computer, Trash).
std::string GetSpecialFolderPath(QWidget* window, TStSpecialRootFolder folder);
// Appends the full names of the folder's files (no subfolders, no directories); raises
// ECbShellError 110 when its path is not an existing directory.
void GetSpecialFolderFiles(QWidget* window, TStSpecialRootFolder folder, std::vector<std::string>& list);
