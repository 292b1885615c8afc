// A private namespace for a test: a temporary home with XDG folders and an injected mount table.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/item_id_list.h"
#include "shell/namespace_environment.h"

class TTestNamespace {
public:
  // A home with a Desktop directory named in user-dirs.dirs (unless withDesktop is false) and a
  // mount table holding only "/" plus the given mountinfo lines.
  explicit TTestNamespace(bool withDesktop = true, const std::vector<std::string>& mountLines = {});
  ~TTestNamespace();

  const std::string& Root() const { return root_; }
  const std::string& Home() const { return env_.Home; }
  std::string Desktop() const { return env_.Home + "/Desktop"; }
  const TShellEnvironment& Env() const { return env_; }
  // Lets other users reach the namespace's folders (for checks run as another user).
  void OpenToOthers();
  // Rewrites the mount table ("/" plus the lines) and starts the namespace afresh.
  void SetMounts(const std::vector<std::string>& mountLines);

private:
  std::string root_;
  TShellEnvironment env_;
};

// Runs the event loop until done() holds or ms pass; done()'s last answer.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for ms.
void Pump(int ms);

// Helpers for building files in tests.
void MakeDir(const std::string& path, unsigned mode = 0755);
void MakeFile(const std::string& path, const std::string& content = "", unsigned mode = 0644);
void MakeLink(const std::string& target, const std::string& path);
// A mountinfo line for a mount.
std::string MountLine(int id, const std::string& target, const std::string& fsType, const std::string& source,
                      const std::string& options = "rw");
// Runs a check in a child process as the user nobody (when this process runs as root) and
// answers what it reported: "" when all was well.
std::string RunAsNobody(const std::function<std::string()>& check);
// Runs a check in a child process with a private mount namespace, where mounts made stay; its
// report, or kNoMountNamespace when the namespace could not be made.
std::string RunInMountNamespace(const std::function<std::string()>& check);
inline constexpr const char* kNoMountNamespace = "no private mount namespace";
// A tmpfs on the folder (inside a private mount namespace).
bool MountTmpfs(const std::string& path, const std::string& size = "4m");
// A new ext4 image of the given size in MiB, made with the extra mkfs.ext4 options, mounted through a
// loop device on the folder (inside a private mount namespace); an error text, or "".
std::string MountExt4Image(const std::string& image, const std::string& path, int mebibytes,
                           const std::string& options);
// A one-level-at-a-time list of ids, each given as kind and name.
TPidl MakeList(const std::vector<std::pair<uint8_t, std::string>>& ids);
