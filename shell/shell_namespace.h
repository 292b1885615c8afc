// The process's namespace: its one desktop folder and the system calls that stand on it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "shell/item_id_list.h"
#include "shell/namespace_environment.h"
#include "shell/shell_folder.h"

class QObject;
class QWidget;
class TShellNamespace;

// The process's one desktop. GUI thread only.
ShellFolderPtr SHGetDesktopFolder();
// Starts the process's namespace afresh from an environment (tests; a changed home).
void SHSetShellEnvironment(const TShellEnvironment& env);
std::shared_ptr<TShellNamespace> ShellNamespace();

// Special folders by their shell number: 0 desktop, 2 and 11 applications, 5 documents,
// 7 autostart, 10 Trash, 16 desktop directory, 17 Computer, 20 fonts, 21 templates,
// 26 configuration. Others, and folders that do not exist, give no list.
bool SHGetSpecialFolderLocation(QWidget* window, int32_t folder, TPidl& pidl);
// The real path of a list; false for Computer, Trash and what does not resolve.
bool SHGetPathFromIDListA(const ITEMIDLIST* pidl, std::string& path);
// 1 not a mount point, 2 removable, 3 fixed, 4 network, 5 optical, 6 RAM.
uint32_t GetDriveTypeA(const std::string& path);

// Change notification through the process's change hub; the receiver gets TShellChangeEvents.
struct TSHChangeNotifyEntry {
  const ITEMIDLIST* pidl = nullptr;
  bool fRecursive = false;
};
uint32_t SHChangeNotifyRegister(QObject* receiver, int32_t sources, int32_t events, uint32_t message,
                                int32_t count, const TSHChangeNotifyEntry* entries);
bool SHChangeNotifyDeregister(uint32_t registration);
// An in-process change broadcast to every matching registration.
void SHChangeNotify(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2);
