// The viewer as the desktop's default program for its image types: a desktop entry in the
// user's data folder and "xdg-mime default" for the chosen types.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"

class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

struct TProcessResult {
  bool started = false;
  bool exited = false;  // within the time limit
  int exitCode = -1;
};
// Runs argv (argv[0] searched in PATH) and waits up to timeoutMs.
using TProcessRunner = std::function<TProcessResult(const std::vector<std::string>& argv, int timeoutMs)>;
// The runner every registration uses; tests replace it.
TProcessRunner& AssociationProcessRunner();
TProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs);

// The entries of the image extensions that count as chosen in exts (a substring test).
std::vector<std::string> ChosenExtensions(const std::string& exts);
std::string MimeTypeOfExtension(const std::string& ext);
// A path as an Exec argument of a desktop entry, quoted and escaped where needed.
std::string DesktopExecArgument(const std::string& path);
std::string DesktopEntryText(const std::string& caption, const std::string& exePath, const std::string& exeFolder);
std::string DesktopEntryPath();  // $XDG_DATA_HOME/applications/brellwick.desktop

// Writes the desktop entry and makes it the default for the chosen types; skips both when they
// are already so. Raises ERegistryException "Failed to set data for '%s'".
void RegisterFileTypes(const std::string& caption, const std::string& exePath, const std::string& exeFolder,
                       const std::string& exts);
// The first half of RegisterFileTypes: writes the desktop entry when it changed and answers the
// command that makes it the default, or nothing when it is already the default.
std::vector<std::string> FileTypesCommand(const std::string& caption, const std::string& exePath,
                                          const std::string& exeFolder, const std::string& exts);
// The second half: runs that command through a runner.
void RunFileTypesCommand(const std::vector<std::string>& command, const TProcessRunner& runner);
