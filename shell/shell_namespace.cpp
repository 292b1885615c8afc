/*
 * Holds the process's namespace with its desktop folder and answers shell-style calls from them.
 * Process() builds the pair on first use from the process's environment, and SHSetShellEnvironment
 * replaces both at once. A special folder's number is turned into a path and then into an item
 * list, and lists are turned back into paths by resolving them in the namespace. Change
 * notifications are handed on to the change hub.
 */
#include "shell/shell_namespace.h"

#include "shell/change_notify_hub.h"

#include "shell/shell_folder_impl.h"
#include "shell/shell_helpers.h"

namespace {

// The desktop is built on ns, so the two must be replaced together.
struct TProcessDesktop {
  std::shared_ptr<TShellNamespace> ns;
  ShellFolderPtr desktop;
};

TProcessDesktop& Process() {
  static TProcessDesktop process;
  if (!process.ns) {
    process.ns = std::make_shared<TShellNamespace>(TShellEnvironment::FromProcess());
    process.desktop = std::make_shared<TDesktopFolder>(process.ns);
  }
  return process;
}

// The path of a special folder that lives in the file system; "" when it has none.
std::string SpecialFolderPath(TShellNamespace& ns, int32_t folder) {
  const TShellEnvironment& env = ns.Env();
  // A configured directory counts just when it exists; otherwise the fallback is used. Templates
  // fall back to "", which means no such folder.
  auto xdg = [&](const char* key, const std::string& fallback) {
    std::string dir = env.UserDir(key);
    return !dir.empty() && IsDirectory(dir) ? dir : fallback;
  };
  switch (folder) {
    case 16: return ns.DesktopPath();
    case 5: return xdg("DOCUMENTS", env.Home);
    case 26: return env.ConfigHome;
    case 21: return xdg("TEMPLATES", "");
    case 20: return env.DataHome + "/fonts";
    case 2:
    case 11: return env.DataHome + "/applications";
    case 7: return env.ConfigHome + "/autostart";
    default: return "";
  }
}

}  // namespace

ShellFolderPtr SHGetDesktopFolder() { return Process().desktop; }

std::shared_ptr<TShellNamespace> ShellNamespace() { return Process().ns; }

void SHSetShellEnvironment(const TShellEnvironment& env) {
  // Whoever still holds the former shared pointers keeps the old namespace alive.
  TProcessDesktop& process = Process();
  process.ns = std::make_shared<TShellNamespace>(env);
  process.desktop = std::make_shared<TDesktopFolder>(process.ns);
}

bool SHGetSpecialFolderLocation(QWidget*, int32_t folder, TPidl& pidl) {
  // Cleared first, so an unknown number leaves no old list behind.
  pidl.reset();
  switch (folder) {
    case 0: pidl = ILEmpty(); return true;
    case 17: pidl = ILMakeId(ilkRoot, 0, "computer"); return true;
    case 10: pidl = ILMakeId(ilkRoot, 0, "trash"); return true;
    default: break;
  }
  std::string path = SpecialFolderPath(*ShellNamespace(), folder);
  if (path.empty()) return false;
  pidl = ShellNamespace()->ParsePath(path);
  return pidl != nullptr;
}

bool SHGetPathFromIDListA(const ITEMIDLIST* pidl, std::string& path) {
  std::optional<TShellObject> object = ShellNamespace()->ResolveAbsolute(pidl);
  if (!object) return false;
  // The desktop is answered with its directory, before the test for a real path.
  if (object->Kind == TShellObjectKind::Desktop) {
    path = ShellNamespace()->DesktopPath();
    return true;
  }
  if (!object->HasRealPath()) return false;
  path = object->Path;
  return true;
}

uint32_t GetDriveTypeA(const std::string& path) { return ShellNamespace()->Mounts().DriveType(path); }

uint32_t SHChangeNotifyRegister(QObject* receiver, int32_t, int32_t events, uint32_t message, int32_t count,
                                const TSHChangeNotifyEntry* entries) {
  // Takes exactly one entry per call; 0 reports failure.
  if (!receiver || count != 1 || !entries) return 0;
  return TChangeNotifyHub::Instance().Register(receiver, uint32_t(events), message, entries->pidl,
                                               entries->fRecursive);
}

bool SHChangeNotifyDeregister(uint32_t registration) { return TChangeNotifyHub::Instance().Deregister(registration); }

void SHChangeNotify(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2) {
  TChangeNotifyHub::Instance().Broadcast(code, pidl1, pidl2);
}
