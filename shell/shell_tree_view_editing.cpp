// Editing the folder tree: in-place rename, new and deleted folders, the shell menu, the
// clipboard verbs and rebuilding a part of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QString>
#include <QTreeView>

#include "shell/change_notify_hub.h"
#include "shell/file_operation.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_paths.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

namespace {

constexpr int kRenameCommand = 19;

// Case is folded through Unicode by way of QString, so AddFolder also treats "ärger" and "Ärger"
// as one name.
std::string UpperCased(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

// Restores the cursor however the work ends.
class TBusyCursor {
public:
  // Qt keeps override cursors on a stack, so this push needs exactly one matching restore. The
  // instance check lets the code run without a GUI application.
  TBusyCursor() {
    if (QGuiApplication::instance()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TBusyCursor() {
    if (QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
  }
};

}  // namespace

// Returning true consumes the event, so the view does not handle it as well. Without toShellMenu
// the event passes through untouched.
bool TStCustomShellTreeView::TContextMenuWatch::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::ContextMenu || !tree_.options_.Contains(toShellMenu)) return false;
  auto* menu = static_cast<QContextMenuEvent*>(event);
  QTreeView* view = tree_.View();
  QPoint at = menu->globalPos();
  if (menu->reason() == QContextMenuEvent::Mouse) {
    // The right-clicked node becomes the selection first.
    if (TTreeNode* node = TShellTreeModel::NodeOf(view->indexAt(menu->pos()))) tree_.SetSelected(node);
  } else if (tree_.selected_) {
    // A menu opened from the keyboard goes to the lower left corner of the selected node.
    // visualRect is in viewport coordinates, hence the viewport's mapToGlobal.
    QRect rect = view->visualRect(tree_.model_->IndexOf(tree_.selected_));
    at = view->viewport()->mapToGlobal(rect.bottomLeft());
  }
  tree_.ShowShellMenu(at.x(), at.y());
  return true;
}

bool TStCustomShellTreeView::CanEdit(TTreeNode* node) {
  bool inherited = true;  // the event's answer is not used
  // The handler runs before EditAllowed, so a change it makes to the selection or the options
  // counts in the answer.
  if (OnEditing && node) OnEditing(this, node, inherited);
  return EditAllowed(node);
}

bool TStCustomShellTreeView::EditAllowed(TTreeNode* node) {
  if (!node || node != selected_ || !options_.Contains(toAllowRename)) return false;
  TStShellItem* folder = NodeFolder(node);
  return folder && folder->GetCanRename();
}

void TStCustomShellTreeView::EditSelected() {
  if (view_ && selected_) view_->edit(model_->IndexOf(selected_));
}

// An empty or unchanged text, or a node that is no longer the selected one, ends the edit before
// anything is renamed. Past that point the parent's children are read again whether or not
// SetNameOf succeeds.
void TStCustomShellTreeView::Edit(TTreeNode* node, const std::string& text) {
  TStShellItem* folder = NodeFolder(selected_);
  if (!folder || node != selected_ || text.empty() || text == folder->DisplayName || !folder->GetCanRename()) return;
  TBusyCursor busy;
  TPidl newRelative;
  TPidl newList;
  if (folder->ParentFolder &&
      folder->ParentFolder->SetNameOf(view_, folder->RelativePidl.get(), text, 0, &newRelative) && newRelative) {
    // SetNameOf hands back a list relative to the parent, so the full list is the parent's plus
    // that: for Desktop/A/old renamed to new, Desktop/A and new give Desktop/A/new.
    TPidl parentList = GetParentPidl(folder->AbsolutePidl.get());
    newList.reset(ILCombine(parentList.get(), newRelative.get()));
  }
  // The siblings come back from the disk: a refused name shows the old one again.
  TPidl oldList(ILClone(folder->AbsolutePidl.get()));
  RefreshSelecting(node->GetParent(), newList ? newList.get() : oldList.get());
}

// Unlike Edit this does not rebuild the siblings: the node's text is changed in place, and
// CustomSort then puts it where the new name belongs.
bool TStCustomShellTreeView::RenameFolder(const std::string& newName) {
  TStShellItem* folder = NodeFolder(selected_);
  if (!folder || !Controller || !Controller->RenameItem(folder, newName)) return false;
  SetNodeText(selected_, newName);
  CustomSort();
  return true;
}

// A read-only parent raises; an unusable name, a parent without a directory path or a failing
// mkdir returns false.
bool TStCustomShellTreeView::AddFolder(const std::string& name) {
  TStShellItem* parent = SelectedFolder;
  if (!parent || !selected_) return false;
  if (parent->GetIsReadOnly()) RaiseStError<ECbInvalidFolder>(cbscFolderReadOnly);
  const std::string base = name.empty() ? std::string(cbscDefaultFolderName) : name;
  if (!IsValidEntryName(base) || base.size() > NAME_MAX) return false;
  std::string dir;
  if (parent->Path.empty() || !SHGetPathFromIDListA(parent->AbsolutePidl.get(), dir)) return false;

  std::vector<std::string> taken;
  {
    TStShellEnumerator listing;
    listing.SetRootPidl(parent->AbsolutePidl.get());
    listing.Execute();
    for (int32_t i = 0; i < listing.Items.GetCount(); ++i)
      taken.push_back(UpperCased(listing.Items.GetShellItem(i)->DisplayName));
  }
  std::string candidate = base;
  // Numbering starts at 2 and ignores case: with "Docs" and "docs (2)" present, asking for "docs"
  // gives "docs (3)".
  for (int counter = 2; std::find(taken.begin(), taken.end(), UpperCased(candidate)) != taken.end(); ++counter)
    candidate = base + " (" + std::to_string(counter) + ")";
  // The counter can push a name that passed the first check over the limit, which counts bytes and
  // not characters.
  if (candidate.size() > NAME_MAX) return false;
  const std::string path = dir == "/" ? "/" + candidate : dir + "/" + candidate;

  if (!selected_->Expanded) Expand(selected_);
  // mkdir fails if the name has appeared since the listing, so an existing folder is not reported
  // as new. The umask narrows the mode.
  if (mkdir(path.c_str(), 0777) != 0) return false;
  // The folder exists by now, so failing to build its list skips the notification but still
  // returns true.
  if (TPidl list = PathToPidl(path, Controller->DesktopFolder.get())) SHChangeNotify(SHCNE_MKDIR, list.get(), nullptr);
  return true;
}

bool TStCustomShellTreeView::DeleteFolder(bool allowUndo, bool confirm) {
  // The root, Home, volumes and the Trash cannot be deleted, as the shell menu has it.
  if (!SelectedFolder || !SelectedFolder->GetCanDelete()) return false;
  TStFileOperation operation(this);
  operation.UseMappings = false;
  operation.GetSourceFiles().Clear();
  operation.GetSourceFiles().Add(SelectedFolder->Path);
  operation.Operation = fopDelete;
  TStFileOpOptionsSet options = operation.GetOptions();
  if (!allowUndo) options = options - TStFileOpOptionsSet{foAllowUndo};
  if (!confirm) options = options + TStFileOpOptionsSet{foNoConfirmation};
  operation.SetOptions(options);
  return operation.Execute();
}

// Device, inode and birth time together recognise a folder after a rename within its file system.
// The birth time tells it from a later folder that was given the same inode number, and stays 0
// where the file system reports none. Device 8:1 is packed as 0x800000001. On failure id is left
// as it was.
bool TStCustomShellTreeView::FolderIdentityOf(const std::string& path, TFolderIdentity& id) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 || !S_ISDIR(st.stx_mode))
    return false;
  id = {(uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, 0};
  if (st.stx_mask & STATX_BTIME) id.Birth = int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  return true;
}

// Climbs from the old parent to the nearest folder that still exists, then searches the children
// and grandchildren of that folder and of its ancestors up to within. If /home/u/a/x moved to
// /home/u/b/x, the search of /home/u/a fails and the one of /home/u finds b/x at the second level.
// An empty string means not found.
std::string TStCustomShellTreeView::FindMovedFolder(const std::string& oldPath, const TFolderIdentity& id,
                                                    const std::string& within) {
  constexpr int kEntriesLooked = 4096;  // per ancestor: a large folder is not read to its end
  // The slash is part of the comparison, so /home/u2 does not count as inside /home/u.
  const auto inside = [&within](const std::string& path) {
    return path == within || path.compare(0, within.size() + 1, within == "/" ? within : within + "/") == 0;
  };
  TFolderIdentity seen;
  std::string start = PathDirName(oldPath);
  while (inside(start) && !FolderIdentityOf(start, seen) && start != within) start = PathDirName(start);
  for (std::string top = start; inside(top); top = PathDirName(top)) {
    std::vector<std::pair<std::string, int>> queue{{top, 0}};
    int looked = 0;
    for (size_t next = 0; next < queue.size() && looked < kEntriesLooked; ++next) {
      DIR* dir = opendir(queue[next].first.c_str());
      if (!dir) continue;
      while (const dirent* entry = readdir(dir)) {
        if (++looked > kEntriesLooked) break;
        const std::string name = entry->d_name;
        // Some file systems do not fill in d_type; such entries go on to FolderIdentityOf, which
        // rejects what is not a directory.
        if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
        const std::string path = PathJoin(queue[next].first, name);
        TFolderIdentity candidate;
        if (!FolderIdentityOf(path, candidate)) continue;
        if (candidate == id) {
          closedir(dir);
          return path;
        }
        // Only folders directly in top are queued, which limits the search to two levels.
        if (queue[next].second < 1) queue.emplace_back(path, queue[next].second + 1);
      }
      closedir(dir);
    }
    if (top == within || top == "/") break;
  }
  return std::string();
}

void TStCustomShellTreeView::Refresh(TTreeNode* node) { RefreshSelecting(node, nullptr); }

// Rebuilds the children of node and puts back the expansion and the selection. Whatever is needed
// afterwards is copied first, because DeleteChildren discards the nodes it would be read from. A
// given reselect list takes the place of the old selection.
void TStCustomShellTreeView::RefreshSelecting(TTreeNode* node, const ITEMIDLIST* reselect) {
  if (!node) node = TopNode();
  if (!node) return;
  const std::string before = selected_ && NodeFolder(selected_) ? NodeFolder(selected_)->Path : "";
  // The remembered identity is of use only if it was taken for the path that is selected now.
  const bool known = selectedIdKnown_ && !before.empty() && selectedIdPath_ == before;
  const TFolderIdentity id = selectedId_;
  bool inside = false;
  // Becomes true for a selection strictly below node; node itself survives the rebuild and needs
  // no restoring.
  for (TTreeNode* up = selected_; up && !inside; up = up->GetParent()) inside = up->GetParent() == node;
  TPidl target(reselect ? ILClone(reselect)
                        : inside && NodeFolder(selected_) ? ILClone(NodeFolder(selected_)->AbsolutePidl.get())
                                                          : nullptr);
  if (reselect) inside = true;
  // What was expanded below the node, parents first.
  std::vector<TPidl> expanded;
  for (TTreeNode* below = node->GetNext(); below; below = below->GetNext()) {
    bool underNode = false;
    for (TTreeNode* up = below->GetParent(); up && !underNode; up = up->GetParent()) underNode = up == node;
    // GetNext walks depth first, so the first node outside the subtree ends it.
    if (!underNode) break;
    if (below->Expanded && NodeFolder(below)) expanded.emplace_back(ILClone(NodeFolder(below)->AbsolutePidl.get()));
  }
  TRedrawOff redraw(view_);
  // The selection leaves the subtree before its nodes are deleted, so selected_ does not point to
  // a deleted one.
  if (inside) SelectQuietly(node);
  DeleteChildren(node);
  // Puts the node back into its unopened state, so that Expand fills it again.
  node->HasChildren = true;
  node->Expanded = false;
  Expand(node);
  // Parents come first, so a nested folder's node exists again by the time it is looked up.
  // Folders that have gone are skipped.
  for (const TPidl& list : expanded)
    if (TTreeNode* again = FindNodeByPidl(list.get())) Expand(again);
  if (!inside) return;
  TTreeNode* now = target ? FindNodeByPidl(target.get()) : nullptr;
  // Renamed or moved below the node with the rest of a burst whose report was lost: found by
  // its identity, and the nodes down to it expanded.
  const std::string within = NodeFolder(node) ? NodeFolder(node)->Path : std::string();
  if (!now && !reselect && known && !within.empty()) {
    const std::string found = FindMovedFolder(before, id, within);
    const std::string prefix = within == "/" ? within : within + "/";
    // Goes down one path component at a time, since a child can be found only after its parent is
    // expanded. With within /home/u and found /home/u/b/x, it expands /home/u/b and then takes
    // /home/u/b/x as the selection.
    for (size_t at = prefix.size(); !found.empty() && at <= found.size();) {
      size_t end = found.find('/', at);
      if (end == std::string::npos) end = found.size();
      TTreeNode* child = FindNodeByPath(found.substr(0, end));
      if (!child) break;
      if (end < found.size()) Expand(child);
      if (end == found.size()) now = child;
      at = end + 1;
    }
  }
  if (!now) now = node;
  SelectQuietly(now);
  redraw.On();
  // SelectQuietly reports nothing, so a refresh that ends on the same path stays silent and a
  // different path is reported once.
  if (NodeFolder(now) && NodeFolder(now)->Path != before) Change(now);
}

bool TStCustomShellTreeView::ShowPropertySheet() {
  return Controller && SelectedFolder && Controller->ShowPropertySheet(SelectedFolder);
}

void TStCustomShellTreeView::CopyToClipboard() {
  if (TStShellItem* folder = NodeFolder(selected_)) folder->CopyToClipboard();
}

void TStCustomShellTreeView::CutToClipboard() {
  if (TStShellItem* folder = NodeFolder(selected_)) folder->CutToClipboard();
}

void TStCustomShellTreeView::PasteFromClipboard() {
  if (TStShellItem* folder = NodeFolder(selected_)) folder->PasteFromClipboard();
}

// Returns the chosen command, or -1 when there is no selected folder or no controller to show a
// menu.
int TStCustomShellTreeView::ShowShellMenu(int x, int y) {
  TStShellItem* folder = NodeFolder(selected_);
  if (!folder || !Controller) return -1;
  const ITEMIDLIST* items[] = {folder->RelativePidl.get()};
  int command = Controller->ExecutePopup(static_cast<const IStShellTreeView*>(this), folder->ParentFolder.get(),
                                         items, 1, x, y, view_);
  // The rename command is carried out here, because it needs the tree's in-place editor.
  if (command == kRenameCommand) EditSelected();
  return command;
}

void TStCustomShellTreeView::InstallContextMenuWatch(QTreeView* view) {
  menuWatch_ = std::make_unique<TContextMenuWatch>(*this);
  view->viewport()->installEventFilter(menuWatch_.get());
  view->installEventFilter(menuWatch_.get());  // the keyboard's menu key
}

void TStCustomShellTreeView::RemoveContextMenuWatch() {
  // The filters come off while the watch still exists. If the view is already gone, dropping the
  // watch is enough.
  if (view_ && menuWatch_) {
    view_->viewport()->removeEventFilter(menuWatch_.get());
    view_->removeEventFilter(menuWatch_.get());
  }
  menuWatch_.reset();
}
