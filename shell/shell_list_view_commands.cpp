// The shell list view toward the user: selection, opening, renaming, the context menu, the
// clipboard verbs, new folders, deletion, the view menu and the compressed colour.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeView>
#include <sys/stat.h>

#include <climits>

#include "shell/change_notify_hub.h"
#include "shell/context_menu.h"
#include "shell/file_operation.h"
#include "shell/namespace_objects.h"
#include "shell/shell_combo_box.h"
#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

namespace {
// The value ExecutePopup returns when rename was picked; ContextMenu answers it by opening the
// caption editor.
constexpr int kRenameCommand = 19;

// Shows the wait cursor for the length of a scope. Qt keeps override cursors on a stack, so each
// set needs exactly one restore; the destructor gives it on every early return.
class TBusyCursor {
public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// Folds only a to z. Other bytes, such as those of accented UTF-8 letters, pass unchanged, so
// names differing in the case of such a letter stay different.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}
}  // namespace

// ---- selection ----

std::vector<TStShellItem*> TStCustomShellListView::SelectedItems() {
  std::vector<TStShellItem*> items;
  // The search starts before row 0 and goes on from the last hit until a negative row ends it.
  // Rows without an item are skipped.
  for (int32_t row = GetNextItem(-1, sdAll, {isSelected}); row >= 0; row = GetNextItem(row, sdAll, {isSelected}))
    if (TStShellItem* item = RowItem(row)) items.push_back(item);
  return items;
}

std::vector<const ITEMIDLIST*> TStCustomShellListView::SelectedPidls() {
  // The pointers are borrowed from the items, so they must be used before an item is renamed or
  // freed.
  std::vector<const ITEMIDLIST*> pidls;
  for (TStShellItem* item : SelectedItems()) pidls.push_back(item->RelativePidl.get());
  return pidls;
}

// Fills selection_ with fresh copies of the selected items. They don't follow later changes to the
// row items, so whatever changes the selection or a selected item has to call this again.
void TStCustomShellListView::RebuildSelectionList() {
  selection_.Clear();
  for (TStShellItem* item : SelectedItems()) {
    auto* copy = new TStShellItem(Controller);
    copy->Assign(*item);
    selection_.Add(copy);
  }
}

void TStCustomShellListView::Click() {
  TCustomListView::Click();
  const int32_t selected = Selected();
  if (selected < 0) return;
  RebuildSelectionList();
  // The handler may destroy the view; an expired token means no member may be touched any more.
  auto life = LifeToken();
  if (OnItemSelected) DoItemSelected(RowItem(selected));
  if (life.expired()) return;
  if (HotTrack) DblClick();
}

void TStCustomShellListView::Change(int32_t row) {
  // Done ahead of the base call and the event, so that handlers find SelectionList() up to date.
  RebuildSelectionList();
  TCustomListView::Change(row);
  // Reports only a row that is now selected; a row losing its selection, or a negative row, just
  // rebuilds the list.
  if (row >= 0 && IsSelected(row) && OnItemSelected) DoItemSelected(RowItem(row));
  if (row >= 0) lastChanged_ = RowItem(row);
}

// ---- opening ----

void TStCustomShellListView::DblClick() {
  TCustomListView::DblClick();
  TStShellItem* item = RowItem(Selected());
  if (!item) return;
  bool defaultAction = true;
  auto life = LifeToken();
  DoItemDblClick(item, defaultAction);
  if (life.expired() || !defaultAction) return;
  // In a dialog, folders are entered and files are left to the handler called above.
  if (OpenDialogMode) {
    if (item->GetIsFolder()) MoveIntoFolder(item);
    return;
  }
  // A file on disk goes to the opener; the test is on IsFileSysFolder, so a folder item that is
  // not a directory on disk lands here too. Other non-folders are executed, as are folders when
  // loOpenFoldersInNewWindow is set. The remaining folders open in this view.
  if (item->IsFileSystem && !item->IsFileSysFolder) {
    FileOpener().Open(item->Path);
  } else if (!item->GetIsFolder() || options_.Contains(loOpenFoldersInNewWindow)) {
    item->Execute();
  } else {
    MoveIntoFolder(item);
  }
}

void TStCustomShellListView::MoveIntoFolder(TStShellItem* item) {
  ObtainController();
  // A local copy keeps the folder valid through all three calls below, whatever becomes of the
  // row's item while the list is refilled.
  TStShellFolder copy(Controller);
  copy.Assign(*item);
  if (!copy.ParentFolder) copy.ParentFolder = Controller->DesktopFolder;
  if (treeView_) treeView_->ListViewFolderChange(&copy, false);
  if (comboBox_) comboBox_->ListViewFolderChange(&copy, false);
  FillList(&copy);
}

// ---- renaming ----

bool TStCustomShellListView::CanEdit(int32_t row) {
  if (!TCustomListView::CanEdit(row)) return false;
  TStShellItem* item = RowItem(row);
  return item && item->GetCanRename() && options_.Contains(loAllowRename);
}

void TStCustomShellListView::Edit(int32_t row, std::string* text) {
  TCustomListView::Edit(row, text);
  TStShellItem* item = RowItem(row);  // the row edited, whatever else is selected
  // Empty or unchanged text ends the edit without touching the disk.
  if (!item || !text || text->empty() || *text == item->DisplayName || !item->GetCanRename()) return;
  TBusyCursor busy;
  TPidl newRelative;
  // Nothing in the item changes unless the folder both accepts the name and hands back the new
  // relative ID.
  if (!item->ParentFolder ||
      !item->ParentFolder->SetNameOf(AllocatedHandle(), item->RelativePidl.get(), *text, SHGDN_NORMAL, &newRelative) ||
      !newRelative)
    return;
  // Has to be taken from the old absolute ID, before that is replaced two lines down.
  TPidl parentList = GetParentPidl(item->AbsolutePidl.get());
  item->RelativePidl.reset(ILClone(newRelative.get()));
  item->AbsolutePidl.reset(ILCombine(parentList.get(), newRelative.get()));
  item->Path = Controller->GetDisplayName(item->ParentFolder.get(), newRelative.get(), SHGDN_FORPARSING);
  item->DisplayName = *text;
  // The copies in selection_ still carry the old name and path.
  RebuildSelectionList();
}

bool TStCustomShellListView::RenameItem(const std::string& newName) {
  TStShellItem* item = RowItem(Selected());
  return item && Controller && Controller->RenameItem(item, newName);
}

// ---- context menu ----

bool TStCustomShellListView::ContextMenu(TPoint screenPos) {
  const int32_t selected = Selected();
  if (!options_.Contains(loShellMenu) || selected < 0 || !Controller) return false;
  TStShellItem* item = RowItem(selected);
  std::vector<const ITEMIDLIST*> pidls = SelectedPidls();
  ShellFolder* folder = item->ParentFolder ? item->ParentFolder.get() : Controller->DesktopFolder.get();
  auto life = LifeToken();
  const int command = Controller->ExecutePopup(static_cast<const IStShellListView*>(this), folder, pidls.data(),
                                               uint32_t(pidls.size()), screenPos.x, screenPos.y, AllocatedHandle());
  // The chosen command may have destroyed the view. The menu was still shown, so the answer is
  // true.
  if (life.expired()) return true;
  if (command == kRenameCommand) EditCaption(selected);
  return true;
}

// ---- verbs ----

void TStCustomShellListView::RunVerb(TStMenuAction action, TStShellItem* item, bool allSelected) {
  if (!item) return;
  ShellFolder* folder = item->ParentFolder ? item->ParentFolder.get()
                                           : (Controller ? Controller->DesktopFolder.get() : nullptr);
  if (!folder) return;
  std::vector<const ITEMIDLIST*> pidls = allSelected ? SelectedPidls() : std::vector<const ITEMIDLIST*>{};
  if (pidls.empty()) pidls.push_back(item->RelativePidl.get());
  InvokeVerb(folder, pidls.data(), action, AllocatedHandle(), uint32_t(pidls.size()));
}

void TStCustomShellListView::CopyToClipboard() {
  TStShellItem* item = RowItem(Selected());
  if (item && item->GetCanCopy()) RunVerb(caCopy, item, true);
}

void TStCustomShellListView::CutToClipboard() {
  TStShellItem* item = RowItem(Selected());
  if (item && item->GetCanCopy()) RunVerb(caCut, item, true);
}

void TStCustomShellListView::PasteFromClipboard() {
  TStShellItem* item = RowItem(Selected());
  // With no row selected the paste goes into the shown folder itself, as a single item seen from
  // its parent.
  if (!item) item = currentFolder_.get();
  if (item && item->GetCanPaste()) RunVerb(caPaste, item, false);
}

bool TStCustomShellListView::ShowPropertySheet() {
  TStShellItem* item = RowItem(Selected());
  if (!item || !item->GetHasPropSheet()) return false;
  // Only the first selected item gets a sheet, even when several rows are selected.
  RunVerb(caProperties, item, false);
  return true;
}

// ---- new folder ----

bool TStCustomShellListView::AddFolder(const std::string& name) {
  if (!currentFolder_) return false;
  // A read-only folder raises an error, while the other refusals return false.
  if (currentFolder_->GetIsReadOnly()) RaiseStError<ECbInvalidFolder>(cbscFolderReadOnly);
  const std::string base = name.empty() ? std::string(cbscDefaultFolderName) : name;
  if (!IsValidEntryName(base) || base.size() > NAME_MAX) return false;
  std::string dir;
  if (!currentFolder_->IsFileSystem || !SHGetPathFromIDListA(currentFolder_->AbsolutePidl.get(), dir)) return false;
  // The root path already ends in a slash and must not get a second.
  if (dir.empty() || dir.back() != '/') dir += '/';
  // A free name: not shown, and not on disk (the filter may hide what is there).
  auto taken = [&](const std::string& candidate) {
    // Shown names are compared without ASCII case, names on disk exactly. lstat also counts a
    // dangling link as taken.
    const std::string upper = UpperAscii(candidate);
    for (TStShellItem* item : display_.List())
      if (UpperAscii(item->DisplayName) == upper) return true;
    struct stat st;
    return lstat((dir + candidate).c_str(), &st) == 0;
  };
  std::string candidate = base;
  // With "Docs" and "docs (2)" shown, a request for "Docs" tries "Docs", then "Docs (2)", and
  // settles on "Docs (3)".
  for (int n = 2; taken(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")";
  const std::string path = dir + candidate;
  if (mkdir(path.c_str(), 0777) != 0) return false;

  ObtainController();
  TPidl list = PathToPidl(path, Controller->DesktopFolder.get());
  // The directory exists by now, so the result is true even if it can't be shown.
  if (!list) return true;
  auto item = std::make_unique<TStShellItem>(list.get(), Controller);
  item->OwnerList = &display_.List();
  bool accept = true;
  if (OnFilterItem) DoFilterItem(item.get(), accept);
  TStShellItem* added = nullptr;
  if (accept) {
    // Ownership passes to display_ only on acceptance; a rejected item is freed on return, though
    // its directory stays on disk.
    added = item.release();
    display_.Add(added);
    if (GetViewStyle() == vsReport) GetItemDetails(added);
  }
  if (FilterActive()) FilterList();
  else SetItemCount(GetShellItems().GetCount());
  if (added) {
    // The row is looked up by caption, since the position in display_ need not be the row. A mask
    // filter may hide the new folder; then nothing is selected or edited.
    const int32_t row = FindCaption(0, added->DisplayName, false, true, false);
    if (row >= 0) {
      SetSelected(row, true);
      SetItemFocused(row);
      MakeVisible(row);
      EditCaption(row);
    }
    if (!FilterActive()) SHChangeNotify(SHCNE_MKDIR, added->AbsolutePidl.get(), nullptr);
  }
  return true;
}

// ---- deleting ----

bool TStCustomShellListView::DeleteItem(bool allowUndo, bool confirm) {
  std::vector<TStShellItem*> items = SelectedItems();
  if (items.empty()) return false;
  TStFileOperation operation(this);
  operation.UseMappings = false;  // selected names are plain names, "=" and all
  // Items without a path are left out; if none has one, the result is false and nothing runs.
  for (TStShellItem* item : items)
    if (!item->Path.empty()) operation.GetSourceFiles().Add(item->Path);
  if (operation.GetSourceFiles().Count() == 0) return false;
  operation.Operation = fopDelete;
  // The flags only take undo away or add silence; passing true for both keeps the operation's own
  // defaults.
  TStFileOpOptionsSet options = operation.GetOptions();
  if (!allowUndo) options.Exclude(foAllowUndo);
  if (!confirm) options.Include(foNoConfirmation);
  operation.SetOptions(options);
  return operation.Execute();
}

// ---- view menu ----

namespace {
// The index is a position in the menu, so the order of its actions must match the 0 to 3 passed by
// the four handlers below.
void CheckOnly(TPopupMenu& menu, int32_t index) {
  const QList<QAction*> actions = menu.Menu()->actions();
  for (int32_t i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == index);
}
}  // namespace

void TStCustomShellListView::DoLargeIconClick() {
  SetViewStyle(vsIcon);
  CheckOnly(*viewMenu_, 0);
}

void TStCustomShellListView::DoSmallIconClick() {
  SetViewStyle(vsSmallIcon);
  CheckOnly(*viewMenu_, 1);
}

void TStCustomShellListView::DoListClick() {
  SetViewStyle(vsList);
  CheckOnly(*viewMenu_, 2);
}

void TStCustomShellListView::DoDetailsClick() {
  SetViewStyle(vsReport);
  CheckOnly(*viewMenu_, 3);
}

// ---- compressed colour ----

void TStCustomShellListView::CustomDrawItem(const TListItem& row, TColor& textColor) {
  TCustomListView::CustomDrawItem(row, textColor);
  if (!options_.Contains(loColorCompressed)) return;
  TStShellItem* item = RowItem(row.Index);
  // Compressed items on a drive of type 2 keep the normal text colour.
  if (item && item->GetIsCompressed() && GetDriveTypeA(item->Path) != 2) textColor = compressedColor_;
}
