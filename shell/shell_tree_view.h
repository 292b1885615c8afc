// The shell folder tree: the namespace as a tree of folders, filled one level at a time as
// nodes expand, sorted the shell's way, reporting the selected folder. Its window hosts a
// QTreeView over the tree's own nodes, which survive the window.
#pragma once
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/graphics_types.h"
#include "platform/set.h"
#include "shell/item_id_list.h"
#include "shell/shell_control_links.h"
#include "shell/shell_controller.h"
#include "shell/shell_helpers.h"
#include "shell/shell_item.h"
#include "shell/shell_notification.h"

class QMimeData;
class QPixmap;
class QTimer;
class QTreeView;
class TShellTreeModel;
class TSystemImageList;
class TStCustomShellListView;

class TTreeNode {
public:
  std::string Text;
  int32_t ImageIndex = -1;
  int32_t SelectedIndex = -1;
  int32_t OverlayIndex = -1;
  int32_t Data = -1;          // index of the node's folder in the tree's FolderList
  bool HasChildren = false;   // the expand button, before the children are known
  bool Expanded = false;
  bool Filled = false;        // the children were enumerated
  std::string WatchedDir;     // the folder watched for changes since it or its parent was filled

  TTreeNode() = default;
  ~TTreeNode();
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  TTreeNode* GetParent() const { return parent_; }
  int32_t Count() const { return int32_t(children_.size()); }
  TTreeNode* Item(int32_t index) const { return children_.at(size_t(index)).get(); }
  // Position among its siblings.
  int32_t Index() const { return index_; }
  // The next node in tree order (children first), or null.
  TTreeNode* GetNext() const;

private:
  friend class TStCustomShellTreeView;
  friend class TShellTreeModel;
  TTreeNode* parent_ = nullptr;
  int32_t index_ = 0;
  const std::vector<std::unique_ptr<TTreeNode>>* siblings_ = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> children_;
};

enum TStTreeOptions : uint8_t {
  toAllowRename, toAllowDrag, toAllowDrop, toColorCompressed, toExpandTopNode, toExtendedMenu, toShellMenu,
  toShowFiles, toShowHidden,
};
using TStTreeOptionsSet = TSet<TStTreeOptions>;

using TStFolderSelectedEvent = std::function<void(void* sender, TStShellItem* folder)>;
using TStShellNotifyEvent3 =
    std::function<void(void* sender, TStShellItem* oldItem, TStShellItem* newItem, uint32_t events)>;
using TTVChangedEvent = std::function<void(void* sender, TTreeNode* node)>;
using TTVEditingEvent = std::function<void(void* sender, TTreeNode* node, bool& allowEdit)>;

class TStCustomShellTreeView : public TControl, public IStShellTreeView {
public:
  explicit TStCustomShellTreeView(TComponent* owner = nullptr);
  ~TStCustomShellTreeView() override;
  // Sub-folders watched per filled folder: the kernel's watches are few per user and shared with
  // every other program. A move into a sub-folder past these reads as a removal.
  static constexpr int32_t kWatchedSubFolders = 1024;

  // Form loading: properties set between the two take effect at Loaded.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded();
  bool Loading() const { return loading_; }

  virtual void FillTree();
  // Raises ECbInvalidFolder 240 when the path does not parse or its node cannot be reached.
  void SelectFolder(const std::string& path);
  void SelectSpecialFolder(TStSpecialRootFolder folder);
  void FindAndSelectNode(const ITEMIDLIST* pidl);
  TTreeNode* FindNodeByPidl(const ITEMIDLIST* pidl) const;
  TTreeNode* FindNodeByPath(const std::string& path) const;
  TTreeNode* FindParentNode(TStShellItem* item) const;
  // The list view moved to another folder: selects its node (only an existing one when
  // `existing`); whether it was found.
  bool ListViewFolderChange(TStShellItem* item, bool existing);
  // The list view that shows the selected folder; it is told when the tree goes.
  TStCustomShellListView* GetListView() const { return listView_; }
  void SetListView(TStCustomShellListView* listView);
  // The list view created a folder: a node for it under its parent's node, when that exists.
  void ListViewFolderCreate(TStShellItem* item);
  // Deletes all nodes; FolderList keeps its entries.
  void ClearTree();

  // ---- editing, shell menu and clipboard ----
  // In-place editing is starting: raises OnEditing, then answers EditAllowed.
  virtual bool CanEdit(TTreeNode* node);
  // Only the selected node, when its folder can be renamed and toAllowRename.
  bool EditAllowed(TTreeNode* node);
  // The end of in-place editing with the new text: the folder is renamed on disk.
  virtual void Edit(TTreeNode* node, const std::string& text);
  // Opens the editor on the selected node.
  void EditSelected();
  bool RenameFolder(const std::string& newName);
  // A new folder under SelectedFolder with a free name; false when nothing was made. Raises
  // ECbInvalidFolder 241 under a read-only folder.
  bool AddFolder(const std::string& name);
  bool DeleteFolder(bool allowUndo, bool confirm);
  // Rebuilds the node's children (the top node when null), keeping what was expanded below it.
  void Refresh(TTreeNode* node);
  bool ShowPropertySheet();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // The shell menu of the selected node at a screen point; the chosen command or -1.
  int ShowShellMenu(int x, int y);

  // ---- drag and drop ----
  // Drags a node's folder out of the tree; the effect the drop took.
  uint32_t BeginDrag(TTreeNode* node);
  // Runs a drag: the data, the allowed effects and the node's picture; answers the effect.
  using TDragExecutor = std::function<uint32_t(QMimeData* data, uint32_t allowed, const QPixmap& image)>;
  static void SetDragExecutorForTests(TDragExecutor executor);
  // The drop-target side; key state and effects as MK_ and DROPEFFECT_ bits.
  void DragEnter(const QMimeData* data, uint32_t keyState, TPoint point, uint32_t& effect);
  void StDragOver(uint32_t keyState, TPoint point, uint32_t& effect);
  void DragLeave();
  bool Drop(const QMimeData* data, uint32_t keyState, TPoint point, uint32_t& effect);

  // ---- the tree's nodes ----
  TTreeNode* TopNode() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  TTreeNode* GetSelected() const { return selected_; }
  // Selects a node; a change of selection runs Change.
  void SetSelected(TTreeNode* node);
  // One level; CanExpand decides and fills.
  void Expand(TTreeNode* node);
  void Collapse(TTreeNode* node);
  void MakeVisible(TTreeNode* node);
  // Sorts every sibling list with CompareTreeNodes.
  void CustomSort();
  int32_t CompareTreeNodes(TTreeNode* node1, TTreeNode* node2);
  // How many times CompareTreeNodes ran: what sorting costs.
  uint64_t NodeComparisons() const { return comparisons_; }
  // The folder entry of a node, or null.
  TStShellItem* NodeFolder(TTreeNode* node) const;
  QTreeView* View() const { return view_.data(); }

  // ---- properties ----
  TColor GetCompressedColor() const { return compressedColor_; }
  void SetCompressedColor(TColor value);
  bool GetFiltered() const { return filtered_; }
  void SetFiltered(bool value);
  TStTreeOptionsSet GetOptions() const { return options_; }
  void SetOptions(TStTreeOptionsSet value);
  const std::string& GetRootFolder() const { return rootFolder_; }
  void SetRootFolder(const std::string& value);
  TStSpecialRootFolder GetSpecialRootFolder() const { return specialRootFolder_; }
  void SetSpecialRootFolder(TStSpecialRootFolder value);
  const std::string& GetStartInFolder() const { return startInFolder_; }
  void SetStartInFolder(const std::string& value);
  TStSpecialRootFolder GetSpecialStartInFolder() const { return specialStartInFolder_; }
  void SetSpecialStartInFolder(TStSpecialRootFolder value);
  int32_t GetMaxNotifications() const { return maxNotifications_; }
  // Stored and passed on to the tree's notification component.
  void SetMaxNotifications(int32_t value);
  TStShellNotification* Notification() const { return notification_.get(); }
  // The notification component's summary event: keeps the nodes current.
  void ShellEvent(void* sender, TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events);
  bool GetShowRoot() const { return showRoot_; }
  void SetShowRoot(bool value);
  int32_t GetIndent() const { return indent_; }
  void SetIndent(int32_t value);
  std::string GetVersion() const { return "1.02"; }
  void SetVersion(const std::string&) {}

  int32_t ExpandInterval = 2000;
  TStShellItem* SelectedFolder = nullptr;
  double ShellVersion = 0;
  TStEnumItemEvent OnFilterItem;
  TStFolderSelectedEvent OnFolderSelected;
  TStShellNotifyEvent3 OnShellChangeNotify;
  TTVChangedEvent OnChange;
  TNotifyEvent OnClick;
  // Raised before in-place editing starts; its answer is not used (CanEdit decides).
  TTVEditingEvent OnEditing;
  bool HotTrack = false;
  bool AutoExpand = false;
  TStCustomShellController* Controller = nullptr;
  TSystemImageList* Images = nullptr;
  bool Dragging = false;     // something is dragged over the tree
  TTreeNode* DropNode = nullptr;
  TTreeNode* LastSelected = nullptr;
  bool ListViewChanging = false;
  int32_t RootIndex = -1;
  bool Recreating = false;
  bool Started = false;
  bool OwnsController = false;

  // ---- what the controller asks of the tree ----
  bool ShowsFiles() const override { return options_.Contains(toShowFiles); }
  bool ShowsHidden() const override { return options_.Contains(toShowHidden); }
  bool AllowsRename() const override { return options_.Contains(toAllowRename); }
  bool ExtendedMenu() const override { return options_.Contains(toExtendedMenu); }
  bool HasFilterItem() const override { return bool(OnFilterItem); }
  void DoFilterItem(TStShellItem* item, bool& accept) override;
  TTreeNode* AddChildNode(TTreeNode* parent, const std::string& text) override;
  void SetNodeAttributes(TTreeNode* node, const ITEMIDLIST* pidl, bool setText) override;
  void SetNodeText(TTreeNode* node, const std::string& text) override;
  void SetNodeOverlay(TTreeNode* node, int overlay) override;
  void SetNodeData(TTreeNode* node, int index) override;
  void SetNodeHasChildren(TTreeNode* node, bool hasChildren) override;
  TStShellFolderList& FolderList() override { return folders_; }

  virtual void DoShellChangeNotify(TStShellItem* item1, TStShellItem* item2, uint32_t events);
  // The text colour of a node being drawn: CompressedColor for a compressed folder unless the
  // node is selected, on a removable volume or under a drag.
  virtual void DoCustomDrawItem(void* sender, TTreeNode* node, bool selected, bool& defaultDraw, TColor& fontColor);

protected:
  // Called before a node expands: fills it on first expansion.
  virtual bool CanExpand(TTreeNode* node);
  // Every change of selection.
  virtual void Change(TTreeNode* node);
  // A click on the tree: with HotTrack and without AutoExpand the selected node expands.
  virtual void Click();
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual bool IsFolderCompressed(TStShellItem* folder) { return folder->GetIsCompressed(); }

  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  friend class TShellTreeModel;
  friend class TShellTreeDelegate;
  class TPaintWatch;
  class TRedrawOff;

  void ObtainController();
  // Deletes the nodes and frees every FolderList entry.
  void ClearAll();
  // The first paint: the start folder is selected and reported.
  void StartupSelection();
  TTreeNode* AddNode(TTreeNode* parent, const std::string& text);
  TPidl StartList();
  void SortSiblings(std::vector<std::unique_ptr<TTreeNode>>& nodes);
  // The children of one node, sorted among themselves.
  void SortChildren(TTreeNode* node);
  // Moves a node to its place among its siblings, which are in order: a search, not a sort.
  void PlaceAmongSiblings(TTreeNode* node);
  void Renumber(std::vector<std::unique_ptr<TTreeNode>>& nodes);
  void ApplyViewSettings();
  // The view reported a change (the user, or a call made here).
  void ViewCurrentChanged(TTreeNode* node);
  void NodeChanged(TTreeNode* node);
  // ---- changes reported by the notification component ----
  void WatchFilledFolder(TTreeNode* node);
  void WatchNodeFolder(TTreeNode* node);
  void NodeCreated(TStShellItem* item, bool isDrive);
  void NodeDeleted(TStShellItem* item);
  // Deletes a node, first moving a selection inside it to the node after it (else before).
  void RemoveNode(TTreeNode* node);
  void NodeRenamed(TStShellItem* oldItem, TStShellItem* newItem);
  // A folder moved to another parent: its node goes there when that parent is filled.
  void NodeMoved(TTreeNode* node, TStShellItem* oldItem, TStShellItem* newItem);
  // A filled folder's children are enumerated again, expanded nodes and the selection kept.
  void FolderUpdated(TStShellItem* item);
  // The folders updated meanwhile, once the notification queue has drained.
  void RefreshUpdatedFolders();
  std::vector<TPidl> updatedFolders_;
  std::unique_ptr<QTimer> updateTimer_;
  // Frees the FolderList entries of a node and its subtree, then removes the nodes.
  void DeleteNode(TTreeNode* node);
  void DeleteChildren(TTreeNode* node);
  TTreeNode* NodeOfItem(TStShellItem* item) const;
  TTreeNode* ParentNodeOfItem(TStShellItem* item) const;
  // Changes the selection without reporting it.
  void SelectQuietly(TTreeNode* node);
  // selected_ and SelectedFolder together: the folder is always the live one of the node.
  void SelectNode(TTreeNode* node);
  // Frees a node's FolderList entry, first letting go of it as SelectedFolder.
  void FreeNodeFolder(TTreeNode* node);
  // Refresh, then the selection on `reselect` (else where it was, else where the selected
  // folder went below the node, else the node), reported once when its path changed.
  void RefreshSelecting(TTreeNode* node, const ITEMIDLIST* reselect);
  // The identity of the folder a path names (device, inode, birth time), as it was when the
  // folder was selected: a rename the tree missed is followed by it.
  struct TFolderIdentity {
    uint64_t Device = 0, Inode = 0;
    int64_t Birth = 0;
    bool operator==(const TFolderIdentity&) const = default;
  };
  static bool FolderIdentityOf(const std::string& path, TFolderIdentity& id);
  // The path below `within` where the folder of that identity is now: looked for near its old
  // path, two levels below each existing ancestor; empty when not found.
  static std::string FindMovedFolder(const std::string& oldPath, const TFolderIdentity& id, const std::string& within);
  std::string selectedIdPath_;  // the selected folder's path when its identity was read
  TFolderIdentity selectedId_;
  bool selectedIdKnown_ = false;
  class TContextMenuWatch;
  class TDragWatch;
  std::unique_ptr<TDragWatch> dragWatch_;
  // The drop effect onto a node for the dragged files among the allowed ones.
  uint32_t NodeDropEffect(TTreeNode* node, uint32_t keyState, uint32_t allowed, std::string& folder, bool& trash);
  void SetDropNode(TTreeNode* node);
  void AutoScrollStep();
  std::vector<std::string> dragFiles_;
  bool hasDragData_ = false;
  int scrollDirection_ = 0;
  std::unique_ptr<QTimer> scrollTimer_;
  std::unique_ptr<QTimer> expandTimer_;
  void InstallContextMenuWatch(QTreeView* view);
  void RemoveContextMenuWatch();
  std::unique_ptr<TContextMenuWatch> menuWatch_;

  std::vector<std::unique_ptr<TTreeNode>> roots_;
  uint64_t comparisons_ = 0;
  TTreeNode* selected_ = nullptr;
  TStShellFolderList folders_;
  TStCustomShellListView* listView_ = nullptr;
  std::unique_ptr<TStCustomShellController> ownController_;
  std::unique_ptr<TShellTreeModel> model_;
  QPointer<QTreeView> view_;
  std::unique_ptr<TPaintWatch> paintWatch_;
  std::unique_ptr<TStShellNotification> notification_;
  bool syncing_ = false;
  bool loading_ = false;
  bool destroying_ = false;

  TColor compressedColor_ = clBlue;
  bool filtered_ = false;
  int32_t maxNotifications_ = 5;
  TStTreeOptionsSet options_{toAllowRename, toAllowDrag, toAllowDrop, toExpandTopNode, toShellMenu};
  std::string rootFolder_;
  TStSpecialRootFolder specialRootFolder_ = sfDesktop;
  TStSpecialRootFolder specialStartInFolder_ = sfNone;
  std::string startInFolder_;
  bool showRoot_ = false;
  int32_t indent_ = 19;
};

class TStShellTreeView : public TStCustomShellTreeView {
public:
  using TStCustomShellTreeView::TStCustomShellTreeView;
};
