/*
 * Works out the user's base directories from environment variables and reads single folders out of
 * user-dirs.dirs. FromProcess settles Home first, because both fallbacks are built on it. UserDir
 * reads the file under ConfigHome afresh on each call, and DesktopDirectory filters its answer.
 */
#include "shell/namespace_environment.h"

#include <cstdlib>
#include <fstream>

#include "shell/shell_helpers.h"

namespace {

// Unset and empty variables look the same to callers.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// XDG base directories count only when absolute.
std::string BaseDir(const char* name, const std::string& fallback) {
  std::string value = Variable(name);
  return !value.empty() && value[0] == '/' ? value : fallback;
}

// A lone "/" survives, so the root does not turn into an empty path.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A value of user-dirs.dirs: "$HOME/x" or "/abs", in double quotes, with \" and \\ escapes.
std::string ExpandUserDirValue(std::string value, const std::string& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  std::string plain;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    plain += value[i];
  }
  // $HOME counts only as a whole component: with /home/u as home, $HOME/Desk gives /home/u/Desk,
  // while $HOMER/x and relative values give an empty string.
  if (plain.rfind("$HOME", 0) == 0 && (plain.size() == 5 || plain[5] == '/'))
    return StripTrailingSlashes(home + plain.substr(5));
  if (!plain.empty() && plain[0] == '/') return StripTrailingSlashes(plain);
  return "";
}

}  // namespace

TShellEnvironment TShellEnvironment::FromProcess() {
  TShellEnvironment env;
  env.Home = StripTrailingSlashes(Variable("HOME"));
  if (env.Home.empty()) env.Home.assign(1, '/');
  env.ConfigHome = StripTrailingSlashes(BaseDir("XDG_CONFIG_HOME", env.Home + "/.config"));
  env.DataHome = StripTrailingSlashes(BaseDir("XDG_DATA_HOME", env.Home + "/.local/share"));
  return env;
}

std::string TShellEnvironment::UserDir(const std::string& key) const {
  std::ifstream file(ConfigHome + "/user-dirs.dirs");
  const std::string prefix = "XDG_" + key + "_DIR=";
  std::string line, found;
  while (std::getline(file, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    // A later assignment replaces an earlier one even when it expands to nothing.
    found = ExpandUserDirValue(value, Home);  // the last assignment wins, as in a shell
  }
  return found;
}

std::string TShellEnvironment::DesktopDirectory() const {
  std::string dir = UserDir("DESKTOP");
  if (dir.empty()) dir = Home + "/Desktop";
  // Home/Desktop is tried only when the file yields no value; an XDG folder that does not exist
  // gives an empty result.
  if (dir == Home || !IsDirectory(dir)) return "";
  return dir;
}
