// Selection of the folder tree: finding nodes, selecting folders by path or list, the start-up
// selection and the report of each change.
#include <QTreeView>

#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"


// Searches the nodes the tree holds at the moment, one by one. A folder below a node that has not
// been filled yet gives null even if it exists on disk.
TTreeNode* TStCustomShellTreeView::FindNodeByPidl(const ITEMIDLIST* pidl) const {
  for (TTreeNode* node = TopNode(); node; node = node->GetNext()) {
    TStShellItem* folder = NodeFolder(node);
    if (folder && ILIsEqual(folder->AbsolutePidl.get(), pidl)) return node;
  }
  return nullptr;
}

// The comparison is exact, so a path with a trailing slash does not match one stored without it.
TTreeNode* TStCustomShellTreeView::FindNodeByPath(const std::string& path) const {
  for (TTreeNode* node = TopNode(); node; node = node->GetNext()) {
    TStShellItem* folder = NodeFolder(node);
    if (folder && folder->Path == path) return node;
  }
  return nullptr;
}

TTreeNode* TStCustomShellTreeView::FindParentNode(TStShellItem* item) const {
  if (folders_.GetCount() == 0 || !item) return nullptr;
  TPidl parent = GetParentPidl(item->AbsolutePidl.get());
  return FindNodeByPidl(parent.get());
}

void TStCustomShellTreeView::SetSelected(TTreeNode* node) {
  if (node == selected_) return;
  SelectNode(node);
  if (view_) {
    // setCurrentIndex signals back into ViewCurrentChanged before it returns; syncing_ makes that
    // call return at once, so the change is reported once, by the line below.
    syncing_ = true;
    view_->setCurrentIndex(model_->IndexOf(node));
    syncing_ = false;
  }
  Change(node);
}

void TStCustomShellTreeView::ViewCurrentChanged(TTreeNode* node) {
  if (syncing_ || node == selected_) return;
  SelectNode(node);
  Change(node);
}

void TStCustomShellTreeView::Click() {
  if (OnClick) OnClick(this);
  if (selected_ && HotTrack && !AutoExpand) Expand(selected_);
}

// Reports a selection in stages, and each early return cuts off the later ones: nothing before
// start-up, no SelectedFolder for a node without a folder, and no folder event or list view update
// while loading.
void TStCustomShellTreeView::Change(TTreeNode* node) {
  if (!Started) return;
  if (OnChange) OnChange(this, node);
  LastSelected = selected_;
  TStShellItem* folder = NodeFolder(node);
  if (!folder) return;
  SelectedFolder = folder;
  if (loading_) return;
  if (OnFolderSelected) OnFolderSelected(this, folder);
  // The flag means the change came from the list view. It is used up here, and the list view is
  // not told, which would send the change round in a circle.
  if (ListViewChanging || !listView_) {
    ListViewChanging = false;
    return;
  }
  if (folder->GetIsFolder() || folder->IsDesktop) listView_->TreeViewSelChange(folder);
}

void TStCustomShellTreeView::SetListView(TStCustomShellListView* listView) {
  listView_ = listView;
  // A controller the tree already has is kept; the list view's is adopted only when there is none.
  if (listView && !Controller && listView->Controller) Controller = listView->Controller;
}

void TStCustomShellTreeView::SelectFolder(const std::string& path) {
  if (!Controller) ObtainController();
  TPidl list = PathToPidl(path, Controller->DesktopFolder.get());
  if (!list) RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
  FindAndSelectNode(list.get());
  // Reached only when the selection succeeded, since FindAndSelectNode raises otherwise, so a
  // failed path does not become the start folder.
  startInFolder_ = path;
}

void TStCustomShellTreeView::SelectSpecialFolder(TStSpecialRootFolder folder) {
  TPidl list;
  if (!SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[folder], list))
    RaiseStError<ECbShellError>(cbscShellVersionError);
  FindAndSelectNode(list.get());
}

// Shortens the list until a node matches, then expands downwards again. For Desktop/A/B/C with
// only A in the tree, kept holds C and B; A is expanded, then B is found and expanded, then C.
void TStCustomShellTreeView::FindAndSelectNode(const ITEMIDLIST* pidl) {
  std::vector<TPidl> kept;  // from the pidl up to the found ancestor's child
  TPidl current(ILClone(pidl));
  TTreeNode* found = FindNodeByPidl(current.get());
  while (!found && !ILIsEmpty(current.get())) {
    kept.emplace_back(ILClone(current.get()));
    ILRemoveLastID(current.get());
    found = FindNodeByPidl(current.get());
  }
  TRedrawOff redraw(view_);
  TTreeNode* target = nullptr;
  if (found) {
    Expand(found);
    target = found;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      // The last lookup decides: if the final folder is missing, target is null and the call
      // raises, although the ancestors stay expanded.
      target = FindNodeByPidl(it->get());
      if (target) Expand(target);
    }
  }
  if (!target) {
    redraw.On();
    RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
  }
  MakeVisible(target);
  redraw.On();
  SetSelected(target);
  // Set directly because SetSelected does nothing for a node already selected, and Change returns
  // early before start-up.
  SelectedFolder = NodeFolder(target);
}

void TStCustomShellTreeView::StartupSelection() {
  // Must come first, as Change ignores calls until it is set.
  Started = true;
  if (!Controller) return;
  TPidl start;
  if (!startInFolder_.empty())
    start = PathToPidl(startInFolder_, Controller->DesktopFolder.get());
  else if (specialStartInFolder_ != sfNone)
    SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[specialStartInFolder_], start);
  if (!start) {
    if (listView_ && listView_->DisplayList().GetCount() == 0) listView_->FillList(NodeFolder(TopNode()));
    return;
  }
  if (TTreeNode* node = FindNodeByPidl(start.get())) {
    SetSelected(node);
    // SetSelected is silent when the node is already selected; this call makes sure the start
    // folder is reported.
    Change(node);
    MakeVisible(node);
  } else {
    Change(TopNode());
  }
}

// With existing set, only nodes already in the tree are considered and a miss returns false.
// Otherwise ancestors are expanded as needed and a miss raises.
bool TStCustomShellTreeView::ListViewFolderChange(TStShellItem* item, bool existing) {
  ListViewChanging = true;
  bool found = true;
  if (existing) {
    TTreeNode* node = FindNodeByPidl(item->AbsolutePidl.get());
    found = node != nullptr;
    if (node) SetSelected(node);
  } else {
    FindAndSelectNode(item->AbsolutePidl.get());
  }
  // Change may not have run, for instance when the node was already selected, and a flag left set
  // would swallow the next real change.
  ListViewChanging = false;
  return found;
}

void TStCustomShellTreeView::ListViewFolderCreate(TStShellItem* item) {
  TTreeNode* parent = FindParentNode(item);
  if (!parent || !Controller) return;
  auto* folder = new TStShellFolder(Controller);
  folder->Assign(*item);
  folder->OwnerList = &folders_.List();
  const int32_t index = folders_.Add(folder);
  TTreeNode* node = AddNode(parent, folder->DisplayName);
  // The index in folders_ ties the node to its folder.
  node->Data = index;
  node->ImageIndex = folder->GetIconIndex();
  node->SelectedIndex = folder->GetOpenIconIndex();
  CustomSort();
}
