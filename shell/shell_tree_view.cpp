/*
 * Builds the folder tree and keeps its nodes, their folder entries and the Qt view in step.
 * FillTree makes the root node and has the controller enumerate one level; each further level is
 * filled by CanExpand when its node first opens. A node finds its folder through Data, an index
 * into folders_, and its row through index_, so both must stay right whenever a list changes. The
 * nodes belong to the tree and not to the view, which lets them outlive a window that is destroyed
 * and created again. Most property setters only store their value during loading, and Loaded then
 * does the filling.
 */
#include "shell/shell_tree_view.h"

#include <unistd.h>

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "shell/namespace_mounts.h"
#include "shell/namespace_paths.h"
#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/st_errors.h"
#include "shell/system_image_list.h"

// Starts the deferred selection at the view's first paint.
class TStCustomShellTreeView::TPaintWatch : public QObject {
public:
  explicit TPaintWatch(TStCustomShellTreeView& tree) : tree_(tree) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Started stays false while a start folder waits to be selected. The event is only observed:
    // the base filter returns false, so the paint goes on.
    if (event->type() == QEvent::Paint && !tree_.Started) tree_.StartupSelection();
    return QObject::eventFilter(watched, event);
  }

private:
  TStCustomShellTreeView& tree_;
};

namespace {

// The drive type of the volume a path lies on: its nearest mount point's.
uint32_t VolumeDriveType(const std::string& path) {
  if (path.empty() || path[0] != '/') return DRIVE_NO_ROOT_DIR;
  // Climbs until a directory has a drive type. If only /media/stick is a mount point,
  // /media/stick/a/b is probed, then /media/stick/a, then /media/stick, whose type is the answer.
  // The check above for a leading slash matters, since the climb otherwise ends only at "/".
  for (std::string probe = path;; probe = PathDirName(probe)) {
    const uint32_t type = GetDriveTypeA(probe);
    if (type != DRIVE_NO_ROOT_DIR || probe == "/") return type;
  }
}

}  // namespace

TTreeNode* TTreeNode::GetNext() const {
  if (!children_.empty()) return children_.front().get();
  // With no children, the next node is the following sibling of this node or of its nearest
  // ancestor that has one. For roots A(B, C(D)) and E, the order is A, B, C, D, E: from D the loop
  // climbs past C and A to reach E.
  for (const TTreeNode* node = this; node; node = node->parent_) {
    const auto& siblings = *node->siblings_;
    if (size_t(node->index_) + 1 < siblings.size()) return siblings[size_t(node->index_) + 1].get();
  }
  return nullptr;
}

TStCustomShellTreeView::TStCustomShellTreeView(TComponent* owner)
    : TControl(owner), ShellVersion(CbShellVersion()), model_(std::make_unique<TShellTreeModel>(*this)) {
  SetBounds(0, 0, 180, 270);
  notification_ = std::make_unique<TStShellNotification>(this);
  notification_->SetWatchSubFolders(true);
  notification_->OnShellChangeNotify = [this](void* sender, TStShellItem* oldItem, TStShellItem* newItem,
                                              TStNotifyEventsSet events) { ShellEvent(sender, oldItem, newItem, events); };
  notification_->OwnerController = [this] { return Controller; };
  notification_->MaxNotifications = maxNotifications_;
  notification_->SetActive(true);
}

TStCustomShellTreeView::~TStCustomShellTreeView() {
  // Set before anything is torn down: it stops CanExpand from filling and DestroyWnd from marking
  // the nodes as kept for another window.
  destroying_ = true;
  // Goes first among the parts, as its callbacks use this tree and its controller.
  notification_.reset();
  if (listView_) listView_->LinkRemoved(this, Controller);
  Destroying();
  if (view_) WindowDestroying();
  if (Controller && Controller->TreeView == this) Controller->TreeView = nullptr;
  roots_.clear();
  folders_.Clear();  // before the controller the entries refer to
}

// ---- window ----

void TStCustomShellTreeView::WindowCreated() {
  auto* view = new QTreeView(AllocatedHandle());
  view->setHeaderHidden(true);
  view->setModel(model_.get());
  view->setItemDelegate(new TShellTreeDelegate(*this, view));
  view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setUniformRowHeights(true);
  // Connected after setModel, because setting a model gives the view a new selection model.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     ViewCurrentChanged(TShellTreeModel::NodeOf(current));
                   });
  // A view that expands before its layout leaves the filling to here.
  QObject::connect(view, &QTreeView::expanded, [this](const QModelIndex& index) {
    TTreeNode* node = TShellTreeModel::NodeOf(index);
    if (!node) return;
    node->Expanded = true;
    if (model_->canFetchMore(index)) model_->fetchMore(index);
    // A folder that turned out to be empty is not left marked as expanded.
    node->Expanded = node->Count() > 0;
  });
  QObject::connect(view, &QTreeView::clicked, [this](const QModelIndex&) { Click(); });
  QObject::connect(view, &QTreeView::collapsed, [](const QModelIndex& index) {
    if (TTreeNode* node = TShellTreeModel::NodeOf(index)) node->Expanded = false;
  });
  paintWatch_ = std::make_unique<TPaintWatch>(*this);
  // Qt delivers paint, mouse and drop events of a scroll area to its viewport, so the filters sit
  // there and not on the view.
  view->viewport()->installEventFilter(paintWatch_.get());
  InstallContextMenuWatch(view);
  // Drags are the tree's own: the view's drag and drop and auto-scroll stay off.
  view->setDragDropMode(QAbstractItemView::NoDragDrop);
  view->setAutoScroll(false);
  view->viewport()->setAcceptDrops(true);
  dragWatch_ = std::make_unique<TDragWatch>(*this);
  view->viewport()->installEventFilter(dragWatch_.get());
  // Must be set before the calls below: ApplyViewSettings and Resize do nothing while it is null,
  // and filling expands nodes through it.
  view_ = view;
  ApplyViewSettings();
  Resize();
  view->show();
  CreateWnd();
  // Nodes kept over a re-creation show their state again.
  for (TTreeNode* node = TopNode(); node; node = node->GetNext())
    if (node->Expanded) view->expand(model_->IndexOf(node));
  if (selected_) {
    // setCurrentIndex emits currentChanged, so syncing_ is raised for as long as the call lasts.
    syncing_ = true;
    view->setCurrentIndex(model_->IndexOf(selected_));
    syncing_ = false;
  }
}

void TStCustomShellTreeView::WindowDestroying() {
  // Runs while the view still exists. The filters are then taken off before their objects are
  // freed, and deleting the view clears the QPointer, so later null tests on view_ hold.
  DestroyWnd();
  if (view_) view_->viewport()->removeEventFilter(paintWatch_.get());
  RemoveContextMenuWatch();
  if (view_) view_->viewport()->removeEventFilter(dragWatch_.get());
  dragWatch_.reset();
  delete view_.data();
  paintWatch_.reset();
}

void TStCustomShellTreeView::Resize() {
  if (view_) view_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

void TStCustomShellTreeView::ApplyViewSettings() {
  if (!view_) return;
  view_->setRootIsDecorated(showRoot_);
  view_->setIndentation(indent_);
}

void TStCustomShellTreeView::ObtainController() {
  // A controller already assigned wins, then the linked list view's; the tree makes its own only
  // when there is neither.
  if (!Controller && listView_ && listView_->Controller) Controller = listView_->Controller;
  if (!Controller) {
    ownController_ = std::make_unique<TStCustomShellController>(this);
    Controller = ownController_.get();
    OwnsController = true;
  }
  Controller->TreeView = this;
  if (!Images) Images = Controller->SmallImages;
}

void TStCustomShellTreeView::Loaded() {
  loading_ = false;
  // The nodes were kept from the earlier window, so filling again would throw them away.
  if (Recreating) {
    Recreating = false;
    return;
  }
  ObtainController();
  FillTree();
}

void TStCustomShellTreeView::CreateWnd() {
  // Three cases: a re-created window keeps its nodes and only gets the expand buttons back, a new
  // one is filled here, and one made during loading is left for Loaded to fill.
  if (Recreating) {
    for (TTreeNode* node = TopNode(); node; node = node->GetNext())
      if (TStShellItem* folder = NodeFolder(node); folder && folder->GetHasSubFolder()) node->HasChildren = true;
    Recreating = false;
  } else if (!loading_) {
    ObtainController();
    Images = Controller->SmallImages;
    FillTree();
  }
}

void TStCustomShellTreeView::DestroyWnd() {
  if (!loading_ && !destroying_) Recreating = true;
}

// ---- nodes ----

TStShellItem* TStCustomShellTreeView::NodeFolder(TTreeNode* node) const {
  // Data is -1 until a folder entry is assigned, so a node without one answers null; callers have
  // to test for that.
  if (!node || node->Data < 0 || node->Data >= folders_.GetCount()) return nullptr;
  return folders_.GetShellFolder(node->Data);
}

TTreeNode* TStCustomShellTreeView::AddNode(TTreeNode* parent, const std::string& text) {
  auto& list = parent ? parent->children_ : roots_;
  auto node = std::make_unique<TTreeNode>();
  node->Text = text;
  node->parent_ = parent;
  // A pointer to the parent's own list, which GetNext reads. It stays valid because nodes are held
  // by unique_ptr and do not move in memory when lists are sorted or grow.
  node->siblings_ = &list;
  node->index_ = int32_t(list.size());
  TTreeNode* raw = node.get();
  // The model must hear of the row before the list grows; the new row is the list's present size.
  model_->BeginInsert(parent, raw->index_);
  list.push_back(std::move(node));
  model_->EndInsert();
  return raw;
}

TTreeNode* TStCustomShellTreeView::AddChildNode(TTreeNode* parent, const std::string& text) {
  return AddNode(parent, text);
}

void TStCustomShellTreeView::NodeChanged(TTreeNode* node) { model_->NodeChanged(node); }

void TStCustomShellTreeView::SetNodeAttributes(TTreeNode* node, const ITEMIDLIST* pidl, bool setText) {
  uint32_t attributes = 0;
  std::string name;
  Controller->GetFileInfo(pidl, attributes, node->ImageIndex, node->SelectedIndex, name);
  // The images are refreshed in either case, the text only on request, so a caller can keep a name
  // it set itself.
  if (setText) node->Text = name;
  NodeChanged(node);
}

void TStCustomShellTreeView::SetNodeText(TTreeNode* node, const std::string& text) {
  node->Text = text;
  NodeChanged(node);
}

void TStCustomShellTreeView::SetNodeOverlay(TTreeNode* node, int overlay) {
  node->OverlayIndex = overlay;
  NodeChanged(node);
}

void TStCustomShellTreeView::SetNodeData(TTreeNode* node, int index) { node->Data = index; }

void TStCustomShellTreeView::SetNodeHasChildren(TTreeNode* node, bool hasChildren) {
  node->HasChildren = hasChildren;
  NodeChanged(node);
}

void TStCustomShellTreeView::DoFilterItem(TStShellItem* item, bool& accept) {
  if (OnFilterItem && filtered_) OnFilterItem(this, item, accept);
}

void TStCustomShellTreeView::DoShellChangeNotify(TStShellItem* item1, TStShellItem* item2, uint32_t events) {
  if (OnShellChangeNotify) OnShellChangeNotify(this, item1, item2, events);
}

void TStCustomShellTreeView::ClearTree() {
  model_->BeginReset();
  roots_.clear();
  // The selection, LastSelected and DropNode may all point at nodes just freed, so they are reset
  // before EndReset lets the view read the model again.
  SelectNode(nullptr);
  LastSelected = nullptr;
  DropNode = nullptr;
  model_->EndReset();
}

void TStCustomShellTreeView::ClearAll() {
  ClearTree();
  // It may point into the entries freed next. The nodes went before them, since their Data indexes
  // would otherwise refer to an emptied list.
  SelectedFolder = nullptr;
  folders_.Clear();
}

void TStCustomShellTreeView::Renumber(std::vector<std::unique_ptr<TTreeNode>>& nodes) {
  // IndexOf takes a node's row from index_, so this has to follow each reordering of a list before
  // indexes are built.
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->index_ = int32_t(i);
}

int32_t TStCustomShellTreeView::CompareTreeNodes(TTreeNode* node1, TTreeNode* node2) {
  ++comparisons_;
  TStShellItem* a = NodeFolder(node1);
  TStShellItem* b = NodeFolder(node2);
  // Without both folders and a controller the nodes count as equal, which leaves their order to
  // the stable sort.
  if (!a || !b || !Controller) return 0;
  // Both lists are absolute because the desktop folder, the root of the namespace, does the
  // comparing.
  return CompareResult(Controller->DesktopFolder->CompareIDs(0, a->AbsolutePidl.get(), b->AbsolutePidl.get()));
}

void TStCustomShellTreeView::SortSiblings(std::vector<std::unique_ptr<TTreeNode>>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [this](const auto& a, const auto& b) {
    return CompareTreeNodes(a.get(), b.get()) < 0;
  });
  Renumber(nodes);
  for (auto& node : nodes) SortSiblings(node->children_);
}

void TStCustomShellTreeView::CustomSort() {
  model_->Reorder([this] { SortSiblings(roots_); });
}

void TStCustomShellTreeView::SortChildren(TTreeNode* node) {
  model_->Reorder([this, node] {
    std::stable_sort(node->children_.begin(), node->children_.end(), [this](const auto& a, const auto& b) {
      return CompareTreeNodes(a.get(), b.get()) < 0;
    });
    // Done inside the callback, as Reorder builds the new indexes as soon as it returns.
    Renumber(node->children_);
  });
}

void TStCustomShellTreeView::PlaceAmongSiblings(TTreeNode* node) {
  TTreeNode* parent = node->GetParent();
  auto& siblings = parent ? parent->children_ : roots_;
  // Needs the node's index_ to be current and the other siblings to be in order already; only this
  // node may be out of place.
  const size_t from = size_t(node->index_);
  // After the last sibling not above it, as a stable sort would put a node added last.
  size_t low = 0, high = siblings.size() - 1;  // places among the others
  while (low < high) {
    const size_t middle = (low + high) / 2;
    // Skips the node itself. With B, X, D, F and X now due between D and F, from is 1 and the
    // others are B, D, F. The search runs over 0 to 3: place 1 is D, not above X, so low becomes
    // 2; place 2 is F, so high becomes 2. X goes to row 2, giving B, D, X, F.
    TTreeNode* other = siblings[middle < from ? middle : middle + 1].get();
    if (CompareTreeNodes(node, other) < 0)
      high = middle;
    else
      low = middle + 1;
  }
  const size_t to = low;
  if (to == from) return;
  model_->BeginMove(parent, int(from), int(to));
  std::unique_ptr<TTreeNode> owned = std::move(siblings[from]);
  // Once the node is out, the list holds just the others, so the place found among them is the
  // insert position without adjustment.
  siblings.erase(siblings.begin() + from);
  siblings.insert(siblings.begin() + to, std::move(owned));
  // Rows outside the span between the old and new place have not shifted.
  for (size_t i = std::min(from, to); i <= std::max(from, to); ++i) siblings[i]->index_ = int32_t(i);
  model_->EndMove();
}

bool TStCustomShellTreeView::CanExpand(TTreeNode* node) {
  const bool result = true;
  if (destroying_) return result;
  const bool fill = !node->Filled;
  if (fill) {
    TStShellItem* folder = NodeFolder(node);
    if (folder && Controller) {
      const bool cursor = QGuiApplication::instance() != nullptr;
      if (cursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      // Tells the controller which node the folders it is about to enumerate belong under, so it
      // has to be set before Enumerate.
      Controller->ParentNode = node;
      Controller->Enumerate(folder->AbsolutePidl.get(), etTree);
      // Set only after a real enumeration. A node with no folder or controller stays unfilled and
      // is tried again at the next expansion.
      node->Filled = true;
      WatchFilledFolder(node);
      if (cursor) QGuiApplication::restoreOverrideCursor();
    }
  }
  // Removes the expand button once the folder proves to have nothing to show.
  if (node->children_.empty()) SetNodeHasChildren(node, false);
  if (fill) {
    TRedrawOff redraw(view_);
    QModelIndex top = view_ ? view_->indexAt(QPoint(0, 0)) : QModelIndex();
    // A persistent index follows its node through the sort, so the row that was at the top of the
    // view can be scrolled back there.
    QPersistentModelIndex keep(top);
    SortChildren(node);  // the other levels are in order already
    if (view_ && keep.isValid()) view_->scrollTo(keep, QAbstractItemView::PositionAtTop);
  }
  return result;
}

void TStCustomShellTreeView::Expand(TTreeNode* node) {
  if (!node || !CanExpand(node)) return;
  if (node->children_.empty()) return;
  // The flag is kept even without a view; WindowCreated reads it to open the same nodes in a new
  // window.
  node->Expanded = true;
  if (view_) view_->expand(model_->IndexOf(node));
}

void TStCustomShellTreeView::Collapse(TTreeNode* node) {
  if (!node) return;
  node->Expanded = false;
  if (view_) view_->collapse(model_->IndexOf(node));
}

void TStCustomShellTreeView::MakeVisible(TTreeNode* node) {
  // Each collapsed ancestor is opened, from the nearest outwards, before the scroll, since the
  // view cannot show a row inside a closed branch.
  for (TTreeNode* parent = node ? node->GetParent() : nullptr; parent; parent = parent->GetParent())
    if (!parent->Expanded) Expand(parent);
  if (view_ && node) view_->scrollTo(model_->IndexOf(node));
}

// ---- filling ----

TPidl TStCustomShellTreeView::StartList() {
  TPidl start;
  // A path takes precedence over the special folder. The result is empty when the location cannot
  // be resolved, and FillTree then stops after the root level.
  if (!startInFolder_.empty())
    start = PathToPidl(startInFolder_, Controller->DesktopFolder.get());
  else
    SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[specialStartInFolder_], start);
  return start;
}

void TStCustomShellTreeView::FillTree() {
  ClearAll();
  if (!Controller || !HandleAllocated()) {
    // With nothing to show there is no start folder to wait for, so the first paint must not begin
    // a selection.
    Started = true;
    return;
  }
  if (specialRootFolder_ == sfNone && rootFolder_.empty()) {
    Started = true;
    return;
  }
  TPidl list;
  // A special root folder wins over a path, which is read only when the special one is sfNone.
  if (specialRootFolder_ != sfNone) {
    if (!SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[specialRootFolder_], list))
      RaiseStError<ECbShellError>(cbscShellVersionError);
  } else {
    list = PathToPidl(rootFolder_, Controller->DesktopFolder.get());
    if (!list) RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
  }
  TTreeNode* node = AddNode(nullptr, "");
  SetNodeAttributes(node, list.get(), true);
  auto* root = new TStShellItem(list.get(), Controller);
  root->OwnerList = &folders_.List();
  // Replaces the name from the file information with the item's own display name.
  SetNodeText(node, root->DisplayName);
  RootIndex = folders_.Add(root);
  node->Data = RootIndex;

  Controller->ParentNode = node;
  Controller->Enumerate(list.get(), etTree);
  // The root is filled here and not through CanExpand; the flag keeps Expand below from
  // enumerating it a second time.
  node->Filled = true;
  WatchFilledFolder(node);
  CustomSort();
  if (options_.Contains(toExpandTopNode)) Expand(node);

  TPidl start = StartList();
  if (!start) {
    Started = true;
    return;
  }
  // Holds the start folder and each of its ancestors, longest list first: for Desktop/A/B these
  // are A/B, A and the desktop's empty list.
  std::vector<TPidl> chain;
  chain.emplace_back(ILClone(start.get()));
  while (ILRemoveLastID(start.get())) chain.emplace_back(ILClone(start.get()));
  // Walked from the outermost folder inwards, because a level's nodes exist only once the level
  // above is filled. Ancestors above the tree's root have no node and are passed over.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TTreeNode* found = FindNodeByPidl(it->get());
    if (found && !found->Expanded) Expand(found);
  }
}

// ---- property setters ----

void TStCustomShellTreeView::SetRootFolder(const std::string& value) {
  rootFolder_ = value;
  if (value.empty()) ClearTree();
  if (loading_ || value.empty()) return;
  // With sfNone the other setter stores the value and returns, so the two setters do not call each
  // other endlessly and the filling happens once, below.
  SetSpecialRootFolder(sfNone);
  // A start folder is set, so the next paint selects it again in the new tree.
  if (specialStartInFolder_ != sfNone || !startInFolder_.empty()) Started = false;
  ClearTree();
  FillTree();
}

void TStCustomShellTreeView::SetSpecialRootFolder(TStSpecialRootFolder value) {
  CheckSpecialFolderVersion(value, ShellVersion);
  if (value == specialRootFolder_) return;
  specialRootFolder_ = value;
  if (value == sfNone || loading_) return;
  // Drops the path, since just one kind of root applies. An empty path makes that setter return
  // before it fills.
  SetRootFolder("");
  if (specialStartInFolder_ != sfNone || !startInFolder_.empty()) Started = false;
  ClearTree();
  FillTree();
}

void TStCustomShellTreeView::SetStartInFolder(const std::string& value) {
  startInFolder_ = value;
  if (value.empty()) ClearTree();
  // Outside loading, setting one kind of start folder clears the other. During loading both can be
  // stored, and StartList then prefers the path.
  if (!loading_ && !value.empty()) specialStartInFolder_ = sfNone;
}

void TStCustomShellTreeView::SetSpecialStartInFolder(TStSpecialRootFolder value) {
  CheckSpecialFolderVersion(value, ShellVersion);
  if (value == specialStartInFolder_) return;
  specialStartInFolder_ = value;
  if (value != sfNone && !loading_) SetStartInFolder("");
}

void TStCustomShellTreeView::SetCompressedColor(TColor value) {
  compressedColor_ = value;
  if (options_.Contains(toColorCompressed) && view_) view_->viewport()->update();
}

void TStCustomShellTreeView::SetOptions(TStTreeOptionsSet value) {
  // Compared before options_ is overwritten; a repaint is needed only when the colouring is
  // switched on or off.
  const bool colourChanged = value.Contains(toColorCompressed) != options_.Contains(toColorCompressed);
  options_ = value;
  if (colourChanged && view_) view_->viewport()->update();
}

void TStCustomShellTreeView::SetFiltered(bool value) {
  filtered_ = value;
  if (loading_) return;
  // The whole tree is rebuilt for the new setting, which loses the selection, so the top node is
  // reported next.
  FillTree();
  Change(TopNode());
}

void TStCustomShellTreeView::SetShowRoot(bool value) {
  showRoot_ = value;
  ApplyViewSettings();
}

void TStCustomShellTreeView::SetIndent(int32_t value) {
  indent_ = value;
  ApplyViewSettings();
}

// ---- drawing ----

void TStCustomShellTreeView::DoCustomDrawItem(void*, TTreeNode* node, bool selected, bool&, TColor& fontColor) {
  // Tested first because these cases need no look at the folder or its volume. On an early return
  // fontColor keeps the value passed in, which the delegate takes as no colour.
  if ((Dragging && node == DropNode) || !options_.Contains(toColorCompressed) || selected) return;
  TStShellItem* folder = NodeFolder(node);
  if (!folder || !folder->ParentFolder || VolumeDriveType(folder->Path) == DRIVE_REMOVABLE) return;
  if (IsFolderCompressed(folder)) fontColor = compressedColor_;
}
