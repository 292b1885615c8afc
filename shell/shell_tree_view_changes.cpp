// The folder tree following the disk: nodes added, removed and renamed as the notification
// component reports changes, and the folders it has filled watched for them.
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "shell/change_notify_hub.h"
#include "shell/namespace_paths.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"

namespace {

// Climbs from node towards the top, so root counts as part of its own subtree and a null node
// gives false.
bool InSubtree(const TTreeNode* node, const TTreeNode* root) {
  for (; node; node = node->GetParent())
    if (node == root) return true;
  return false;
}

// The first node after the subtree in tree order, or null.
TTreeNode* NodeAfterSubtree(TTreeNode* node) {
  // Climbs until some level has a later sibling: for the last child of A, with B after A, the
  // answer is B. The children of node are passed over, as they go away with it.
  for (TTreeNode* up = node; up; up = up->GetParent()) {
    TTreeNode* parent = up->GetParent();
    if (parent && up->Index() + 1 < parent->Count()) return parent->Item(up->Index() + 1);
    if (!parent) return nullptr;
  }
  return nullptr;
}

// The node before in tree order, or null.
TTreeNode* NodeBefore(TTreeNode* node) {
  TTreeNode* parent = node->GetParent();
  if (!parent) return nullptr;
  if (node->Index() == 0) return parent;
  // An expanded previous sibling has its own descendants between itself and node, so the last
  // child is followed down to one that is collapsed or empty.
  TTreeNode* before = parent->Item(node->Index() - 1);
  while (before->Expanded && before->Count() > 0) before = before->Item(before->Count() - 1);
  return before;
}

}  // namespace

TTreeNode::~TTreeNode() {
  // A non-empty WatchedDir means the node holds one watch, so whoever releases it earlier must
  // also clear the string, as NodeRenamed does, or it would be released twice.
  if (!WatchedDir.empty()) TChangeNotifyHub::Instance().Release(WatchedDir);
}

void TStCustomShellTreeView::SetMaxNotifications(int32_t value) {
  maxNotifications_ = value;
  if (notification_) notification_->MaxNotifications = value;
}

// Its sub-folders are watched too, up to kWatchedSubFolders: a folder moved into one of them is
// reported as moved there, where the move would otherwise read as a removal.
void TStCustomShellTreeView::WatchFilledFolder(TTreeNode* node) {
  WatchNodeFolder(node);
  for (int32_t i = 0; i < std::min(node->Count(), kWatchedSubFolders); ++i) WatchNodeFolder(node->Item(i));
}

void TStCustomShellTreeView::WatchNodeFolder(TTreeNode* node) {
  TStShellItem* folder = NodeFolder(node);
  // A node that already holds a watch is skipped, so repeated calls still leave one Watch to match
  // one Release.
  if (!folder || folder->Path.empty() || !node->WatchedDir.empty()) return;
  std::string path;
  if (!SHGetPathFromIDListA(folder->AbsolutePidl.get(), path)) return;
  // The node keeps its own copy of the watched path, because Release needs the old one after a
  // rename has changed the folder item.
  node->WatchedDir = path;
  TChangeNotifyHub::Instance().Watch(path);
}

TTreeNode* TStCustomShellTreeView::NodeOfItem(TStShellItem* item) const {
  // The item's ID list is tried first; the path is a fallback for items that have one.
  TTreeNode* node = FindNodeByPidl(item->AbsolutePidl.get());
  if (!node && !item->Path.empty()) node = FindNodeByPath(item->Path);
  return node;
}

TTreeNode* TStCustomShellTreeView::ParentNodeOfItem(TStShellItem* item) const {
  TTreeNode* parent = FindParentNode(item);
  // For /data/docs the fallback looks up the node of /data. The root has no directory above it and
  // is left out.
  if (!parent && !item->Path.empty() && item->Path != "/") parent = FindNodeByPath(PathDirName(item->Path));
  return parent;
}

void TStCustomShellTreeView::SelectNode(TTreeNode* node) {
  // Records the selection only: the view is not moved and Change is not raised.
  selected_ = node;
  SelectedFolder = NodeFolder(node);
  // A path no longer there keeps the identity read while it was.
  const std::string path = SelectedFolder ? SelectedFolder->Path : std::string();
  if (path == selectedIdPath_) return;
  TFolderIdentity id;
  // Leaving before the assignments keeps the last path and its identity together as a matching
  // pair.
  if (!path.empty() && !FolderIdentityOf(path, id)) return;
  selectedIdPath_ = path;
  selectedId_ = id;
  selectedIdKnown_ = !path.empty();
}

void TStCustomShellTreeView::FreeNodeFolder(TTreeNode* node) {
  TStShellItem* folder = NodeFolder(node);
  if (!folder) return;
  // SelectedFolder points at an item held in folders_, so it is cleared before that item goes.
  // selected_ stays, and a caller that keeps the node must set SelectedFolder again.
  if (folder == SelectedFolder) SelectedFolder = nullptr;
  folders_.Empty(node->Data);
}

void TStCustomShellTreeView::SelectQuietly(TTreeNode* node) {
  SelectNode(node);
  if (!view_) return;
  // The selection is recorded before the view moves, and syncing_ is up while setCurrentIndex
  // emits its signals, which marks the change as the tree's own.
  syncing_ = true;
  view_->setCurrentIndex(model_->IndexOf(node));
  syncing_ = false;
}

void TStCustomShellTreeView::ShellEvent(void*, TStShellItem* oldItem, TStShellItem* newItem,
                                        TStNotifyEventsSet events) {
  // Runs before any node changes, so a handler still finds the tree in its former state, and it is
  // called even when there is no old item.
  DoShellChangeNotify(oldItem, newItem, events.Bits());
  if (!oldItem || destroying_) return;
  const bool files = options_.Contains(toShowFiles);
  // Creation and deletion end the handling here, while the cases further down are tested one after
  // another, so a set with both rename and update gets both. File events count only while files
  // are shown.
  if (events.Contains(neFolderCreate) || events.Contains(neDriveAdd) || (files && events.Contains(neFileCreate))) {
    NodeCreated(oldItem, events.Contains(neDriveAdd));
    return;
  }
  if (events.Contains(neFolderDelete) || events.Contains(neDriveRemove) || (files && events.Contains(neFileDelete))) {
    NodeDeleted(oldItem);
    return;
  }
  if ((events.Contains(neFolderRename) || (files && events.Contains(neFileRename))) && newItem)
    NodeRenamed(oldItem, newItem);
  if (events.Contains(neFolderUpdate)) FolderUpdated(oldItem);
  if (events.Contains(neNetShare) || events.Contains(neNetUnShare)) {
    if (TTreeNode* node = FindNodeByPidl(oldItem->AbsolutePidl.get())) SetNodeOverlay(node, oldItem->GetOverlayIconIndex());
  }
  if (events.Contains(neMediaInsert) || events.Contains(neMediaRemove)) {
    if (TTreeNode* node = FindNodeByPath(oldItem->Path)) {
      // Icon and name are read again together, since both can change with the medium.
      node->ImageIndex = oldItem->GetIconIndex();
      SetNodeText(node, oldItem->DisplayName);
    }
  }
}

void TStCustomShellTreeView::NodeCreated(TStShellItem* item, bool isDrive) {
  TTreeNode* parent = ParentNodeOfItem(item);
  if (!parent || !parent->Filled || !Controller) return;  // filled when first expanded
  if (item->GetIsHidden() && !ShowsHidden()) return;
  auto* folder = new TStShellFolder(Controller);
  folder->Assign(*item);
  folder->OwnerList = &folders_.List();
  // A path that already has a node reuses it with a fresh folder item, so a repeated report adds
  // no second node.
  TTreeNode* node = FindNodeByPath(folder->Path);
  if (node) FreeNodeFolder(node);
  if (!node) node = AddNode(parent, folder->DisplayName);
  node->Data = folders_.Add(folder);
  // FreeNodeFolder cleared SelectedFolder if this node was selected; it now points at the new
  // item.
  if (node == selected_) SelectedFolder = folder;
  node->ImageIndex = folder->GetIconIndex();
  node->SelectedIndex = folder->GetOpenIconIndex();
  node->OverlayIndex = folder->GetOverlayIconIndex();
  if (isDrive || folder->GetHasSubFolder()) node->HasChildren = true;
  // Count already includes the new node, so the last one watched is the one that brings it to
  // kWatchedSubFolders.
  if (parent->Count() <= kWatchedSubFolders) WatchNodeFolder(node);
  NodeChanged(node);
  SetNodeHasChildren(parent, true);
  PlaceAmongSiblings(node);
}

void TStCustomShellTreeView::NodeDeleted(TStShellItem* item) {
  if (TTreeNode* node = NodeOfItem(item)) RemoveNode(node);
}

void TStCustomShellTreeView::RemoveNode(TTreeNode* node) {
  // The new selection is picked while node is still in place, since its neighbours are found from
  // its position. DeleteNode alone would leave nothing selected.
  if (selected_ && InSubtree(selected_, node)) {
    TTreeNode* next = NodeAfterSubtree(node);
    SetSelected(next ? next : NodeBefore(node));
  }
  DeleteNode(node);
}

void TStCustomShellTreeView::DeleteChildren(TTreeNode* node) {
  while (node->Count() > 0) DeleteNode(node->Item(node->Count() - 1));
  // With its children gone the node counts as unread, so it can be filled again.
  node->Filled = false;
}

void TStCustomShellTreeView::DeleteNode(TTreeNode* node) {
  if (selected_ && InSubtree(selected_, node)) SelectQuietly(nullptr);
  // A subtree is one unbroken run in tree order, so the walk ends at the first node outside it.
  // Folder items and the pointers LastSelected and DropNode are let go before the nodes are
  // erased.
  for (TTreeNode* inner = node; inner && InSubtree(inner, node); inner = inner->GetNext()) {
    FreeNodeFolder(inner);
    if (inner == LastSelected) LastSelected = nullptr;
    if (inner == DropNode) DropNode = nullptr;
  }
  TTreeNode* parent = node->GetParent();
  auto& siblings = parent ? parent->children_ : roots_;
  const int row = node->Index();
  // The erase must stand between BeginRemove and EndRemove, with the row taken beforehand.
  // Renumber comes before EndRemove so that the remaining siblings have correct indexes when the
  // view asks for them.
  model_->BeginRemove(parent, row);
  siblings.erase(siblings.begin() + row);
  Renumber(siblings);
  model_->EndRemove();
}

void TStCustomShellTreeView::NodeRenamed(TStShellItem* oldItem, TStShellItem* newItem) {
  TPidl desktop;
  SHGetSpecialFolderLocation(nullptr, 0, desktop);
  // A new ID list equal to the desktop's own is treated as a removal.
  if (ILIsEqual(newItem->AbsolutePidl.get(), desktop.get())) {
    if (TTreeNode* node = FindNodeByPidl(oldItem->AbsolutePidl.get())) RemoveNode(node);
    return;
  }
  TTreeNode* node = FindNodeByPath(oldItem->Path);  // names differing in case are different folders
  if (!node) node = FindNodeByPidl(oldItem->AbsolutePidl.get());
  if (!node) return;
  // /a/x to /a/y is a rename handled here; /a/x to /b/x changes the parent and goes to NodeMoved.
  if (PathDirName(oldItem->Path) != PathDirName(newItem->Path)) {
    NodeMoved(node, oldItem, newItem);
    return;
  }
  // A folder moved over an empty one replaces it.
  if (TTreeNode* replaced = FindNodeByPath(newItem->Path); replaced && replaced != node && !InSubtree(node, replaced))
    RemoveNode(replaced);
  TStShellItem* entry = NodeFolder(node);
  // Everything about the selection is read now, because Assign and DeleteChildren below destroy
  // the old paths and nodes.
  std::string selectedPath = NodeFolder(selected_) ? NodeFolder(selected_)->Path : "";
  std::string suffix;  // the selection's place below the renamed folder
  const bool selectionInside = selected_ && InSubtree(selected_, node);
  const bool selectionExpanded = selectionInside && selected_->Expanded;
  // With /a/x renamed and /a/x/b/c selected, the suffix is "/b/c"; with the folder itself selected
  // it is empty.
  if (selectionInside && NodeFolder(selected_)) suffix = NodeFolder(selected_)->Path.substr(oldItem->Path.size());
  entry->Assign(*newItem);
  SetNodeText(node, newItem->DisplayName);
  // Children under the old name are built again under the new one.
  const bool wasFilled = node->Filled;
  const bool wasExpanded = node->Expanded;
  // Moved up to the renamed node first, as DeleteChildren would otherwise clear the selection
  // along with the child that holds it.
  if (selectionInside && selected_ != node) SelectQuietly(node);
  DeleteChildren(node);
  const bool wasWatched = !node->WatchedDir.empty();
  // The watch is on the old path. WatchedDir must be emptied too, or WatchNodeFolder would take
  // the node as already watched.
  if (wasWatched) {
    TChangeNotifyHub::Instance().Release(node->WatchedDir);
    node->WatchedDir.clear();
  }
  if (wasFilled) {
    CanExpand(node);
    if (wasExpanded) Expand(node);
  }
  if (node->GetParent() && node->GetParent()->Filled && (wasWatched || node->GetParent()->Count() <= kWatchedSubFolders))
    WatchNodeFolder(node);
  PlaceAmongSiblings(node);
  if (!selectionInside) return;
  TTreeNode* target = node;
  // Down again to the selected folder, one component at a time.
  for (size_t at = 1; at < suffix.size();) {
    // For "/b/c" the first pass ends at 2 and finds "/b", the second ends at 4 and finds "/b/c".
    // Levels in between are expanded so that their children exist; the last only if it was
    // expanded before. A missing child stops the descent at the deepest folder found.
    size_t end = suffix.find('/', at);
    if (end == std::string::npos) end = suffix.size();
    TTreeNode* child = FindNodeByPath(newItem->Path + suffix.substr(0, end));
    if (!child) break;
    if (end < suffix.size() || selectionExpanded) Expand(child);
    target = child;
    at = end + 1;
  }
  SelectQuietly(target);
  // The moves so far were quiet; Change is raised once, and only if the selected path differs from
  // the one before.
  if (NodeFolder(target) && NodeFolder(target)->Path != selectedPath) Change(target);
}

void TStCustomShellTreeView::NodeMoved(TTreeNode* node, TStShellItem* oldItem, TStShellItem* newItem) {
  const bool selectionInside = selected_ && InSubtree(selected_, node);
  // Built before DeleteNode frees the folder items: moving /a/x to /b/x with /a/x/c selected gives
  // /b/x/c.
  std::string selectedPath;
  if (selectionInside && NodeFolder(selected_))
    selectedPath = newItem->Path + NodeFolder(selected_)->Path.substr(oldItem->Path.size());
  // DeleteNode rather than RemoveNode, so that no neighbour is selected in passing.
  DeleteNode(node);
  TTreeNode* parent = ParentNodeOfItem(newItem);
  // Under a parent not yet filled no node is added; the folder appears when that parent is read.
  if (parent && parent->Filled) {
    if (TTreeNode* replaced = FindNodeByPath(newItem->Path)) RemoveNode(replaced);  // moved over an empty one
    NodeCreated(newItem, false);
  }
  if (!selectionInside) return;
  // The selection follows the folder, down its new parents.
  TPidl list = selectedPath.empty() || !Controller ? nullptr : PathToPidl(selectedPath, Controller->DesktopFolder.get());
  try {
    if (list) {
      FindAndSelectNode(list.get());
      return;
    }
  } catch (const std::exception&) {
  }
  // Reached when the path gives no ID list or the selection throws: the new parent is selected, or
  // else the top node.
  TTreeNode* fallback = parent ? parent : TopNode();
  if (fallback) SetSelected(fallback);
}

void TStCustomShellTreeView::FolderUpdated(TStShellItem* item) {
  TTreeNode* node = NodeOfItem(item);
  if (!node || !node->Filled || !NodeFolder(node)) return;  // read when it is first expanded
  // An ID list is kept instead of the node pointer, because the node may be deleted before the
  // timer fires.
  updatedFolders_.emplace_back(ILClone(NodeFolder(node)->AbsolutePidl.get()));
  if (!updateTimer_) {
    updateTimer_ = std::make_unique<QTimer>();
    updateTimer_->setSingleShot(true);
    // A zero interval fires once control is back in the event loop, so updates reported in one go
    // share a single refresh.
    updateTimer_->setInterval(0);
    QObject::connect(updateTimer_.get(), &QTimer::timeout, [this] { RefreshUpdatedFolders(); });
  }
  updateTimer_->start();
}

// An overflow updates every watched folder at once: each refresh rebuilds its node's whole
// subtree, so a node below another updated one is left to that one's refresh.
void TStCustomShellTreeView::RefreshUpdatedFolders() {
  if (destroying_) return;
  if (notification_ && notification_->QueueCount() > 0) {  // the rest of the burst first
    updateTimer_->start();
    return;
  }
  // Taken out of the member first, so updates that arrive during the refreshes collect for the
  // next round.
  std::vector<TPidl> lists = std::move(updatedFolders_);
  updatedFolders_.clear();
  std::vector<TTreeNode*> nodes;
  for (const TPidl& list : lists) {
    TTreeNode* node = FindNodeByPidl(list.get());
    // Nodes that have vanished or are unfilled drop out, and a folder reported several times is
    // kept once.
    if (node && node->Filled && std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  std::vector<TPidl> tops;
  for (TTreeNode* node : nodes) {
    const bool covered = std::any_of(nodes.begin(), nodes.end(),
                                     [node](TTreeNode* other) { return other != node && InSubtree(node, other); });
    // With /a, /a/b and /c updated, only /a and /c remain. They are turned back into ID lists
    // because each Refresh may destroy nodes the pointers refer to.
    if (!covered) tops.emplace_back(ILClone(NodeFolder(node)->AbsolutePidl.get()));
  }
  for (const TPidl& list : tops) {
    TTreeNode* node = FindNodeByPidl(list.get());
    if (!node || !node->Filled) continue;
    const bool wasExpanded = node->Expanded;
    Refresh(node);
    // A node that was collapsed before the refresh is collapsed again if Refresh left it open.
    if (!wasExpanded && node->Expanded) Collapse(node);
  }
}
