// The shell list view: the contents of one shell folder in the four list styles, with its own
// columns and details, sorted by column with folders first, filtered by masks, following the
// disk, linked to a folder tree and a folder combo box; items open, rename, go to the
// clipboard or the Trash, drag out and accept drops.
#pragma once
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/list_view.h"
#include "platform/popup_menu.h"
#include "platform/set.h"
#include "shell/shell_control_links.h"
#include "shell/shell_controller.h"
#include "shell/shell_helpers.h"
#include "shell/shell_item.h"
#include "shell/shell_notification.h"

class QMimeData;
class TStCustomShellTreeView;
class TStCustomShellComboBox;
class TStDictionary;
class TStDataObject;

enum TStListOptions : uint8_t {
  loAllowRename, loAllowDrag, loAllowDrop, loColorCompressed, loExtendedMenu, loOpenFoldersInNewWindow,
  loShellMenu, loShowHidden, loSortTypeByExt,
};
using TStListOptionsSet = TSet<TStListOptions>;
enum TStOptimization : uint8_t { otEnumerate, otDisplay };

using TStItemDblClickEvent = std::function<void(void* sender, TStShellItem* item, bool& defaultAction)>;
using TStItemSelectedEvent = std::function<void(void* sender, TStShellItem* item)>;
// The list's change event, with the events as a set.
using TStListShellNotifyEvent =
    std::function<void(void* sender, TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events)>;

class TStCustomShellListView : public TCustomListView, public IStShellListView {
public:
  explicit TStCustomShellListView(TComponent* owner = nullptr);
  ~TStCustomShellListView() override;

  // ---- contents ----
  // Shows a folder, or RootFolder / SpecialRootFolder for null.
  virtual void FillList(TStShellItem* folder);
  void LoadFolder(TStShellItem* folder) { FillList(folder); }
  void Refresh();
  void RefreshList(bool reenumerate);
  void Clear();
  void MoveUpOneLevel();
  // The shown list: the filtered list while a mask filter is active, else the display list.
  TStShellItemList& GetShellItems();
  // The item of a row, through the sort direction; null for no row.
  TStShellItem* RowItem(int32_t row);
  // The row of a list position.
  int32_t PositionRow(int32_t position);
  TStShellFolder* CurrentFolder() const { return currentFolder_.get(); }
  TStShellItemList& SelectionList() { return selection_; }
  TStShellItemList& DisplayList() { return display_; }

  // ---- properties ----
  const std::string& GetRootFolder() const { return rootFolder_; }
  void SetRootFolder(const std::string& value);
  TStSpecialRootFolder GetSpecialRootFolder() const { return specialRootFolder_; }
  void SetSpecialRootFolder(TStSpecialRootFolder value);
  TStCustomShellTreeView* GetTreeView() const { return treeView_; }
  void SetTreeView(TStCustomShellTreeView* tree);
  TStCustomShellComboBox* GetComboBox() const { return comboBox_; }
  void SetComboBox(TStCustomShellComboBox* combo);
  TStListOptionsSet GetOptions() const { return options_; }
  void SetOptions(TStListOptionsSet options);
  TColor GetCompressedColor() const { return compressedColor_; }
  void SetCompressedColor(TColor color);
  int32_t GetMaxNotifications() const { return maxNotifications_; }
  void SetMaxNotifications(int32_t value);
  void SetViewStyle(TViewStyle style) override;
  const std::string& GetFileFilter() const { return fileFilter_; }
  void SetFileFilter(const std::string& value);
  bool GetFiltered() const { return filtered_; }
  void SetFiltered(bool value);
  bool OpenDialogMode = false;
  TStOptimization Optimization = otEnumerate;
  double ShellVersion = 0;
  TStCustomShellController* Controller = nullptr;
  static constexpr const char* Version = "1.02";

  // ---- sorting ----
  void SortItems();
  void SortColumn(int32_t index, TStSortDirection direction);
  int32_t SortedColumn() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }

  // ---- links ----
  void TreeViewSelChange(TStShellItem* item);
  void ComboBoxSelChange(TStShellItem* item);
  // The tree or combo box is going away, with its controller.
  void LinkRemoved(const void* control, const TStCustomShellController* controller);

  // ---- commands ----
  bool AddFolder(const std::string& name);
  bool DeleteItem(bool allowUndo, bool confirm);
  bool RenameItem(const std::string& newName);
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  bool ShowPropertySheet();
  TPopupMenu* ViewMenu() const { return viewMenu_.get(); }
  void DoLargeIconClick();
  void DoSmallIconClick();
  void DoListClick();
  void DoDetailsClick();

  // ---- drag and drop ----
  // The effect a drop of the data at a client point takes; the row under it is drop-highlighted.
  uint32_t DragOverAt(const QMimeData* data, int32_t x, int32_t y, uint32_t keyState, uint32_t allowed);
  void DragLeaveView();
  // Carries out a drop at a client point; the effect taken.
  uint32_t DropAt(const QMimeData* data, int32_t x, int32_t y, uint32_t keyState, uint32_t allowed);
  // The picture a drag of the selected rows shows, and the effects they allow.
  QImage DragImage(int32_t row);
  uint32_t AllowedDragEffect();
  // The text a drag of several rows shows ("2 files, 3 folders").
  std::string DragText();

  // ---- events ----
  TStItemDblClickEvent OnItemDblClick;
  TStItemSelectedEvent OnItemSelected;
  TStEnumItemEvent OnFilterItem;
  TNotifyEvent OnListFilled;
  TStListShellNotifyEvent OnShellChangeNotify;

  // ---- IStShellListView ----
  bool ShowsHidden() const override { return options_.Contains(loShowHidden); }
  bool AllowsRename() const override { return options_.Contains(loAllowRename); }
  bool ExtendedMenu() const override { return options_.Contains(loExtendedMenu); }
  bool OptimizesDisplay() const override { return Optimization == otDisplay; }
  bool ReportStyle() const override { return GetViewStyle() == vsReport; }
  bool HasFilterItem() const override { return bool(OnFilterItem); }
  void DoFilterItem(TStShellItem* item, bool& accept) override;
  TStShellItemList& ShellItems() override { return display_; }
  void GetItemDetails(TStShellItem* item) override;
  bool HasWindow() const override { return HandleAllocated(); }
  void StartSearchAnimation() override;
  void StopSearchAnimation() override;

  // Texts of the own details.
  static std::string SizeText(int64_t size);
  static std::string AttributesText(uint32_t attributes);
  static std::string DateText(double date);
  // The type description of a file's extension ("" when none is known).
  std::string FileTypeOf(const std::string& extension);
  // Counts of enumerations and details reads, for tests.
  int32_t EnumerationCount() const { return enumerations_; }

protected:
  virtual void DoItemDblClick(TStShellItem* item, bool& defaultAction);
  virtual void DoItemSelected(TStShellItem* item);
  virtual void DoListFilled();
  virtual void DoShellChangeNotify(TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events);
  virtual void GetColHeader(TStShellItem* folder);
  void ShellEvent(void* sender, TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events);

  bool OwnerDataFetch(TListItem& item) override;
  int32_t OwnerDataFind(TItemFind find, const std::string& text, intptr_t data, int32_t start, bool wrap) override;
  void Change(int32_t row) override;
  void Click() override;
  void DblClick() override;
  void ColClick(int32_t column) override;
  bool CanEdit(int32_t row) override;
  void Edit(int32_t row, std::string* text) override;
  void CustomDrawItem(const TListItem& item, TColor& textColor) override;
  void BeginItemDrag(int32_t row) override;
  bool ContextMenu(TPoint screenPos) override;
  void WindowCreated() override;
  void WindowDestroying() override;
  void ExternalDragMove(QDropEvent* event, TPoint client, bool entering) override;
  void ExternalDragLeave() override;
  void ExternalDrop(QDropEvent* event, TPoint client) override;

private:
  void ObtainController();
  void InstallDropWatch();
  void EnumerateFolder(const ITEMIDLIST* pidl);
  void FilterList();
  bool FilterActive() const { return !fileFilter_.empty() && filtered_ && !OnFilterItem; }
  void ReadAllDetails();
  void FitCellWidth();
  void RebuildSelectionList();
  // Selects the rows whose items match the remembered focus and selection.
  void RestoreSelection(const std::string& focusPath, const ITEMIDLIST* focusPidl);
  void SortWith(int32_t column);
  void MoveIntoFolder(TStShellItem* item);
  void LoadFileTypes();
  void ItemDetailsOwn(TStShellItem* item);
  std::vector<TStShellItem*> SelectedItems();
  std::vector<const ITEMIDLIST*> SelectedPidls();
  void RunVerb(TStMenuAction action, TStShellItem* item, bool allSelected);
  // The folder a drop at a client point goes to, with the row found and the effect; "" when none.
  std::string DropFolderAt(int32_t x, int32_t y, uint32_t keyState, uint32_t allowed, int32_t& row, bool& trash,
                           uint32_t& effect);
  // The direction the view scrolls in while a drag rests near an edge; sdAll for none.
  TSearchDirection AutoScrollDirection() const;
  void AutoScrollTick();
  void SetDropRow(int32_t row);

  TStCustomShellComboBox* comboBox_ = nullptr;
  TStCustomShellTreeView* treeView_ = nullptr;
  TColor compressedColor_ = clBlue;
  std::string fileFilter_;
  bool filtered_ = false;
  std::unique_ptr<TStShellFolder> currentFolder_;
  int32_t maxNotifications_ = 5;
  TStListOptionsSet options_{loAllowRename, loAllowDrag, loAllowDrop, loShellMenu};
  std::string rootFolder_;
  TStShellItem* lastChanged_ = nullptr;
  TStShellItemList selection_;
  TStSpecialRootFolder specialRootFolder_ = sfNone;
  std::unique_ptr<TPopupMenu> viewMenu_;
  bool columnsFromShell_ = false;
  bool detailsRead_ = false;
  bool ownDetails_ = false;
  TStShellItemList filtered_list_;
  TStShellItemList display_;
  bool refilling_ = false;
  std::unique_ptr<TStShellNotification> notification_;
  std::vector<std::string> captions_;
  std::unique_ptr<TStDictionary> fileTypes_;
  bool windowGone_ = false;
  bool ownsController_ = false;
  std::unique_ptr<TStCustomShellController> ownController_;
  int32_t sortColumn_ = 0;
  bool ascending_ = true;
  int32_t enumerations_ = 0;
  // drag and drop
  int32_t dropRow_ = -1;
  QTimer scrollTimer_;
  TPoint dragPoint_{};
  std::vector<std::string> dragFiles_;
  bool hasDragData_ = false;
};

class TStShellListView : public TStCustomShellListView {
public:
  using TStCustomShellListView::TStCustomShellListView;
};
