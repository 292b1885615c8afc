/*
 * Turns a set of shell items into menu entries and runs the verb picked from them. One table ties
 * each command offset to its verb and caption; the query numbers entries from it, and the
 * invocation maps an offset back through it. Both go through the same capability and real-path
 * checks, since a verb can be invoked without a query before it. Paste and delete become file
 * operation requests, cut and copy fill the clipboard, and open goes through a replaceable opener.
 */
#include "shell/context_menu.h"

#include <sys/stat.h>

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QPoint>
#include <QUrl>

#include "shell/file_operation_engine.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_folder.h"

namespace {

struct TVerb {
  uint32_t Offset;
  const char* Verb;
  const char* Caption;
};
// The table's order is the menu's order. Offsets are not indexes into it: Cut is the second row
// but has offset 15.
const TVerb kVerbs[] = {{cmdOpen, "open", "Open"},       {cmdCut, "cut", "Cut"},
                        {cmdCopy, "copy", "Copy"},       {cmdPaste, "paste", "Paste"},
                        {cmdRename, "rename", "Rename"}, {cmdDelete, "delete", "Delete"}};

// Packs names for a file operation: a NUL after each and one more to end the list, so "/a" and
// "/b" become "/a\0/b\0\0".
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  return list + '\0';
}

class TPopupMenuChooser : public TMenuChooser {
public:
  uint32_t Choose(const std::vector<TMenuEntry>& entries, int x, int y, QWidget* window) override {
    QMenu menu(window);
    for (const TMenuEntry& entry : entries) {
      QAction* action = menu.addAction(QString::fromStdString(entry.Caption));
      // The id travels in the action's data, so the pick needs no lookup by caption.
      action->setData(entry.Id);
      if (entry.Default) menu.setDefaultAction(action);
    }
    QAction* chosen = menu.exec(QPoint(x, y));
    // Zero stands for a dismissed menu. Open has offset 0, so a caller must number from 1 or
    // higher to tell the two apart.
    return chosen ? chosen->data().toUInt() : 0;
  }
};

class TDesktopOpener : public TFileOpener {
public:
  bool Open(const std::string& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
  }
};

// Borrowed pointers: whoever installs an object keeps it alive until it is replaced or reset to
// null.
TMenuChooser* gChooser = nullptr;
TFileOpener* gOpener = nullptr;

}  // namespace

TMenuChooser& MenuChooser() {
  static TPopupMenuChooser popup;
  return gChooser ? *gChooser : popup;
}

void SetMenuChooser(TMenuChooser* chooser) { gChooser = chooser; }

TFileOpener& FileOpener() {
  static TDesktopOpener desktop;
  return gOpener ? *gOpener : desktop;
}

void SetFileOpener(TFileOpener* opener) { gOpener = opener; }

ShellContextMenu::ShellContextMenu(TPidl parent, std::vector<TShellMenuItem> items, uint32_t capabilities)
    : parent_(std::move(parent)), items_(std::move(items)), capabilities_(capabilities) {}

// A verb that changes or moves the items needs the matching capability of every item.
bool ShellContextMenu::Allows(const std::string& verb) const {
  // Stays 0 for open, paste and unknown verbs, and the test below then passes. Unknown verbs are
  // turned away at the end of InvokeCommand instead.
  uint32_t needed = 0;
  if (verb == "copy") needed = SFGAO_CANCOPY;
  else if (verb == "cut") needed = SFGAO_CANMOVE;
  else if (verb == "rename") needed = SFGAO_CANRENAME;
  else if (verb == "delete") needed = SFGAO_CANDELETE;
  return (capabilities_ & needed) == needed;
}

bool ShellContextMenu::AllHaveRealPaths() const {
  for (const TShellMenuItem& item : items_)
    if (!item.Object.HasRealPath()) return false;
  // An empty selection counts as having no real paths, so it gets no entries and its verbs fail.
  return !items_.empty();
}

std::vector<TMenuEntry> ShellContextMenu::QueryContextMenu(uint32_t firstId, uint32_t lastId,
                                                           uint32_t flags) const {
  std::vector<TMenuEntry> entries;
  if (!AllHaveRealPaths()) return entries;  // virtual items have no verbs yet
  for (const TVerb& verb : kVerbs) {
    if (verb.Offset == cmdRename && (!(flags & CMF_CANRENAME) || items_.size() != 1)) continue;
    if (!Allows(verb.Verb)) continue;
    if (verb.Offset == cmdPaste && !CanPaste()) continue;
    // With firstId 1 and lastId 19, Rename gets 19 and stays, while Delete would get 20 and is
    // left out.
    if (firstId + verb.Offset > lastId) continue;
    entries.push_back({firstId + verb.Offset, verb.Verb, verb.Caption, verb.Offset == cmdOpen});
  }
  return entries;
}

bool ShellContextMenu::InvokeCommand(const TCMInvokeCommandInfo& info) {
  std::string verb = info.Verb;
  // A verb given by name wins over the offset. An offset that matches no row leaves the verb
  // empty, which ends in the final false.
  if (verb.empty())
    for (const TVerb& v : kVerbs)
      if (int(v.Offset) == info.VerbOffset) verb = v.Verb;
  if (!Allows(verb)) return false;
  if (verb == "open") return Open();
  if (verb == "copy") return PutOnClipboard(false);
  if (verb == "cut") return PutOnClipboard(true);
  if (verb == "rename") return items_.size() == 1 && AllHaveRealPaths();
  // Checked again here because the clipboard or the folder may have changed since the menu was
  // built.
  if (verb == "paste") return CanPaste() && Paste(info.hwnd);
  if (verb == "delete") return AllHaveRealPaths() && Delete(info.hwnd);
  return false;  // no property sheet
}

bool ShellContextMenu::CanPaste() const {
  struct stat st;
  // stat follows links, so a link to a folder can be pasted into as well.
  return items_.size() == 1 && AllHaveRealPaths() && stat(items_[0].Object.Path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && ClipboardHasShellItems();
}

bool ShellContextMenu::Paste(QWidget* window) {
  std::vector<std::string> paths;
  bool cut = false;
  if (!ClipboardFilePaths(paths, cut)) return false;
  TFileOpRequest request;
  request.Function = cut ? FO_MOVE : FO_COPY;
  request.From = NameList(paths);
  request.To = NameList({items_[0].Object.Path});
  request.Flags = FOF_RENAMEONCOLLISION | FOF_NOCONFIRMMKDIR;
  request.Owner = window;
  TFileOpResult result = SHFileOperationA(request);
  // After a move the clipboard's paths no longer lead to the files, so it is emptied. A failed
  // move keeps it for another try, and a copy can be pasted again.
  if (cut && result.Code == 0) Clipboard().Clear();
  return result.Code == 0;
}

bool ShellContextMenu::Delete(QWidget* window) {
  std::vector<std::string> paths;
  for (const TShellMenuItem& item : items_) paths.push_back(item.Object.Path);
  TFileOpRequest request;
  request.Function = FO_DELETE;
  request.From = NameList(paths);
  request.Flags = FOF_ALLOWUNDO;
  request.Owner = window;
  return SHFileOperationA(request).Code == 0;
}

bool ShellContextMenu::Open() {
  if (!AllHaveRealPaths()) return false;
  bool all = true;
  // The call stands before "&& all", so a failure does not stop the remaining items from being
  // opened.
  for (const TShellMenuItem& item : items_) all = FileOpener().Open(item.Object.Path) && all;
  return all;
}

bool ShellContextMenu::PutOnClipboard(bool cut) {
  if (!AllHaveRealPaths()) return false;
  // Borrowed from items_, and kept index for index with paths.
  std::vector<const ITEMIDLIST*> lists;
  std::vector<std::string> paths;
  for (const TShellMenuItem& item : items_) {
    lists.push_back(item.Relative.get());
    paths.push_back(item.Object.Path);
  }
  PutShellItemsOnClipboard(parent_.get(), lists, paths, cut);
  return true;
}
