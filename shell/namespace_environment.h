// Where the namespace finds the user's folders and the system's mount information.
#pragma once
#include <string>

struct TShellEnvironment {
  std::string Home;        // $HOME
  std::string ConfigHome;  // $XDG_CONFIG_HOME, else $HOME/.config
  std::string DataHome;    // $XDG_DATA_HOME, else $HOME/.local/share
  std::string MountInfo = "/proc/self/mountinfo";
  std::string DiskByLabel = "/dev/disk/by-label";
  std::string SysBlock = "/sys/block";

  // From the process's environment variables.
  static TShellEnvironment FromProcess();

  // The user directory of an XDG key such as "DESKTOP", read from ConfigHome's user-dirs.dirs;
  // empty when the file does not name it.
  std::string UserDir(const std::string& key) const;
  // The desktop directory: the XDG one when it exists as a directory and is not Home, else "".
  std::string DesktopDirectory() const;
};
