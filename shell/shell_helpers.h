// Shell helpers: special-folder numbers, the program's own path, directory tests and file
// enumeration.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/namespace_find_data.h"

enum TStSpecialRootFolder : uint8_t {
  sfAltStartup, sfAppData, sfBitBucket, sfCommonAltStartup, sfCommonDesktopDir, sfCommonFavorites,
  sfCommonPrograms, sfCommonStartMenu, sfCommonStartup, sfConnections, sfControls, sfCookies,
  sfDesktop, sfDesktopDir, sfDrives, sfFavorites,
  sfFonts, sfHistory, sfInternet, sfInternetCache, sfNetHood, sfNetwork, sfNone, sfPersonal,
  sfPrinters, sfPrintHood, sfPrograms, sfRecentFiles, sfSendTo, sfStartMenu, sfStartup, sfTemplates,
};

// The shell's special-folder number of each value.
extern const int32_t ShellFolders[32];

// The full path of the running program (from /proc/self/exe); "" when it cannot be read.
std::string ProgramFileName();

// Whether the name is a directory (symbolic links followed).
bool IsDirectory(const std::string& name);

// Takes an entry: forInclusion is true for the listing pass, false for the descent pass.
using TIncludeItemFunc = std::function<bool(const TSearchRec& entry, bool forInclusion)>;

// Appends the full name of every entry of the start folder ("." and ".." first, then the
// folder's entries), then, with subFolders, the contents of each subfolder depth first.
// Works on absolute paths and never changes the working directory; symbolic links to
// directories are listed, not entered. Raises Exception "Invalid starting directory" when the
// start is not a directory and EFOpenError when a subfolder cannot be read.
void EnumerateFiles(const std::string& startDir, std::vector<std::string>& list, bool subFolders,
                    const TIncludeItemFunc& includeItem);
