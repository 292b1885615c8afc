// The shell's context menu of items: Open, Cut, Copy, Paste, Rename and Delete, shown through a
// chooser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/item_id_list.h"
#include "shell/namespace_objects.h"

class QWidget;

// Query flags.
enum : uint32_t {
  CMF_NORMAL = 0x0,
  CMF_EXPLORE = 0x4,
  CMF_CANRENAME = 0x10,
  CMF_EXTENDED = 0x80,  // Shift held: the extended verbs (none of ours are)
};

// Command offsets from the first identifier.
enum : uint32_t { cmdOpen = 0, cmdCut = 15, cmdCopy = 16, cmdPaste = 17, cmdRename = 18, cmdDelete = 19 };

struct TMenuEntry {
  uint32_t Id = 0;
  std::string Verb;
  std::string Caption;
  bool Default = false;
};

struct TCMInvokeCommandInfo {
  QWidget* hwnd = nullptr;
  std::string Verb;    // "open", "cut", "copy", "rename", "paste", "properties", "delete"
  int VerbOffset = -1;  // used when Verb is empty: a command offset
  int nShow = 1;
};

struct TShellMenuItem {
  TShellObject Object;
  TPidl Relative;
};

class ShellContextMenu {
public:
  // `capabilities`: the SFGAO_CAN... bits that every item has.
  ShellContextMenu(TPidl parent, std::vector<TShellMenuItem> items, uint32_t capabilities);

  // The entries for these flags, numbered from firstId; none beyond lastId.
  std::vector<TMenuEntry> QueryContextMenu(uint32_t firstId, uint32_t lastId, uint32_t flags) const;
  // Runs a verb. "paste" copies (moves after a cut) the clipboard's files into the one folder
  // item, with collision names; "delete" sends the items to the Trash; "properties" fails (no
  // property sheet); "rename" leaves the editing to the caller.
  bool InvokeCommand(const TCMInvokeCommandInfo& info);

private:
  bool AllHaveRealPaths() const;
  bool Allows(const std::string& verb) const;
  bool Open();
  bool PutOnClipboard(bool cut);
  bool CanPaste() const;
  bool Paste(QWidget* window);
  bool Delete(QWidget* window);

  TPidl parent_;
  std::vector<TShellMenuItem> items_;
  uint32_t capabilities_;
};

// Shows entries to the user and answers the chosen id, or 0 when none was chosen.
class TMenuChooser {
public:
  virtual ~TMenuChooser() = default;
  virtual uint32_t Choose(const std::vector<TMenuEntry>& entries, int x, int y, QWidget* window) = 0;
};

// Opens a file or folder with its default application.
class TFileOpener {
public:
  virtual ~TFileOpener() = default;
  virtual bool Open(const std::string& path) = 0;
};

// The process's chooser (a popup menu) and opener (the desktop's default applications), unless
// others are installed (not owned; null restores the default).
TMenuChooser& MenuChooser();
void SetMenuChooser(TMenuChooser* chooser);
TFileOpener& FileOpener();
void SetFileOpener(TFileOpener* opener);
